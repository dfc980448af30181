// The database, the server and the session of the filter suites; see FilterEnvironment.h.
#include "tests/filter/FilterEnvironment.h"

#include "platform/framework/core/db/DBGeral.h"
#include "platform/framework/core/session/Session.h"

#include <exception>

namespace filtro {

namespace {
// Get builds one Ambiente on first use and keeps it in this pointer until Encerra deletes it; a
// Get after that builds another. The constructor readies the backend before it connects the
// database, and a failure in either step leaves Pronto() false with the reason in Problema().
// Callers check Pronto() before SessaoPadrao, which takes the server port from the backend.
Ambiente *instancia = nullptr;
}

// The cast is unchecked, so the installed presenter must already be a RecordingPresenter.
RecordingPresenter &Gravador() { return static_cast<RecordingPresenter &>(Presenter()); }

Ambiente &Ambiente::Get()
{
    if (!instancia)
        instancia = new Ambiente;
    return *instancia;
}

void Ambiente::Encerra()
{
    // Deleting a null pointer does nothing, so Encerra may run without a Get before it.
    delete instancia;
    instancia = nullptr;
}

Ambiente::Ambiente()
{
    nfse_test::BackendOptions opcoes;
    opcoes.fixture = nfse_test::SourceDir() + QStringLiteral("/tests/filter/fixture");
    opcoes.name = QStringLiteral("filter");
    m_backend = std::make_unique<nfse_test::Backend>(opcoes);
    if (!m_backend->Ready()) {
        m_problema = m_backend->Problem();
        return;
    }
    try {
        dtmDBGeral()->Connect(m_backend->DatabaseSettings());
    } catch (const std::exception &error) {
        m_problema = QString::fromUtf8(error.what());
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

void Ambiente::UsaServidor(quint16 porta) { nfse_test::UseServerAt(porta); }

} // namespace filtro
