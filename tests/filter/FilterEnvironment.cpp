// The database, the server and the session of the filter suites; see FilterEnvironment.h.
#include "FilterEnvironment.h"

#include "TestDatabase.h"

#include "platform/framework/core/db/DBGeral.h"
#include "platform/framework/core/db/Database.h"
#include "platform/framework/core/db/FirebirdEnvironment.h"
#include "platform/framework/core/session/Session.h"

#include <exception>

namespace filtro {

namespace {
Ambiente *instancia = nullptr;
}

RecordingPresenter &Gravador() { return static_cast<RecordingPresenter &>(Presenter()); }

Ambiente &Ambiente::Get()
{
    if (!instancia)
        instancia = new Ambiente;
    return *instancia;
}

void Ambiente::Encerra()
{
    if (!instancia)
        return;
    dtmDBGeral()->Disconnect();
    if (instancia->m_servidor)
        instancia->m_servidor->Stop();
    delete instancia;
    instancia = nullptr;
}

Ambiente::Ambiente()
{
    const QString fixture = qEnvironmentVariable("NFSE_SOURCE_DIR") + QStringLiteral("/tests/filter/fixture");
    QString erro;
    m_banco = appserver_test::FixtureDatabase(fixture, erro);
    if (m_banco.isEmpty()) {
        m_problema = erro;
        return;
    }
    // The test process shares the file with the server, as the host does.
    qputenv("NFSE_RUN_DIR", appserver_test::RunDir().toUtf8());
    nfse::db::PrepareFirebirdEnvironment(appserver_test::RunDir());
    try {
        nfse::db::TDatabaseSettings settings;
        settings.Database = m_banco;
        dtmDBGeral()->Connect(settings);
    } catch (const std::exception &error) {
        m_problema = QString::fromUtf8(error.what());
        return;
    }
    m_servidor = std::make_unique<AppServerProcess>(QMap<QString, QString>{{QStringLiteral("database/Database"), m_banco}});
    m_servidor->environment.insert(QStringLiteral("NFSE_RUN_DIR"), appserver_test::RunDir());
    if (!m_servidor->Start()) {
        m_problema = QStringLiteral("o servidor de aplicação não iniciou: ") + m_servidor->Output();
        return;
    }
    m_pronto = true;
}

void Ambiente::SessaoPadrao() const
{
    Session &sessao = HostSession();
    sessao.Reset();
    sessao.SetCompany(QStringLiteral("01"));
    sessao.SetBranch(QStringLiteral("0001"));
    sessao.SetBillingBranch(QStringLiteral("0003"));
    sessao.SetOperatorCode(QStringLiteral("JOANA"));
    sessao.SetActiveModule(13);
    sessao.SetBranchFixed(false);
    sessao.SetProcessingDate(QDate(2026, 12, 18));
    UsaServidor(Porta());
}

void Ambiente::UsaServidor(quint16 porta)
{
    Session &sessao = HostSession();
    sessao.SetServerHost(QStringLiteral("127.0.0.1"));
    sessao.SetServerPort(porta);
    sessao.SetAccessToken(AppServerProcess::Token());
}

} // namespace filtro
