// The transmission screen driven with real keys and clicks while its app server fails:
// stopped or killed with the screen open and started again on the same port, killed
// during a transmission, its database missing, not a database or held by another
// process, its outbox not writable, and its municipality slower than the screen's call
// time. In every case the user gets one clear
// Portuguese message, the wait animation is gone, the list keeps what it showed, and the
// database says what really happened.
#include "tests/faults/FaultEnvironment.h"
#include "tests/support/SignIn.h"
#include "tests/support/ScreenTestSupport.h"

#include "platform/database/Schema.h"
#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/session/Session.h"
#include "platform/framework/gui/components/TMaskEdit.h"
#include "platform/framework/gui/data/DBGrid.h"
#include "platform/framework/gui/routines/WaitAnimation.h"
#include "screens/Cli_4113700_04/Cli_4113700_04.h"

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace screens;
using faults::Database;

namespace {

// Known to the server's environment and never to be shown or logged.
const QString kDbPassword = QStringLiteral("s3nh4-Do-B4nco");

class ScreenFault : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Database::Get().Ready()) << Database::Get().Problem().toStdString();
        HostSession().SetCompany(QStringLiteral("01"));
        // Before the fixture's RPS were issued: none is late, so no deadline question
        // comes between a command and the message these tests read.
        HostSession().SetProcessingDate(QDate(2026, 1, 2));
        SetFiltroNotaFiscal(&filtro);
    }
    void TearDown() override
    {
        FechaTela();
        SetFiltroNotaFiscal(nullptr);
        vParametro = Variant();
    }

    // Opens the screen on `port` and leaves the company edit, which confirms the filter
    // of the fixture's series `serie`: the list loads (or its failure is shown).
    void Abre(quint16 port, const QString &serie, int callTimeoutMs = 20000)
    {
        faults::UseServer(port, callTimeoutMs);
        filtro.editados.inscEsta = QStringLiteral("9012345678");
        filtro.editados.inscMuni = QStringLiteral("1234567");
        filtro.editados.serie = serie;
        tela = AbreTela(Variant::array({Variant(QStringLiteral("01"))}));
        ASSERT_TRUE(tela);
        QTest::keyClick(tela->medCdEmpresa, Qt::Key_Tab);
    }
    int Linhas() const { return tela->cdsNotaFiscal->Active() ? tela->cdsNotaFiscal->RecordCount() : 0; }
    // The current row's entry.
    QString Atual() const
    {
        TClientDataSet *cds = tela->cdsNotaFiscal;
        return cds->Active() ? cds->FieldByName(QStringLiteral("NRLANCTONF"))->AsString() : QString();
    }
    // A field of the row with that entry.
    QString Campo(const QString &lancamento, const char *campo) const
    {
        TClientDataSet *cds = tela->cdsNotaFiscal;
        for (int row = 0; row < cds->RecordCount(); ++row) {
            TDataSet::DisplayRecordScope scope(cds, row);
            if (cds->FieldByName(QStringLiteral("NRLANCTONF"))->AsString() == lancamento)
                return cds->FieldByName(QLatin1String(campo))->AsString();
        }
        return QStringLiteral("<ausente>");
    }
    // The one message the last action showed, of `kind`; a test failure otherwise.
    QString UnicaMensagem(MessageKind kind)
    {
        EXPECT_EQ(mensagens->messages.size(), 1) << mensagens.Textos().join(u'\n').toStdString();
        if (mensagens->messages.isEmpty())
            return QString();
        const RecordedMessage m = mensagens->takeFirst();
        EXPECT_EQ(m.kind, kind) << m.text.toStdString();
        mensagens->messages.clear();
        return m.text;
    }
    void Atualiza() { QTest::mouseClick(tela->sbtVerificar, Qt::LeftButton); }
    // Opens the e-mail pop-up from its button and picks item `index` with the keys.
    void EscolheEmail(int index)
    {
        QTest::mouseClick(tela->sbtEnviaEmail, Qt::LeftButton);
        ASSERT_TRUE(tela->pmnEmail->isVisible());
        tela->pmnEmail->setActiveAction(tela->pmnEmail->actions().value(index));
        QTest::keyClick(tela->pmnEmail, Qt::Key_Return);
    }

    FiltroDeTeste filtro;
    Mensagens mensagens;
    Tfrm4113700_01 *tela = nullptr;
};

TEST_F(ScreenFault, ServerStoppedWhileTheScreenIsOpenAndStartedAgainOnTheSamePort)
{
    auto server = faults::NewServer();
    ASSERT_TRUE(server->Start()) << server->Output().toStdString();
    const quint16 port = server->Port();
    Abre(port, QStringLiteral("P"));
    ASSERT_EQ(Linhas(), 3) << mensagens.Textos().join(u'\n').toStdString();
    mensagens->messages.clear();
    Clica(tela->dbgPadrao, 1, 3);
    const QString atual = Atual();

    ASSERT_EQ(server->Stop(), 0);
    QTest::qWait(50); // the screen idles a moment, as a user's would
    for (int attempt = 0; attempt < 2; ++attempt) {
        Atualiza();
        const QString texto = UnicaMensagem(MessageKind::Error);
        EXPECT_TRUE(texto.contains(QStringLiteral("servidor de aplicação"))) << texto.toStdString();
        EXPECT_TRUE(texto.contains(QStringLiteral("127.0.0.1:%1").arg(port))) << texto.toStdString();
        EXPECT_EQ(Linhas(), 3) << "the list keeps its rows";
        EXPECT_EQ(Atual(), atual) << "and its current row";
        EXPECT_EQ(WaitAnimationDepth(), 0);
    }

    auto back = faults::NewServer({}, port);
    ASSERT_TRUE(back->Start()) << back->Output().toStdString();
    Atualiza();
    EXPECT_TRUE(mensagens->messages.isEmpty()) << mensagens.Textos().join(u'\n').toStdString();
    EXPECT_EQ(Linhas(), 3);
    // Killed rather than stopped makes no difference to the screen.
    back->Process().kill();
    ASSERT_TRUE(back->Process().waitForFinished(10000));
    QTest::qWait(50);
    Atualiza();
    EXPECT_TRUE(UnicaMensagem(MessageKind::Error).contains(QStringLiteral("servidor de aplicação")));
    EXPECT_EQ(Linhas(), 3);

    auto third = faults::NewServer({}, port);
    ASSERT_TRUE(third->Start()) << third->Output().toStdString();
    Atualiza();
    EXPECT_TRUE(mensagens->messages.isEmpty()) << mensagens.Textos().join(u'\n').toStdString();
    EXPECT_EQ(Linhas(), 3);
    EXPECT_EQ(third->Stop(), 0);

    // Opened while the server is down: the screen says so once and opens; the list
    // loads as soon as the server is there.
    FechaTela();
    mensagens->messages.clear();
    tela = AbreTela(Variant::array({Variant(QStringLiteral("01"))}));
    ASSERT_TRUE(tela);
    EXPECT_TRUE(UnicaMensagem(MessageKind::Error).contains(QStringLiteral("127.0.0.1:%1").arg(port)));
    EXPECT_EQ(WaitAnimationDepth(), 0);
    auto fourth = faults::NewServer({}, port);
    ASSERT_TRUE(fourth->Start()) << fourth->Output().toStdString();
    QTest::keyClick(tela->medCdEmpresa, Qt::Key_Tab);
    EXPECT_TRUE(mensagens->messages.isEmpty()) << mensagens.Textos().join(u'\n').toStdString();
    EXPECT_EQ(Linhas(), 3);
    EXPECT_EQ(fourth->Stop(), 0);
}

// Closes whatever errors-and-warnings window a transmission shows, as the user would.
class FechaJanelaDeErros {
public:
    FechaJanelaDeErros()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto *janela = qobject_cast<Tfrm4113700_04 *>(QApplication::activeModalWidget())) {
                vista = true;
                janela->close();
            }
        });
        m_timer.start(20);
    }
    bool vista = false;

private:
    QTimer m_timer;
};

TEST_F(ScreenFault, ServerKilledDuringATransmissionAndStartedAgain)
{
    auto server = faults::NewServer({{QStringLiteral("gateway/delayms"), QStringLiteral("3000")}});
    ASSERT_TRUE(server->Start()) << server->Output().toStdString();
    const quint16 port = server->Port();
    Abre(port, QStringLiteral("X"));
    ASSERT_EQ(Linhas(), 2) << mensagens.Textos().join(u'\n').toStdString();
    mensagens->messages.clear();
    ClicaTitulo(tela->dbgPadrao, 0);

    // Killed while the municipality answers: once the batch is claimed, from inside the
    // screen's wait.
    const Database &db = Database::Get();
    QTimer mata;
    QObject::connect(&mata, &QTimer::timeout, [&] {
        if (server->Process().state() == QProcess::Running
            && db.Column(QStringLiteral("0000000601"), "IDTRANSMISRPS") == u"2") {
            server->Process().kill();
            server->Process().waitForFinished(10000);
        }
    });
    mata.start(50);
    QTest::mouseClick(tela->sbtTransNFSe, Qt::LeftButton);
    mata.stop();
    ASSERT_EQ(server->Process().state(), QProcess::NotRunning);
    const QString texto = UnicaMensagem(MessageKind::Error);
    EXPECT_TRUE(texto.startsWith(QStringLiteral("A conexão com o servidor de aplicação foi perdida durante a chamada de "
                                                "Transmissao"))) << texto.toStdString();
    EXPECT_EQ(WaitAnimationDepth(), 0);
    EXPECT_EQ(Linhas(), 2);
    EXPECT_EQ(Campo(QStringLiteral("0000000602"), "IDCHECK"), QStringLiteral("S")) << "ticks kept";

    // Started again: the same batch sent again is refused row by row, and the refresh
    // shows the RPS in transmission until the next transmission past the lease settles them.
    auto back = faults::NewServer({}, port);
    ASSERT_TRUE(back->Start()) << back->Output().toStdString();
    {
        FechaJanelaDeErros fecha;
        QTest::mouseClick(tela->sbtTransNFSe, Qt::LeftButton);
        EXPECT_TRUE(fecha.vista);
    }
    EXPECT_EQ(UnicaMensagem(MessageKind::Information),
              QStringLiteral("Transmissão concluída: 0 RPS aceita(s), 0 rejeitada(s), 2 não enviada(s)."));
    EXPECT_EQ(Campo(QStringLiteral("0000000601"), "IDTRANSMISRPS"), QStringLiteral("2"));
    EXPECT_EQ(Campo(QStringLiteral("0000000602"), "IDTRANSMISRPS"), QStringLiteral("2"));
    EXPECT_EQ(db.Count(QStringLiteral("SELECT COUNT(*) FROM GWNFSE WHERE NRRPS IN ('601', '602')")), 0);
    EXPECT_EQ(back->Stop(), 0);
}

// How the server's database is made unusable, and what its message says.
struct BadDatabase {
    const char *label;
    const char *file; // base name of the file the server is given
    const char *says;
};

class DatabaseUnavailable : public ScreenFault, public ::testing::WithParamInterface<BadDatabase> {
protected:
    void TearDown() override
    {
        ScreenFault::TearDown();
        if (holder.state() != QProcess::NotRunning) {
            holder.closeWriteChannel();
            if (!holder.waitForFinished(5000))
                holder.kill();
            holder.waitForFinished(5000);
        }
    }
    // The database file the server is given.
    QString Prepara(const QString &kind)
    {
        const QString path = Database::Get().RunFolder() + QStringLiteral("/%1.fdb").arg(kind);
        QFile::remove(path);
        if (kind == u"nao-banco") {
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(64 * 1024, 'x'));
        } else if (kind == u"em-uso") {
            // Another program with Firebird's own configuration opens a file for itself
            // alone; it keeps it open until its input closes.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.remove(QStringLiteral("FIREBIRD"));
            holder.setProcessEnvironment(env);
            holder.setProcessChannelMode(QProcess::MergedChannels);
            holder.start(QStringLiteral("isql-fb"), {QStringLiteral("-q")});
            EXPECT_TRUE(holder.waitForStarted(10000));
            holder.write(QStringLiteral("CREATE DATABASE '%1' USER 'SYSDBA';\nCOMMIT;\n").arg(path).toUtf8());
            EXPECT_TRUE(faults::WaitFor([&] { return QFile::exists(path); }, 15000)) << holder.readAll().toStdString();
            QTest::qWait(300);
        }
        return path;
    }
    QProcess holder;
};

TEST_P(DatabaseUnavailable, TheServerStartsAndTheScreenShowsWhyWithoutThePassword)
{
    if (nfse_test::OnFirebirdServer())
        GTEST_SKIP() << "faults of the embedded file itself (missing, not a database, held)";
    const BadDatabase &c = GetParam();
    auto server = faults::NewServer({{QStringLiteral("database/Database"), Prepara(QString::fromLatin1(c.file))}});
    server->environment.insert(QStringLiteral("NFSE_DB_PASSWORD"), kDbPassword);
    ASSERT_TRUE(server->Start()) << server->Output().toStdString();
    EXPECT_TRUE(server->Output().contains(QStringLiteral("aviso:"))) << server->Output().toStdString();

    Abre(server->Port(), QStringLiteral("P"));
    const QString texto = UnicaMensagem(MessageKind::Error);
    EXPECT_TRUE(texto.startsWith(QStringLiteral("Não foi possível abrir o banco de dados do servidor de aplicação"))) << texto.toStdString();
    EXPECT_TRUE(texto.contains(QString::fromUtf8(c.says))) << texto.toStdString();
    EXPECT_FALSE(texto.contains(kDbPassword));
    EXPECT_EQ(Linhas(), 0);
    EXPECT_EQ(WaitAnimationDepth(), 0);

    if (QString::fromLatin1(c.file) == u"ausente") {
        // Made while the server runs: the next call opens it, with no restart.
        nfse::db::TDatabaseSettings made;
        made.Database = Database::Get().RunFolder() + QStringLiteral("/ausente.fdb");
        made.User = QStringLiteral("SYSDBA");
        nfse::dbtools::CreateDatabase(made, qEnvironmentVariable("NFSE_SOURCE_DIR") + QStringLiteral("/platform/database/ddl"),
                                      false);
        // The clerk signed in on the new database too.
        nfse_test::EnsureUser(made.Database, nfse_test::ClerkCode(), nfse_test::ClerkPassword());
        nfse_test::SessionInDatabase(made.Database, nfse_test::ClerkCode(), faults::ClerkKey());
        QTest::keyClick(tela->medCdEmpresa, Qt::Key_Tab);
        EXPECT_TRUE(mensagens->messages.isEmpty()) << mensagens.Textos().join(u'\n').toStdString();
        EXPECT_TRUE(tela->cdsNotaFiscal->Active());
        EXPECT_EQ(Linhas(), 0) << "an empty database lists nothing";
    }
    EXPECT_EQ(server->Stop(), 0);
    EXPECT_FALSE(server->Output().contains(kDbPassword));
}

INSTANTIATE_TEST_SUITE_P(Faults, DatabaseUnavailable,
                         ::testing::Values(BadDatabase{"Missing", "ausente", "não encontrado"},
                                           BadDatabase{"NotADatabase", "nao-banco", "nao-banco.fdb"},
                                           BadDatabase{"HeldByAnotherProcess", "em-uso", "em-uso.fdb"}),
                         [](const auto &param) { return std::string(param.param.label); });

TEST_F(ScreenFault, OutboxNotWritableIsReportedAndNothingIsMarkedSent)
{
    // A file where the outbox folder should be: no e-mail can be written there.
    const QString outbox = Database::Get().RunFolder() + QStringLiteral("/outbox-arquivo");
    {
        QFile file(outbox);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    auto server = faults::NewServer({{QStringLiteral("email/from"), QStringLiteral("nfse@alfa.com.br")},
                                     {QStringLiteral("email/outbox"), outbox}});
    ASSERT_TRUE(server->Start()) << server->Output().toStdString();
    Abre(server->Port(), QStringLiteral("E"));
    ASSERT_EQ(Linhas(), 2) << mensagens.Textos().join(u'\n').toStdString();
    mensagens->messages.clear();

    EscolheEmail(1); // all pending
    const QString todas = UnicaMensagem(MessageKind::Information);
    EXPECT_EQ(todas.count(QStringLiteral("não enviada")), 2) << todas.toStdString();
    EXPECT_EQ(todas.count(QStringLiteral("caixa de saída %1").arg(outbox)), 2) << todas.toStdString();
    EXPECT_EQ(WaitAnimationDepth(), 0);

    Clica(tela->dbgPadrao, 0, 3);
    EscolheEmail(0); // the current one
    const QString uma = UnicaMensagem(MessageKind::Information);
    EXPECT_TRUE(uma.contains(QStringLiteral("0000000401"))) << uma.toStdString();
    EXPECT_FALSE(uma.contains(QStringLiteral("sucesso")));

    const Database &db = Database::Get();
    EXPECT_EQ(db.Column(QStringLiteral("0000000401"), "IDEMAILNFE"), QStringLiteral("P"));
    EXPECT_EQ(db.Column(QStringLiteral("0000000402"), "IDEMAILNFE"), QStringLiteral("P"));
    EXPECT_EQ(db.Column(QStringLiteral("0000000401"), "DTEMAILNFE"), QString());
    EXPECT_EQ(db.Count(QStringLiteral("SELECT COUNT(*) FROM EMAILNFSE WHERE IDSITUACAO = 'E'")), 0);
    EXPECT_EQ(db.Count(QStringLiteral("SELECT COUNT(*) FROM EMAILNFSE WHERE IDSITUACAO = 'F'")), 3);
    EXPECT_EQ(Campo(QStringLiteral("0000000401"), "IDEMAILNFE"), QStringLiteral("P")) << "the refreshed list says so too";
    EXPECT_EQ(server->Stop(), 0);
}

TEST_F(ScreenFault, MunicipalitySlowerThanTheCallTimeLeavesTheStatusesToTheServer)
{
    // Far past the call time: the second click below still finds the first call running.
    auto server = faults::NewServer({{QStringLiteral("gateway/delayms"), QStringLiteral("7000")}});
    ASSERT_TRUE(server->Start()) << server->Output().toStdString();
    Abre(server->Port(), QStringLiteral("S"), 2000);
    ASSERT_EQ(Linhas(), 2) << mensagens.Textos().join(u'\n').toStdString();
    mensagens->messages.clear();
    ClicaTitulo(tela->dbgPadrao, 0); // ticks every pending row
    ASSERT_EQ(Campo(QStringLiteral("0000000501"), "IDCHECK"), QStringLiteral("S"));
    ASSERT_EQ(Campo(QStringLiteral("0000000502"), "IDCHECK"), QStringLiteral("S"));

    QTest::mouseClick(tela->sbtTransNFSe, Qt::LeftButton);
    const QString texto = UnicaMensagem(MessageKind::Error);
    EXPECT_EQ(texto, QStringLiteral("O servidor de aplicação não respondeu à chamada de Transmissao em 2 segundos."));
    EXPECT_EQ(WaitAnimationDepth(), 0);
    EXPECT_EQ(Linhas(), 2) << "unfiltered, as before";
    EXPECT_EQ(Campo(QStringLiteral("0000000501"), "IDCHECK"), QStringLiteral("S")) << "ticks kept";
    EXPECT_EQ(QApplication::focusWidget(), tela->dbgPadrao);

    // Sent again while the server still waits for the municipality: nothing goes twice.
    {
        FechaJanelaDeErros fecha;
        QTest::mouseClick(tela->sbtTransNFSe, Qt::LeftButton);
        EXPECT_TRUE(fecha.vista);
    }
    EXPECT_EQ(UnicaMensagem(MessageKind::Information),
              QStringLiteral("Transmissão concluída: 0 RPS aceita(s), 0 rejeitada(s), 2 não enviada(s)."));
    EXPECT_EQ(Campo(QStringLiteral("0000000501"), "IDTRANSMISRPS"), QStringLiteral("2"));

    // The server finishes the first call on its own and records its outcome: each RPS as
    // it is answered, then the batch's close in a write of its own.
    const Database &db = Database::Get();
    const auto closedBatches = [&db] {
        return db.Count(QStringLiteral("SELECT COUNT(*) FROM LOTERPS WHERE IDSITUACAO = 'C' AND QTACEITAS = 2"));
    };
    ASSERT_TRUE(faults::WaitFor([&] {
        return db.Column(QStringLiteral("0000000501"), "IDTRANSMISRPS") == u"4"
               && db.Column(QStringLiteral("0000000502"), "IDTRANSMISRPS") == u"4" && closedBatches() > 0;
    }, 60000)); // two 7 s answers, on a machine that may be busy
    for (const char *rps : {"501", "502"})
        EXPECT_EQ(db.Count(QStringLiteral("SELECT COUNT(*) FROM GWNFSE WHERE NRRPS = ?"), {QString::fromLatin1(rps)}), 1);
    EXPECT_EQ(closedBatches(), 1);
    Atualiza();
    EXPECT_TRUE(mensagens->messages.isEmpty()) << mensagens.Textos().join(u'\n').toStdString();
    EXPECT_EQ(Campo(QStringLiteral("0000000501"), "IDTRANSMISRPS"), QStringLiteral("4"));
    EXPECT_EQ(Campo(QStringLiteral("0000000502"), "NRNOTAFISCSE"), db.Column(QStringLiteral("0000000502"), "NRNOTAFISCSE"));
    EXPECT_EQ(server->Stop(), 0);
}

} // namespace
