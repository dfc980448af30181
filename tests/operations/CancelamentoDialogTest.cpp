// The cancellation dialog (Tfrm4113700_03) and the errors-and-warnings window
// (Tfrm4113700_04) driven as a user drives them, with real keys and clicks under Qt's
// offscreen platform, over the real transmission screen: against the real
// nfse-appserver on the embedded database (a real cancellation, then the refusal of
// the same one), and against the scripted server for the replies the real one cannot
// be made to give (success with errors, a failing flag, a transport failure).
#include "tests/support/ModalDriver.h"
#include "tests/support/ScreenEnvironment.h"
#include "tests/support/ScreenTestSupport.h"
#include "tests/appserver/ScriptedServer.h"

#include "contracts/AppServer.h"
#include "contracts/HostRoutines.h"
#include "platform/framework/gui/net/TNetConnection.h"
#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/db/Database.h"
#include "platform/framework/core/session/Session.h"
#include "platform/framework/gui/components/TDateEditPlus.h"
#include "platform/framework/gui/components/TNumberEdit.h"
#include "platform/framework/gui/data/DBGrid.h"
#include "platform/framework/gui/forms/TApplication.h"
#include "platform/framework/gui/routines/WaitAnimation.h"
#include "screens/Cli_4113700_01/NotaFiscalRecordSets.h"
#include "screens/Cli_4113700_03/Cli_4113700_03.h"
#include "screens/Cli_4113700_04/Cli_4113700_04.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QSqlError>
#include <QSqlQuery>
#include <QToolButton>

#include <functional>

using namespace screens;
using nfse_test::ActiveModal;
using nfse_test::When;

namespace {

const QString Motivos[] = {QStringLiteral("01 - Erro na Emissão"), QStringLiteral("02 - Serviço não Prestado"),
                           QStringLiteral("04 - Duplicidade da Nota")};

class Cancelamento : public NaTela {
protected:
    void TearDown() override
    {
        NaTela::TearDown();
        // Errors windows left hidden by a test go with it.
        TApplication *app = Application();
        for (int i = app->ComponentCount() - 1; i >= 0; --i)
            if (auto *janela = qobject_cast<Tfrm4113700_04 *>(app->Components(i)))
                janela->Free();
    }

    // Runs the cancellation command's dialog (Cria4113700_03, which blocks until the
    // dialog closed) while `usuario` acts in it. Returns whether the user step ran.
    bool NoDialogo(const std::function<void(Tfrm4113700_03 *)> &usuario)
    {
        bool executou = false;
        When(QStringLiteral("cancellation dialog active"),
             [] { return ActiveModal<Tfrm4113700_03>() && QApplication::activeWindow() == frm4113700_03; },
             [&] {
                 executou = true;
                 usuario(frm4113700_03.data());
                 // Whatever the step left open is closed as the cancel button does.
                 if (frm4113700_03 && frm4113700_03->IsModal())
                     QTest::mouseClick(frm4113700_03->sbtCancel, Qt::LeftButton);
             });
        Cria4113700_03();
        // The released dialog goes once control is back in the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        return executou;
    }

    // Picks reason `indice` with the keyboard in the closed drop-down list.
    static void EscolheMotivo(Tfrm4113700_03 *dlg, int indice)
    {
        for (int i = 0; i <= indice; ++i)
            QTest::keyClick(dlg->cbbCodCancela, Qt::Key_Down);
    }

    // Ctrl+Enter typed into the dialog once it is the active window again.
    static void CtrlEnter(Tfrm4113700_03 *dlg)
    {
        EXPECT_TRUE(QTest::qWaitForWindowActive(dlg));
        QWidget *focus = dlg->focusWidget();
        QTest::keyClick(focus ? focus : dlg, Qt::Key_Return, Qt::ControlModifier);
    }

    static QString Campo(Tfrm4113700_01 *tela, const char *nome)
    {
        return tela->cdsNotaFiscal->FieldByName(QLatin1String(nome))->AsString();
    }
};

// ---- Against the real server --------------------------------------------------------

// What the municipality needs beyond the screen's fixture to accept the RPS of entry 1:
// the provider in its register and the service rendered. Done once per test program.
void PreparaMunicipio()
{
    static bool pronto = false;
    if (pronto)
        return;
    nfse::db::TDatabaseSettings settings;
    settings.Database = Environment::Get().DatabasePath();
    settings.User = QStringLiteral("SYSDBA");
    {
        QSqlDatabase db = nfse::db::OpenDatabase(settings, QStringLiteral("operations-fixture"));
        QSqlQuery query(db);
        for (const char *sql : {
                 "INSERT INTO GWPRESTADOR (CDINSCMUNI, NRCNPJ, NMRAZSOC, IDSITUACAO) "
                 "VALUES ('1020304', '12345678000195', 'Serviços Técnicos Paranaense Ltda', 'A')",
                 "UPDATE NOTAFISCAL SET CDITEMSERV = '1.05', DSDISCRIMSERV = 'Manutenção de sistemas', "
                 "PCALIQISS = 2 WHERE NRLANCTONF = '0000000001'"}) {
            ASSERT_TRUE(query.exec(QString::fromUtf8(sql))) << query.lastError().text().toStdString();
        }
    }
    nfse::db::CloseDatabase(QStringLiteral("operations-fixture"));
    pronto = true;
}

// Has the real server transmit the pending invoice of entry `lancamento` (ticked, as
// the screen's transmission sends it) and reloads the list on it.
void Transmite(Tfrm4113700_01 *tela, const QString &lancamento)
{
    ASSERT_TRUE(tela->cdsNotaFiscal->Locate(QStringLiteral("NRLANCTONF"), Variant(lancamento)));
    tela->cdsNotaFiscal->Edit();
    tela->cdsNotaFiscal->FieldByName(QStringLiteral("IDCHECK"))->SetAsString(QStringLiteral("S"));
    tela->cdsNotaFiscal->Post();
    ASSERT_EQ(tela->cdsNotaFiscal->FieldByName(QStringLiteral("IDCHECK"))->AsString(), QStringLiteral("S"));
    const Variant resposta = CheckResultServ(
        tela->net4113700->AppServer().Call(QString::fromLatin1(AppServer::Method::Transmissao),
                                           {tela->cdsNotaFiscal->Data(), Variant(Operador())}),
        false, 0);
    ASSERT_TRUE(resposta.isArray());
    ASSERT_EQ(resposta[0].toString(), QStringLiteral("S")) << resposta[1].toString().toStdString();
    TClientDataSet erros;
    erros.SetData(resposta[2]);
    QStringList textos;
    for (erros.First(); !erros.Eof(); erros.Next())
        textos << erros.FieldByName(QStringLiteral("DSERRO"))->AsString();
    QTest::mouseClick(tela->sbtVerificar, Qt::LeftButton);
    ASSERT_TRUE(tela->cdsNotaFiscal->Locate(QStringLiteral("NRLANCTONF"), Variant(lancamento)));
    ASSERT_EQ(tela->cdsNotaFiscal->FieldByName(QStringLiteral("IDTRANSMISRPS"))->AsString(), QStringLiteral("4"))
        << textos.join('|').toStdString();
}

TEST_F(Cancelamento, CtrlEnterCancelsOnTheRealServerAndASecondCancellationIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(PreparaMunicipio());
    Tfrm4113700_01 *tela = AbreComLista();
    ASSERT_TRUE(tela);
    ASSERT_NO_FATAL_FAILURE(Transmite(tela, QStringLiteral("0000000001")));
    const QString nfse = Campo(tela, "NRNOTAFISCSE");
    ASSERT_FALSE(nfse.isEmpty());
    mensagens->messages.clear();

    ASSERT_TRUE(NoDialogo([&](Tfrm4113700_03 *dlg) {
        // The raw registration digits, not the grid's CNPJ mask.
        EXPECT_EQ(dlg->edtCliente->text(), QStringLiteral("11222333000181"));
        EXPECT_EQ(dlg->edtNmCliente->text(), QStringLiteral("Padaria São João Ltda"));
        EXPECT_EQ(dlg->depDtEmissao->GetDate(), QDate(2026, 12, 1));
        EXPECT_EQ(dlg->edtNumRps->text(), QStringLiteral("1"));
        EXPECT_EQ(dlg->edtNrNfse->text(), nfse);
        EXPECT_EQ(dlg->nedValor->text(), QStringLiteral("1.234,50"));
        EXPECT_EQ(dlg->edtSerie->text(), QStringLiteral("RPS"));
        EXPECT_EQ(dlg->cbbCodCancela->currentIndex(), -1);
        EXPECT_EQ(QApplication::focusWidget(), dlg->cbbCodCancela) << "display controls take no focus";
        EscolheMotivo(dlg, 1);
        ASSERT_EQ(dlg->cbbCodCancela->currentText(), Motivos[1]);
        CtrlEnter(dlg);
        EXPECT_FALSE(dlg->IsModal()) << mensagens.Textos().join('|').toStdString();
    }));
    ASSERT_EQ(mensagens->messages.size(), 1) << mensagens.Textos().join('|').toStdString();
    EXPECT_EQ(mensagens->messages[0].kind, MessageKind::Information);
    EXPECT_FALSE(mensagens->messages[0].text.isEmpty());
    EXPECT_FALSE(boIdCriado);
    EXPECT_FALSE(frm4113700_03);
    EXPECT_EQ(WaitAnimationDepth(), 0);
    EXPECT_TRUE(tela->cdsErrosNF->Active());
    EXPECT_TRUE(tela->cdsErrosNF->IsEmpty());

    // The server recorded it: the reloaded row is cancelled.
    QTest::mouseClick(tela->sbtVerificar, Qt::LeftButton);
    ASSERT_TRUE(tela->cdsNotaFiscal->Locate(QStringLiteral("NRLANCTONF"), Variant(QStringLiteral("0000000001"))));
    EXPECT_EQ(Campo(tela, "IDSTATUS"), QStringLiteral("E"));

    // The same invoice again: the server refuses, the dialog stays open, and it was
    // made anew (no reason chosen).
    mensagens->messages.clear();
    ASSERT_TRUE(NoDialogo([&](Tfrm4113700_03 *dlg) {
        EXPECT_EQ(dlg->cbbCodCancela->currentIndex(), -1);
        EscolheMotivo(dlg, 0);
        QTest::mouseClick(dlg->sbtConfirma, Qt::LeftButton);
        EXPECT_TRUE(dlg->IsModal());
        EXPECT_TRUE(boIdCriado);
        ASSERT_EQ(mensagens->messages.size(), 1);
        EXPECT_EQ(mensagens->messages[0].kind, MessageKind::Error);
        EXPECT_FALSE(mensagens->messages[0].text.isEmpty());
        EXPECT_EQ(WaitAnimationDepth(), 0);
    }));
    EXPECT_FALSE(boIdCriado);
}

// ---- Against the scripted server ----------------------------------------------------

Variant PacoteAceita()
{
    TClientDataSet cds;
    NotaFiscalRecordSets::DefineNotaFiscal(cds);
    cds.CreateDataSet();
    cds.Append();
    const QList<std::pair<const char *, const char *>> textos = {
        {"IDCHECK", "N"},           {"IDTRANSMISRPS", "4"},       {"IDSTATUS", "N"},
        {"CDFILIAL", "0002"},       {"NRLANCTONF", "0000000077"}, {"NRNOTAFISCSE", "345"},
        {"IDTPIJURNF", "F"},        {"NRINSJURNF", "12345678909"}, {"NMRAZSOCCLIE", "Maria Aparecida"},
        {"NRRPS", "88"},            {"CDSERIE", "1"},             {"CDSERIERPSSERIE", "S9"},
        {"CDSERIERPSNOTA", "R1"},   {"CDEMPRESA", "01"}};
    for (const auto &[campo, valor] : textos)
        cds.FieldByName(QLatin1String(campo))->SetAsString(QString::fromUtf8(valor));
    cds.FieldByName(QStringLiteral("DTEMISSAO"))->SetAsDateTime(QDateTime(QDate(2026, 11, 30), QTime(9, 0)));
    cds.FieldByName(QStringLiteral("VRNOTAFISC"))->SetAsFloat(1234567.8);
    cds.Post();
    return cds.Data();
}

// An errors packet with the rows given as (branch, entry, description), in that order.
Variant PacoteErros(const QList<QStringList> &linhas)
{
    TClientDataSet cds;
    NotaFiscalRecordSets::DefineErrosNF(cds);
    cds.CreateDataSet();
    for (const QStringList &linha : linhas) {
        cds.Append();
        cds.FieldByName(QStringLiteral("CDFILIAL"))->SetAsString(linha[0]);
        cds.FieldByName(QStringLiteral("NRLANCTONF"))->SetAsString(linha[1]);
        cds.FieldByName(QStringLiteral("CDERRO"))->SetAsString(QStringLiteral("E") + linha[1].right(2));
        cds.FieldByName(QStringLiteral("DSERRO"))->SetAsString(linha[2]);
        cds.Post();
    }
    return cds.Data();
}

Variant Resposta(const QString &flag, const QString &mensagem, const Variant &erros)
{
    return Variant::array({Variant(flag), Variant(mensagem), erros});
}

class CancelamentoScripted : public Cancelamento {
protected:
    void SetUp() override
    {
        Cancelamento::SetUp();
        ASSERT_TRUE(server.Listen());
        Environment::UseServerAt(server.Port());
        server.Script(QString::fromLatin1(AppServer::Method::GetNotaFiscal),
                      ScriptedServer::Reply::Payload(PacoteAceita()));
    }
    void Responde(const ScriptedServer::Reply &reply)
    {
        server.Script(QString::fromLatin1(AppServer::Method::Cancelamento), reply);
    }
    QList<VariantArray> Cancelamentos() const
    {
        QList<VariantArray> calls;
        for (const Rpc::Request &call : server.calls)
            if (call.method == QLatin1String(AppServer::Method::Cancelamento))
                calls << call.args;
        return calls;
    }
    ScriptedServer server;
};

TEST_F(CancelamentoScripted, LayoutShowsTheCurrentRowReadOnly)
{
    Tfrm4113700_01 *tela = AbreComLista();
    ASSERT_TRUE(tela);
    ASSERT_TRUE(NoDialogo([&](Tfrm4113700_03 *dlg) {
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Cancelamento Nota Fiscal de Serviço Eletrônica (Londrina - PR)"));
        EXPECT_EQ(dlg->size(), QSize(579, 205));
        EXPECT_EQ(dlg->lblCodTela->text(), QStringLiteral("REC14002"));
        EXPECT_EQ(dlg->sbtConfirma->toolTip(), QStringLiteral("Confirmar Recebimento"));
        EXPECT_EQ(dlg->edtCliente->text(), QStringLiteral("12345678909"));
        EXPECT_EQ(dlg->edtNmCliente->text(), QStringLiteral("Maria Aparecida"));
        EXPECT_EQ(dlg->depDtEmissao->GetDate(), QDate(2026, 11, 30));
        EXPECT_EQ(dlg->edtNumRps->text(), QStringLiteral("88"));
        EXPECT_EQ(dlg->edtNrNfse->text(), QStringLiteral("345"));
        EXPECT_EQ(dlg->nedValor->text(), QStringLiteral("1.234.567,80"));
        EXPECT_EQ(dlg->edtSerie->text(), QStringLiteral("R1")) << "the invoice's RPS series, not the grid's";
        const QList<QWidget *> exibicao = {dlg->edtCliente, dlg->edtNmCliente, dlg->depDtEmissao, dlg->edtNumRps,
                                           dlg->edtNrNfse,  dlg->nedValor,     dlg->edtSerie};
        for (QWidget *w : exibicao) {
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
            EXPECT_EQ(w->palette().color(QPalette::Disabled, QPalette::Base), w->palette().color(QPalette::Button))
                << w->objectName().toStdString();
        }
        for (QLabel *l : {dlg->lblCliente, dlg->lblDocumento, dlg->lblNrRPS, dlg->lblNrNotaFiscSE, dlg->lblVrNota,
                          dlg->lblSerieRPS}) {
            EXPECT_FALSE(l->isEnabled()) << l->objectName().toStdString();
            EXPECT_TRUE(l->font().bold());
            EXPECT_EQ(l->width(), 121);
        }
        EXPECT_TRUE(dlg->lblCodCancela->isEnabled());
        EXPECT_EQ(dlg->lblCodCancela->text(), QStringLiteral("Cód. Cancelamento"));
        ASSERT_EQ(dlg->cbbCodCancela->count(), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(dlg->cbbCodCancela->itemText(i), Motivos[i]);
        EXPECT_FALSE(dlg->cbbCodCancela->isEditable());
        EXPECT_EQ(dlg->cbbCodCancela->width(), 215);
        EXPECT_EQ(dlg->cbbCodCancela->currentIndex(), -1);
        // The rows run from top to bottom in the order of the form.
        EXPECT_LT(dlg->edtCliente->y(), dlg->depDtEmissao->y());
        EXPECT_LT(dlg->edtSerie->y(), dlg->cbbCodCancela->y());
    }));
    EXPECT_TRUE(Cancelamentos().isEmpty());
}

TEST_F(CancelamentoScripted, EachReasonGoesAsItsFullTextAfterTheRowKeyAndNumber)
{
    Responde(ScriptedServer::Reply::Payload(Resposta("S", "NFS-e cancelada.", PacoteErros({}))));
    Tfrm4113700_01 *tela = AbreComLista();
    ASSERT_TRUE(tela);
    for (int motivo = 0; motivo < 3; ++motivo) {
        mensagens->messages.clear();
        ASSERT_TRUE(NoDialogo([&](Tfrm4113700_03 *dlg) {
            EscolheMotivo(dlg, motivo);
            CtrlEnter(dlg);
            EXPECT_FALSE(dlg->IsModal()) << "success without errors closes the dialog";
        }));
        EXPECT_EQ(mensagens.Textos(), QStringList{QStringLiteral("NFS-e cancelada.")});
        ASSERT_EQ(Cancelamentos().size(), motivo + 1);
        const VariantArray args = Cancelamentos().last();
        ASSERT_EQ(args.size(), 4u);
        EXPECT_EQ(args[0].toString(), QStringLiteral("0002"));
        EXPECT_EQ(args[1].toString(), QStringLiteral("0000000077"));
        EXPECT_EQ(args[2].toString(), QStringLiteral("345"));
        EXPECT_EQ(args[3].toString(), Motivos[motivo]);
    }
}

TEST_F(CancelamentoScripted, SuccessWithErrorsShowsThemByEntryNumberAndKeepsTheDialogOpen)
{
    Responde(ScriptedServer::Reply::Payload(
        Resposta("S", "Cancelamento processado com avisos.",
                 PacoteErros({{"0002", "0000000077", "Aviso da prefeitura"},
                              {"0001", "0000000009", "Primeiro pela ordem do lançamento"}}))));
    Tfrm4113700_01 *tela = AbreComLista();
    ASSERT_TRUE(tela);
    QPointer<Tfrm4113700_04> primeira;
    int janelas = 0;
    ASSERT_TRUE(NoDialogo([&](Tfrm4113700_03 *dlg) {
        EscolheMotivo(dlg, 2);
        When(QStringLiteral("errors window"), [] { return ActiveModal<Tfrm4113700_04>() != nullptr; }, [&] {
            Tfrm4113700_04 *janela = ActiveModal<Tfrm4113700_04>();
            ++janelas;
            primeira = janela;
            EXPECT_EQ(mensagens.Textos(), QStringList{QStringLiteral("Cancelamento processado com avisos.")})
                << "the information comes first";
            EXPECT_EQ(janela->windowTitle(),
                      QStringLiteral("Erros e Avisos da Nota Fiscal de Serviço Eletrônica (Londrina - PR)"));
            EXPECT_EQ(janela->size(), QSize(594, 245));
            EXPECT_FALSE(janela->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
            EXPECT_TRUE(janela->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
            TDBGrid *grid = janela->dbgErrosNF;
            ASSERT_EQ(grid->ColumnCount(), 3);
            const QStringList titulos = {"Filial", "Lançamento", "Descrição"};
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(grid->model()->headerData(c, Qt::Horizontal).toString(), titulos[c]);
            EXPECT_EQ(grid->ColumnAt(0)->Width(), 32);
            EXPECT_EQ(grid->ColumnAt(2)->Width(), 445);
            EXPECT_EQ(grid->palette().color(QPalette::Base), QApplication::palette().color(QPalette::ToolTipBase));
            ASSERT_EQ(grid->model()->rowCount(), 2);
            EXPECT_EQ(grid->CellText(0, 1), QStringLiteral("0000000009"));
            EXPECT_EQ(grid->CellText(0, 2), QStringLiteral("Primeiro pela ordem do lançamento"));
            EXPECT_EQ(grid->CellText(1, 0), QStringLiteral("0002"));
            EXPECT_EQ(grid->CellText(1, 1), QStringLiteral("0000000077"));
            // Its close box only hides it.
            janela->close();
        });
        QTest::mouseClick(dlg->sbtConfirma, Qt::LeftButton);
        EXPECT_EQ(janelas, 1);
        EXPECT_TRUE(dlg->IsModal()) << "the dialog stays open on the same row";
        EXPECT_EQ(dlg->edtNrNfse->text(), QStringLiteral("345"));
        ASSERT_TRUE(primeira);
        EXPECT_FALSE(primeira->isVisible());
        EXPECT_EQ(WaitAnimationDepth(), 0);

        // Confirming again sends the same values and shows a new window.
        When(QStringLiteral("second errors window"), [] { return ActiveModal<Tfrm4113700_04>() != nullptr; },
             [&] {
                 ++janelas;
                 EXPECT_NE(ActiveModal<Tfrm4113700_04>(), primeira.data());
                 ActiveModal<Tfrm4113700_04>()->close();
             });
        CtrlEnter(dlg);
        EXPECT_EQ(janelas, 2);
        EXPECT_TRUE(dlg->IsModal());
    }));
    ASSERT_EQ(Cancelamentos().size(), 2);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Cancelamentos()[1][i].toString(), Cancelamentos()[0][i].toString());
    EXPECT_EQ(Cancelamentos()[0][3].toString(), Motivos[2]);
    // Both windows stay, hidden, in the application's list until the module goes.
    int ocultas = 0;
    for (int i = 0; i < Application()->ComponentCount(); ++i)
        if (auto *janela = qobject_cast<Tfrm4113700_04 *>(Application()->Components(i)))
            ocultas += janela->isVisible() ? 0 : 1;
    EXPECT_EQ(ocultas, 2);
    EXPECT_EQ(frm4113700_04->Owner(), Application());
    EXPECT_EQ(tela->cdsErrosNF->RecordCount(), 2);
}

TEST_F(CancelamentoScripted, FailuresKeepTheDialogOpenAndTheErrorsList)
{
    Tfrm4113700_01 *tela = AbreComLista();
    ASSERT_TRUE(tela);
    // Errors of an earlier operation.
    tela->cdsErrosNF->CreateDataSet();
    tela->cdsErrosNF->SetData(PacoteErros({{"0001", "0000000001", "Anterior"}}));

    struct Caso {
        const char *nome;
        ScriptedServer::Reply reply;
        QString mensagem;
    };
    const QList<Caso> casos = {
        {"flag N", ScriptedServer::Reply::Payload(Resposta("N", "Nota já cancelada na prefeitura.", PacoteErros({}))),
         QStringLiteral("Nota já cancelada na prefeitura.")},
        {"server failure", ScriptedServer::Reply::Failure(QStringLiteral("Prefeitura indisponível.")),
         QStringLiteral("Prefeitura indisponível.")},
    };
    for (const Caso &caso : casos) {
        SCOPED_TRACE(caso.nome);
        Responde(caso.reply);
        mensagens->messages.clear();
        ASSERT_TRUE(NoDialogo([&](Tfrm4113700_03 *dlg) {
            EscolheMotivo(dlg, 0);
            CtrlEnter(dlg);
            EXPECT_TRUE(dlg->IsModal());
            EXPECT_EQ(dlg->cbbCodCancela->currentIndex(), 0) << "the choice stays";
            EXPECT_EQ(WaitAnimationDepth(), 0);
            ASSERT_EQ(mensagens->messages.size(), 1);
            EXPECT_EQ(mensagens->messages[0].kind, MessageKind::Error);
            EXPECT_EQ(mensagens->messages[0].text, caso.mensagem);
        }));
        EXPECT_FALSE(boIdCriado);
        ASSERT_EQ(tela->cdsErrosNF->RecordCount(), 1);
        EXPECT_EQ(tela->cdsErrosNF->FieldByName(QStringLiteral("DSERRO"))->AsString(), QStringLiteral("Anterior"));
    }
}

TEST_F(CancelamentoScripted, WithoutAReasonNothingIsSentAndCtrlEnterIsTheOnlyKey)
{
    Tfrm4113700_01 *tela = AbreComLista();
    ASSERT_TRUE(tela);
    ASSERT_TRUE(NoDialogo([&](Tfrm4113700_03 *dlg) {
        CtrlEnter(dlg);
        EXPECT_EQ(mensagens.Textos(), QStringList{QStringLiteral("Cód. Cancelamento deve ser informado.")});
        EXPECT_TRUE(dlg->IsModal());
        // Escape and a plain Enter do nothing here.
        QTest::keyClick(dlg->cbbCodCancela, Qt::Key_Escape);
        QTest::keyClick(dlg->cbbCodCancela, Qt::Key_Return);
        EXPECT_TRUE(dlg->IsModal());
        EXPECT_EQ(mensagens->messages.size(), 1);
    }));
    EXPECT_TRUE(Cancelamentos().isEmpty());
}

TEST_F(CancelamentoScripted, ReopeningAfterAChoiceShowsNoReason)
{
    Tfrm4113700_01 *tela = AbreComLista();
    ASSERT_TRUE(tela);
    ASSERT_TRUE(NoDialogo([&](Tfrm4113700_03 *dlg) {
        EscolheMotivo(dlg, 1);
        ASSERT_EQ(dlg->cbbCodCancela->currentIndex(), 1);
    }));
    EXPECT_FALSE(boIdCriado);
    ASSERT_TRUE(NoDialogo([&](Tfrm4113700_03 *dlg) { EXPECT_EQ(dlg->cbbCodCancela->currentIndex(), -1); }));
    EXPECT_TRUE(Cancelamentos().isEmpty());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

} // namespace
