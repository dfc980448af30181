// The transmission and cancellation commands of screen DFS61000 driven with real
// clicks and short cuts under Qt's offscreen platform, against the scripted server
// (it gives the batch's replies, errors packets and refusals exactly): which rows form
// the batch, the order message, errors window, refresh, the list left unfiltered with
// the focus on the grid, the ticks kept on a refusal, the municipality test, and the
// refresh after the cancellation dialog closes.
#include "tests/support/ModalDriver.h"
#include "tests/support/ScreenEnvironment.h"
#include "tests/support/ScreenTestSupport.h"
#include "tests/appserver/ScriptedServer.h"

#include "contracts/AppServer.h"
#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/session/Session.h"
#include "platform/framework/gui/components/TMaskEdit.h"
#include "platform/framework/gui/data/DBGrid.h"
#include "platform/framework/gui/routines/WaitAnimation.h"
#include "screens/Cli_4113700_01/NotaFiscalRecordSets.h"
#include "screens/Cli_4113700_03/Cli_4113700_03.h"
#include "screens/Cli_4113700_04/Cli_4113700_04.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <functional>

using namespace screens;
using nfse_test::ActiveModal;
using nfse_test::When;

namespace {

// Rows of the scripted list, in the list's order (entry numbers "1" to "5"):
// 0 pending unticked, 1 rejected with an unknown flag, 2 sent ticked, 3 accepted
// ticked, 4 pending unticked.
class Commands : public NaTela {
protected:
    void SetUp() override
    {
        NaTela::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(server.Listen());
        Environment::UseServerAt(server.Port());
        server.Script(QString::fromLatin1(AppServer::Method::GetNotaFiscal),
                      ScriptedServer::Reply::Payload(PacoteNotas({
                          {{"IDCHECK", "N"}, {"IDTRANSMISRPS", "1"}, {"CDFILIAL", "0001"}, {"NRLANCTONF", "1"}, {"NRNOTAFISCSE", "1"}},
                          {{"IDCHECK", "X"}, {"IDTRANSMISRPS", "3"}, {"CDFILIAL", "0001"}, {"NRLANCTONF", "2"}, {"NRNOTAFISCSE", "2"}},
                          {{"IDCHECK", "S"}, {"IDTRANSMISRPS", "2"}, {"CDFILIAL", "0001"}, {"NRLANCTONF", "3"}, {"NRNOTAFISCSE", "3"}},
                          {{"IDCHECK", "S"}, {"IDTRANSMISRPS", "4"}, {"CDFILIAL", "0001"}, {"NRLANCTONF", "4"}, {"NRNOTAFISCSE", "4"}},
                          {{"IDCHECK", "N"}, {"IDTRANSMISRPS", "1"}, {"CDFILIAL", "0001"}, {"NRLANCTONF", "5"}, {"NRNOTAFISCSE", "5"}},
                      })));
        tela = AbreTela(Variant::array({Variant(QStringLiteral("01"))}));
        ASSERT_TRUE(tela);
        QTest::keyClick(tela->medCdEmpresa, Qt::Key_Tab); // confirms the filter: the list loads
        ASSERT_EQ(tela->cdsNotaFiscal->RecordCount(), 5);
        mensagens->messages.clear();
    }

    void Resposta(const QString &flag, const QString &message, const QList<QStringList> &errors)
    {
        TClientDataSet erros;
        NotaFiscalRecordSets::DefineErrosNF(erros);
        erros.CreateDataSet();
        for (const QStringList &e : errors) {
            erros.Append();
            erros.FieldByName(QStringLiteral("CDFILIAL"))->SetAsString(e[0]);
            erros.FieldByName(QStringLiteral("NRLANCTONF"))->SetAsString(e[1]);
            erros.FieldByName(QStringLiteral("CDERRO"))->SetAsString(QStringLiteral("E1"));
            erros.FieldByName(QStringLiteral("DSERRO"))->SetAsString(e[2]);
            erros.Post();
        }
        server.Script(QString::fromLatin1(AppServer::Method::Transmissao),
                      ScriptedServer::Reply::Payload(Variant::array({Variant(flag), Variant(message), erros.Data()})));
    }
    QList<Rpc::Request> Chamadas(const char *method) const
    {
        QList<Rpc::Request> sent;
        for (const Rpc::Request &call : server.calls)
            if (call.method == QLatin1String(method))
                sent << call;
        return sent;
    }
    QList<Rpc::Request> Lotes() const { return Chamadas(AppServer::Method::Transmissao); }
    int Listas() const { return int(Chamadas(AppServer::Method::GetNotaFiscal).size()); }
    static QStringList Lancamentos(const Variant &packet)
    {
        TClientDataSet cds;
        cds.SetData(packet);
        QStringList keys;
        for (cds.First(); !cds.Eof(); cds.Next())
            keys << cds.FieldByName(QStringLiteral("NRLANCTONF"))->AsString();
        return keys;
    }
    QString Tick(int row) const
    {
        TDataSet::DisplayRecordScope scope(tela->cdsNotaFiscal, row);
        return tela->cdsNotaFiscal->FieldByName(QStringLiteral("IDCHECK"))->AsString();
    }
    // After every outcome: every row shown, controls live, focus on the grid, no animation.
    void EmRepouso()
    {
        EXPECT_FALSE(tela->cdsNotaFiscal->Filtered());
        EXPECT_FALSE(tela->cdsNotaFiscal->ControlsDisabled());
        EXPECT_EQ(tela->cdsNotaFiscal->RecordCount(), 5);
        EXPECT_EQ(QApplication::focusWidget(), tela->dbgPadrao);
        EXPECT_EQ(WaitAnimationDepth(), 0);
    }

    ScriptedServer server;
    Tfrm4113700_01 *tela = nullptr;
};

TEST_F(Commands, OnlyTickedPendingAndRejectedRowsGoAndSuccessWithoutErrorsRefreshes)
{
    HostSession().SetOperatorCode(QStringLiteral("JOANA"));
    DuploClique(tela->dbgPadrao, 1, 0); // rejected row, unknown flag: becomes "N"
    DuploClique(tela->dbgPadrao, 1, 0); // and now ticked
    ASSERT_EQ(Tick(1), QStringLiteral("S"));
    Resposta(QStringLiteral("S"), QStringLiteral("Lote 12 transmitido."), {});
    const int antes = Listas();
    QTest::mouseClick(tela->sbtTransNFSe, Qt::LeftButton);

    ASSERT_EQ(Lotes().size(), 1);
    EXPECT_EQ(Lancamentos(Lotes()[0].args[0]), QStringList{QStringLiteral("2")})
        << "untick pending, ticked sent and ticked accepted rows stay out";
    EXPECT_EQ(Lotes()[0].args[1].toString(), QStringLiteral("JOANA"));
    EXPECT_EQ(mensagens.Textos(), QStringList{QStringLiteral("Lote 12 transmitido.")});
    EXPECT_EQ(mensagens->messages.value(0).kind, MessageKind::Information);
    EXPECT_TRUE(frm4113700_04.isNull()) << "no errors, no window";
    EXPECT_EQ(Listas(), antes + 1);
    EmRepouso();
}

TEST_F(Commands, ErrorsComeAfterTheMessageInTheirWindowByEntryNumberThenTheRefresh)
{
    ClicaTitulo(tela->dbgPadrao, 0); // ticks the pending rows 1 and 5
    Resposta(QStringLiteral("S"), QStringLiteral("Lote transmitido com avisos."),
             {{"0001", "5", "Aviso do lote"}, {"0001", "1", "Erro do RPS"}});
    const int antes = Listas();
    QStringList mostrados;
    int mensagensNaJanela = -1;
    int listasNaJanela = -1;
    bool esgotado = false;
    When(QStringLiteral("errors window"),
         [] { return qobject_cast<Tfrm4113700_04 *>(QApplication::activeModalWidget()) != nullptr; },
         [&] {
             auto *janela = qobject_cast<Tfrm4113700_04 *>(QApplication::activeModalWidget());
             mensagensNaJanela = int(mensagens->messages.size());
             listasNaJanela = Listas();
             for (int row = 0; row < janela->dbgErrosNF->model()->rowCount(); ++row)
                 mostrados << janela->dbgErrosNF->CellText(row, 1) + QLatin1Char(' ')
                                  + janela->dbgErrosNF->CellText(row, 2);
             QTest::keyClick(janela, Qt::Key_F4, Qt::AltModifier);
             if (janela->isVisible())
                 janela->close();
         },
         5000, &esgotado);
    QTest::keyClick(tela, Qt::Key_T, Qt::ControlModifier);

    ASSERT_FALSE(esgotado) << "the errors window did not show";
    ASSERT_EQ(Lotes().size(), 1);
    EXPECT_EQ(Lancamentos(Lotes()[0].args[0]), (QStringList{"1", "5"}));
    EXPECT_EQ(mensagensNaJanela, 1) << "the message comes before the window";
    EXPECT_EQ(listasNaJanela, antes) << "the refresh comes after the window";
    EXPECT_EQ(mostrados, (QStringList{"1 Erro do RPS", "5 Aviso do lote"}));
    EXPECT_EQ(Listas(), antes + 1);
    ASSERT_FALSE(frm4113700_04.isNull());
    EXPECT_FALSE(frm4113700_04->isVisible()) << "closing only hides it";
    EmRepouso();
    frm4113700_04->Free();
}

TEST_F(Commands, ARefusalOrAFailureKeepsTheTicksAndTheSameBatchGoesAgain)
{
    DuploClique(tela->dbgPadrao, 0, 0);
    const int antes = Listas();
    Resposta(QStringLiteral("N"), QStringLiteral("Município fora do ar."), {});
    QTest::mouseClick(tela->sbtTransNFSe, Qt::LeftButton);
    EmRepouso();
    server.Script(QString::fromLatin1(AppServer::Method::Transmissao),
                  ScriptedServer::Reply::Failure(QStringLiteral("Falha no lote.")));
    QTest::mouseClick(tela->sbtTransNFSe, Qt::LeftButton);
    EmRepouso();
    server.Script(QString::fromLatin1(AppServer::Method::Transmissao),
                  ScriptedServer::Reply::Payload(Variant(QStringLiteral("resposta torta"))));
    QTest::mouseClick(tela->sbtTransNFSe, Qt::LeftButton);
    EmRepouso();

    EXPECT_EQ(mensagens.Textos(),
              (QStringList{"Município fora do ar.", "Falha no lote.",
                           "Resposta inválida do servidor de aplicação à transmissão."}));
    for (const auto &m : mensagens->messages)
        EXPECT_EQ(m.kind, MessageKind::Error);
    ASSERT_EQ(Lotes().size(), 3);
    for (const Rpc::Request &lote : Lotes())
        EXPECT_EQ(Lancamentos(lote.args[0]), QStringList{QStringLiteral("1")});
    EXPECT_EQ(Tick(0), QStringLiteral("S"));
    EXPECT_EQ(Listas(), antes) << "no refresh after a failure";
}

TEST_F(Commands, NothingToSendOrAMunicipalityThatIsNotServedSendsNothing)
{
    QTest::mouseClick(tela->sbtTransNFSe, Qt::LeftButton);
    EXPECT_EQ(mensagens.Textos(), QStringList{QStringLiteral("Nota Fiscal deve ser informada para transmissão.")});
    EmRepouso();

    DuploClique(tela->dbgPadrao, 0, 0);
    const QString bloqueada = QStringLiteral("Operação Bloqueada! Município não habilitado para o uso deste recurso. "
                                             "Favor entrar em contato com o suporte da Quorvel.");
    const struct {
        QString municipio;
        bool bloqueio; // the blocked-resource message, else the unreadable-code one
    } casos[] = {{"4115200", true}, {"", false}, {"41137OO", false}, {" ", false}};
    for (const auto &caso : casos) {
        mensagens->messages.clear();
        filtro.municipio = caso.municipio; // read at the moment of the command
        QTest::mouseClick(tela->sbtTransNFSe, Qt::LeftButton);
        ASSERT_EQ(mensagens->messages.size(), 1) << caso.municipio.toStdString();
        EXPECT_EQ(mensagens->messages[0].kind, MessageKind::Error);
        if (caso.bloqueio)
            EXPECT_EQ(mensagens->messages[0].text, bloqueada);
        else
            EXPECT_TRUE(mensagens->messages[0].text.startsWith(QStringLiteral("Município da inscrição estadual")))
                << mensagens->messages[0].text.toStdString();
    }
    EXPECT_TRUE(Lotes().isEmpty());
    EXPECT_EQ(Tick(0), QStringLiteral("S"));

    mensagens->messages.clear();
    filtro.municipio = QStringLiteral("4113700");
    Resposta(QStringLiteral("S"), QStringLiteral("Lote transmitido."), {});
    QTest::mouseClick(tela->sbtTransNFSe, Qt::LeftButton);
    EXPECT_EQ(Lotes().size(), 1) << "the code of the moment decides, not the one of the list";
}

TEST_F(Commands, CancellationOpensTheDialogOnAnAcceptedRowAndRefreshesAfterItCloses)
{
    Clica(tela->dbgPadrao, 0, 3); // pending: the command does nothing
    tela->sbtCancTransmissaoClick(tela->sbtCancTransmissao);
    EXPECT_TRUE(frm4113700_03.isNull());
    const int antes = Listas();

    Clica(tela->dbgPadrao, 3, 3); // accepted
    ASSERT_TRUE(tela->sbtCancTransmissao->isEnabled());
    bool esgotado = false;
    QString nfse;
    // Ready once its activation has filled the invoice's data.
    When(QStringLiteral("cancellation dialog"),
         [] {
             auto *dialogo = qobject_cast<Tfrm4113700_03 *>(QApplication::activeModalWidget());
             return dialogo && !dialogo->edtNrNfse->text().isEmpty();
         },
         [&] {
             auto *dialogo = qobject_cast<Tfrm4113700_03 *>(QApplication::activeModalWidget());
             nfse = dialogo->edtNrNfse->text();
             QTest::mouseClick(dialogo->sbtCancel, Qt::LeftButton);
         },
         5000, &esgotado);
    QTest::keyClick(tela, Qt::Key_R, Qt::ControlModifier);

    ASSERT_FALSE(esgotado) << "the cancellation dialog did not show";
    EXPECT_EQ(nfse, QStringLiteral("4"));
    EXPECT_TRUE(Chamadas(AppServer::Method::Cancelamento).isEmpty());
    EXPECT_EQ(Listas(), antes + 1) << "cancelling the dialog still refreshes";
    EXPECT_FALSE(boIdCriado);
}

// Every failure box of the three operations comes after the wait animation was closed:
// while the box is up no animation is open, let alone showing.
TEST_F(Commands, EveryFailureBoxOfAnOperationComesAfterTheWaitAnimationClosed)
{
    // Row 3 (entry "4") accepted with its e-mail pending: both e-mail modes and the
    // cancellation run on it; row 0 ticked forms the batch.
    server.Script(QString::fromLatin1(AppServer::Method::GetNotaFiscal),
                  ScriptedServer::Reply::Payload(PacoteNotas({
                      {{"IDCHECK", "S"}, {"IDTRANSMISRPS", "1"}, {"CDFILIAL", "0001"}, {"NRLANCTONF", "1"}, {"NRNOTAFISCSE", "1"}},
                      {{"IDCHECK", "N"}, {"IDTRANSMISRPS", "4"}, {"CDFILIAL", "0001"}, {"NRLANCTONF", "4"},
                       {"NRNOTAFISCSE", "4"}, {"IDEMAILNFE", "P"}},
                  })));
    QTest::mouseClick(tela->sbtVerificar, Qt::LeftButton);
    ASSERT_EQ(tela->cdsNotaFiscal->RecordCount(), 2);

    const auto responde = [this](const char *method, const ScriptedServer::Reply &reply) {
        server.Script(QString::fromLatin1(method), reply);
    };
    const auto resposta = [](const char *flag, const char *text) {
        TClientDataSet erros;
        NotaFiscalRecordSets::DefineErrosNF(erros);
        erros.CreateDataSet();
        return ScriptedServer::Reply::Payload(
            Variant::array({Variant(QString::fromUtf8(flag)), Variant(QString::fromUtf8(text)), erros.Data()}));
    };
    const auto transmite = [this] { QTest::mouseClick(tela->sbtTransNFSe, Qt::LeftButton); };
    const auto cancela = [this] {
        Clica(tela->dbgPadrao, 1, 3);
        When(QStringLiteral("cancellation dialog"),
             [] {
                 auto *dialogo = ActiveModal<Tfrm4113700_03>();
                 return dialogo && QApplication::activeWindow() == dialogo && !dialogo->edtNrNfse->text().isEmpty();
             },
             [] {
                 auto *dialogo = ActiveModal<Tfrm4113700_03>();
                 QTest::keyClick(dialogo->cbbCodCancela, Qt::Key_Down);
                 QWidget *focus = dialogo->focusWidget();
                 QTest::keyClick(focus ? focus : dialogo, Qt::Key_Return, Qt::ControlModifier);
                 // The failure keeps the dialog open; the user gives up.
                 if (dialogo->IsModal())
                     QTest::mouseClick(dialogo->sbtCancel, Qt::LeftButton);
             });
        QTest::keyClick(tela, Qt::Key_R, Qt::ControlModifier);
    };
    const auto email = [this](int item) {
        Clica(tela->dbgPadrao, 1, 3);
        QTest::mouseClick(tela->sbtEnviaEmail, Qt::LeftButton);
        ASSERT_TRUE(tela->pmnEmail->isVisible());
        tela->pmnEmail->setActiveAction(tela->pmnEmail->actions().value(item));
        QTest::keyClick(tela->pmnEmail, Qt::Key_Return);
    };

    struct Caso {
        const char *nome;
        std::function<void()> prepara;
        std::function<void()> age;
        QString mensagem;
    };
    const char *transmissao = AppServer::Method::Transmissao;
    const char *cancelamento = AppServer::Method::Cancelamento;
    const char *envio = AppServer::Method::SendEmailNFSe;
    const QList<Caso> casos = {
        {"transmission refused", [&] { responde(transmissao, resposta("N", "Lote recusado.")); }, transmite,
         QStringLiteral("Lote recusado.")},
        {"transmission failing on the server",
         [&] { responde(transmissao, ScriptedServer::Reply::Failure(QStringLiteral("Falha no lote."))); }, transmite,
         QStringLiteral("Falha no lote.")},
        {"transmission with an odd reply",
         [&] { responde(transmissao, ScriptedServer::Reply::Payload(Variant(QStringLiteral("torta")))); }, transmite,
         QStringLiteral("Resposta inválida do servidor de aplicação à transmissão.")},
        {"cancellation refused", [&] { responde(cancelamento, resposta("N", "Nota já cancelada.")); }, cancela,
         QStringLiteral("Nota já cancelada.")},
        {"cancellation failing on the server",
         [&] { responde(cancelamento, ScriptedServer::Reply::Failure(QStringLiteral("Prefeitura fora do ar."))); },
         cancela, QStringLiteral("Prefeitura fora do ar.")},
        {"e-mail of the selected invoice failing",
         [&] { responde(envio, ScriptedServer::Reply::Failure(QStringLiteral("SMTP indisponível."))); },
         [&] { email(0); }, QStringLiteral("SMTP indisponível.")},
        {"e-mail of all pending invoices failing",
         [&] { responde(envio, ScriptedServer::Reply::Failure(QStringLiteral("Sem servidor de e-mail."))); },
         [&] { email(1); }, QStringLiteral("Sem servidor de e-mail.")},
    };
    for (const Caso &caso : casos) {
        SCOPED_TRACE(caso.nome);
        mensagens.Limpa();
        caso.prepara();
        caso.age();
        ASSERT_EQ(mensagens.Textos(), QStringList{caso.mensagem});
        EXPECT_EQ(mensagens->messages[0].kind, MessageKind::Error);
        ASSERT_EQ(mensagens->animacoes.size(), 1);
        EXPECT_EQ(mensagens->animacoes[0].abertas, 0) << "the animation was still open under the box";
        EXPECT_FALSE(mensagens->animacoes[0].visivel);
        EXPECT_EQ(WaitAnimationDepth(), 0);
    }
    EXPECT_EQ(Lotes().size(), 3);
    EXPECT_EQ(Chamadas(cancelamento).size(), 2);
    EXPECT_EQ(Chamadas(envio).size(), 2);
}

} // namespace
