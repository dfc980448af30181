// The transmission screen DFS61000 driven as a user drives it, with real keys and
// clicks under Qt's offscreen platform: the company proposed, checked and demanded,
// the filter opened on leaving the company panel, the enabling of every command in
// every state of the list, the list loaded from the real nfse-appserver on the
// embedded database (and from the scripted server for failures and odd rows), the
// grid's columns and tick pictures, ticking and tick-all, and the e-mail dispatch.
#include "tests/support/ScreenEnvironment.h"
#include "tests/support/ScreenTestSupport.h"
#include "tests/appserver/ScriptedServer.h"

#include "contracts/AppServer.h"
#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/data/DataSource.h"
#include "platform/framework/core/session/Session.h"
#include "platform/framework/gui/components/TMaskEdit.h"
#include "platform/framework/gui/data/DBEdit.h"
#include "platform/framework/gui/data/DBGrid.h"
#include "platform/framework/gui/data/DBText.h"
#include "platform/framework/gui/forms/TApplication.h"
#include "platform/framework/gui/routines/WaitAnimation.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenu>
#include <QTest>
#include <QToolButton>

using namespace screens;

namespace {

// Rows of the fixture as the list orders them (index IndexReOrder: invoices without
// an NFS-e number first, then "10" before "9" as text).
enum Linha { Pendente1 = 0, Rejeitada = 1, Transmitida = 2, Pendente6 = 3, Aceita10 = 4, Aceita9A = 5 };

// Base for the tests that open the screen with a company and filter criteria of their own. Each
// test opens its screen itself, after preparing the session and the filter, so the helpers receive
// it as a parameter instead of keeping it here. A derived fixture replaces the real server with
// the scripted one.
class TransmissionScreen : public NaTela {
protected:
    // Gives the text as the grid displays it, after formatting and translation of codes, whereas
    // Tick below reads the value stored in the data set.
    static QString Celula(Tfrm4113700_01 *tela, int row, int column)
    {
        return tela->dbgPadrao->CellText(row, column);
    }

    static QString Tick(Tfrm4113700_01 *tela, int row)
    {
        TClientDataSet *cds = tela->cdsNotaFiscal;
        // While this object lives the fields answer for row `row`, counted from 0. The current
        // record stays where it was, so ticks can be read before RecNo is checked.
        TDataSet::DisplayRecordScope scope(cds, row);
        return cds->FieldByName(QStringLiteral("IDCHECK"))->AsString();
    }
};

// ---- Company ---------------------------------------------------------------------

TEST_F(TransmissionScreen, ParameterOneIsShownAsZeroOneWithTheCompanyName)
{
    Tfrm4113700_01 *tela = AbreTela(Variant::array({Variant(QStringLiteral("1"))}));
    ASSERT_TRUE(tela);
    EXPECT_EQ(tela->medCdEmpresa->Text(), QStringLiteral("01"));
    EXPECT_EQ(tela->edtNmEmpresa->text(), QStringLiteral("Serviços Técnicos Paranaense Ltda"));
    EXPECT_EQ(QApplication::focusWidget(), tela->medCdEmpresa);
    EXPECT_TRUE(mensagens->messages.isEmpty());
    EXPECT_EQ(tela->windowTitle(), QStringLiteral("Transmissão Nota Fiscal de Serviço Eletrônica (Londrina - PR)"));
    EXPECT_EQ(tela->lblCodTela->text(), QStringLiteral("DFS61000"));
    // The size is compared exactly, so any change in the form's layout dimensions has to be made
    // here too.
    EXPECT_EQ(tela->size(), QSize(1084, 382));
}

TEST_F(TransmissionScreen, NoCompanyAnywhereIsDemandedOnlyWhenLeavingThePanel)
{
    // The session's company must be emptied before the screen opens, or it would be proposed in
    // place of the missing parameter.
    HostSession().SetCompany(QString());
    Tfrm4113700_01 *tela = AbreTela(Variant());
    ASSERT_TRUE(tela);
    EXPECT_TRUE(tela->medCdEmpresa->Text().isEmpty());
    // The demand must wait until the user leaves the field; a message during the opening would
    // already be a failure.
    EXPECT_TRUE(mensagens->messages.isEmpty()) << mensagens.Textos().join('|').toStdString();

    QTest::keyClick(tela->medCdEmpresa, Qt::Key_Tab);
    EXPECT_EQ(mensagens.Textos(), QStringList{QStringLiteral("Empresa deve ser informada.")});
    EXPECT_EQ(mensagens->messages.value(0).kind, MessageKind::Error);
    EXPECT_EQ(QApplication::focusWidget(), tela->medCdEmpresa);
    // A missing company stops the sequence before the filter dialog, so the test's filter counts
    // no opening.
    EXPECT_EQ(filtro.aberturas, 0);
}

TEST_F(TransmissionScreen, HostCompanyIsProposedWithoutParameter)
{
    HostSession().SetCompany(QStringLiteral("02"));
    // With a null parameter the screen falls back on the session's company, set just above to one
    // other than the usual "01" so that the source of the value is certain.
    Tfrm4113700_01 *tela = AbreTela(Variant::null());
    ASSERT_TRUE(tela);
    EXPECT_EQ(tela->medCdEmpresa->Text(), QStringLiteral("02"));
    EXPECT_EQ(tela->edtNmEmpresa->text(), QStringLiteral("Araucária Consultoria e Gestão S.A."));
}

TEST_F(TransmissionScreen, UnknownCompanyIsReportedOnceAndTheFilterDoesNotOpen)
{
    Tfrm4113700_01 *tela = AbreTela(Variant::array({Variant(QStringLiteral("01"))}));
    ASSERT_TRUE(tela);
    // The whole text is selected so that the digits typed replace the proposed "01" instead of
    // being added to it.
    tela->medCdEmpresa->selectAll();
    QTest::keyClicks(tela->medCdEmpresa, QStringLiteral("77"));
    EXPECT_TRUE(tela->edtNmEmpresa->text().isEmpty()) << "typing clears the name";
    QTest::keyClick(tela->medCdEmpresa, Qt::Key_Tab);

    // The list must hold exactly one entry: sending the focus back to the field must not check the
    // company a second time and report it again.
    EXPECT_EQ(mensagens.Textos(), QStringList{QStringLiteral("Empresa não cadastrada.")});
    EXPECT_EQ(QApplication::focusWidget(), tela->medCdEmpresa);
    EXPECT_TRUE(tela->edtNmEmpresa->text().isEmpty());
    EXPECT_EQ(filtro.aberturas, 0);
    EXPECT_FALSE(tela->cdsNotaFiscal->Active());
}

TEST_F(TransmissionScreen, CancelledFilterKeepsTheFocusInThePanelAndTheListClosed)
{
    // Makes the test's filter answer as if the user had cancelled it. It is set before the field
    // is left, because the filter is opened by that move.
    filtro.confirmar = false;
    Tfrm4113700_01 *tela = AbreTela(Variant::array({Variant(QStringLiteral("01"))}));
    ASSERT_TRUE(tela);
    QTest::keyClick(tela->medCdEmpresa, Qt::Key_Tab);
    // Shows that the dialog was really reached, so the closed list below is due to the
    // cancellation and not to an earlier stop.
    EXPECT_EQ(filtro.aberturas, 1);
    EXPECT_TRUE(mensagens->messages.isEmpty()) << mensagens.Textos().join('|').toStdString();
    EXPECT_EQ(QApplication::focusWidget(), tela->medCdEmpresa);
    EXPECT_FALSE(tela->cdsNotaFiscal->Active());
    EXPECT_FALSE(tela->sbtTransNFSe->isEnabled());
}

TEST_F(TransmissionScreen, FilterCommandDemandsTheCompanyAndIgnoresTheAnswer)
{
    HostSession().SetCompany(QString());
    Tfrm4113700_01 *tela = AbreTela(Variant());
    ASSERT_TRUE(tela);
    // The company is demanded by the button as well, without the focus having to leave the panel.
    QTest::mouseClick(tela->sbtFiltro, Qt::LeftButton);
    EXPECT_EQ(mensagens.Textos(), QStringList{QStringLiteral("Empresa deve ser informada.")});
    EXPECT_EQ(filtro.aberturas, 0);

    mensagens->messages.clear();
    // A single digit is typed and the short cut follows while the focus is still in the field. The
    // text must nevertheless become "02", so the command completes and checks the company before
    // it opens the filter.
    QTest::keyClicks(tela->medCdEmpresa, QStringLiteral("2"));
    QTest::keyClick(tela, Qt::Key_L, Qt::ControlModifier); // mnuFiltro
    EXPECT_TRUE(mensagens->messages.isEmpty()) << mensagens.Textos().join('|').toStdString();
    EXPECT_EQ(filtro.aberturas, 1);
    EXPECT_EQ(tela->medCdEmpresa->Text(), QStringLiteral("02"));
}

// ---- Loading, enabling and the displays ------------------------------------------

TEST_F(TransmissionScreen, LeavingThePanelLoadsTheListFromTheServerInIndexOrder)
{
    Tfrm4113700_01 *tela = AbreComLista();
    ASSERT_TRUE(tela);
    ASSERT_TRUE(mensagens->messages.isEmpty()) << mensagens.Textos().join('|').toStdString();
    // Exactly one confirmation: leaving the panel must load the list once, not once for each focus
    // event on the way.
    ASSERT_EQ(filtro.confirmacoes, 1);
    ASSERT_TRUE(tela->cdsNotaFiscal->Active());
    ASSERT_EQ(tela->cdsNotaFiscal->RecordCount(), 6);
    EXPECT_EQ(tela->cdsNotaFiscal->State(), TDataSetState::dsBrowse);
    // RecNo counts from 1 while the grid's rows count from 0, so this is row 0.
    EXPECT_EQ(tela->cdsNotaFiscal->RecNo(), 1);
    EXPECT_EQ(WaitAnimationDepth(), 0);

    // Expected texts by grid row for columns 4, 9 and 12. The number is ordered as text, which
    // places "10" before "9", and the four rows without a number come first.
    const QStringList nfse = {"", "", "", "", "10", "9"};
    const QStringList transmissao = {"Pendente", "Rejeitada", "Transmitida", "Pendente", "Aceita", "Aceita"};
    const QStringList email = {"", "", "", "", "Pendente", "Enviado"};
    for (int row = 0; row < 6; ++row) {
        EXPECT_EQ(Celula(tela, row, 4), nfse[row]) << row;
        EXPECT_EQ(Celula(tela, row, 9), transmissao[row]) << row;
        EXPECT_EQ(Celula(tela, row, 12), email[row]) << row;
        // The real server delivers every row unticked, so ticks exist only on the screen until a
        // batch is sent.
        EXPECT_EQ(Tick(tela, row), QStringLiteral("N")) << row;
    }
    // The same column formats by length: 14 digits get the mask of a company's number, 11 digits,
    // in the next check, that of a person's.
    EXPECT_EQ(Celula(tela, Pendente1, 2), QStringLiteral("11.222.333/0001-81"));
    EXPECT_EQ(Celula(tela, Rejeitada, 2), QStringLiteral("123.456.789-09"));
    // The value has to follow Brazilian usage, point for thousands and comma for decimals,
    // whatever the locale of the machine running the test.
    EXPECT_EQ(Celula(tela, Pendente1, 8), QStringLiteral("1.234,50"));
    EXPECT_EQ(Celula(tela, Pendente1, 5), QStringLiteral("01/12/2026"));
}

TEST_F(TransmissionScreen, GridHasTheThirteenColumnsWithTitlesAndWidths)
{
    Tfrm4113700_01 *tela = AbreComLista();
    ASSERT_TRUE(tela);
    struct Coluna {
        const char *field;
        const char *title;
        int width;
    };
    // The position in this table is the column's index in the grid. Other tests address columns by
    // these numbers, for example 0 for the tick, 4 for the NFS-e number and 9 for the transmission
    // status, so moving a column breaks them as well.
    const Coluna colunas[] = {
        {"IDCHECK", "4", 22},          {"CDFILIEMIT", "Filial", 46},        {"NRINSJURNF", "Inscrição", 117},
        {"NMRAZSOCCLIE", "Razão Social", 186}, {"NRNOTAFISCSE", "Nº NFS-e", 100}, {"DTENTRSAID", "Data Saída", 71},
        {"DTEMISSAO", "Data Emissão", 71},     {"CDSERIE", "Série", 47},           {"VRNOTAFISC", "Valor Nota", 78},
        {"IDTRANSMISRPS", "Transmissão", 66}, {"CDSERIERPSSERIE", "Série RPS", 55}, {"NRRPS", "Nº RPS", 97},
        {"IDEMAILNFE", "E-mail", 58},
    };
    TDBGrid *grid = tela->dbgPadrao;
    // Fatal, because the loop goes through the table by index and needs all thirteen columns to
    // exist.
    ASSERT_EQ(grid->ColumnCount(), 13);
    for (int i = 0; i < 13; ++i) {
        TColumn *column = grid->ColumnAt(i);
        EXPECT_EQ(column->FieldName(), QString::fromLatin1(colunas[i].field));
        EXPECT_EQ(column->TitleCaption(), QString::fromUtf8(colunas[i].title)) << i;
        EXPECT_EQ(column->Width(), colunas[i].width) << i;
        // The width is checked twice, in the column object and in the header on screen, since a
        // value stored but never applied would satisfy the first check alone.
        EXPECT_EQ(grid->horizontalHeader()->sectionSize(i), colunas[i].width) << i;
        EXPECT_FALSE(grid->isColumnHidden(i)) << i;
    }
    // Only the horizontal part is compared; the mask leaves out the vertical alignment bits.
    EXPECT_EQ(grid->ColumnAt(0)->Title().Alignment & Qt::AlignHCenter, Qt::AlignHCenter);
}

TEST_F(TransmissionScreen, PanelAndNavigatorShowTheCurrentRow)
{
    Tfrm4113700_01 *tela = AbreComLista();
    ASSERT_TRUE(tela);
    EXPECT_TRUE(tela->dbeAcesso->text().isEmpty());
    EXPECT_TRUE(tela->dbeAcesso->isReadOnly());
    EXPECT_FALSE(tela->dbtNome->text().isEmpty()) << "the server composes DTNOTARPS";
    // Kept as a copy so that the last check can show that the text changed with the row. Comparing
    // it with the field alone would not notice a display and a field that both stayed behind.
    const QString first = tela->dbtNome->text();

    // A plain cell click must make the row current and, through it, update the controls outside
    // the grid.
    Clica(tela->dbgPadrao, Aceita10, 1);
    EXPECT_EQ(tela->dbeAcesso->text(), QStringLiteral("AB12CD34"));
    EXPECT_EQ(tela->dbtNome->text(), tela->cdsNotaFiscal->FieldByName(QStringLiteral("DTNOTARPS"))->AsString());
    EXPECT_NE(tela->dbtNome->text(), first);
}

// Which commands are on: transmission, cancellation, e-mail menu, e-mail of the
// selected NFS-e, refresh. The first three base pairs are always off, the filter
// always on; every pair follows its button.
struct Comandos {
    // The order of these members is the order of the values in every braced list below: {true,
    // false, true, false, true} reads as transmission on, cancellation off, menu on, selected
    // e-mail off, refresh on.
    bool trans, canc, envia, selec, verificar;
};

// Checks all the commands at once, so a state cannot be right for the command under test and wrong
// for another. Each button is compared along with its menu action, since a user can reach either.
// `where` names the state in the failure output, because the same lines run for many states.
void ConfereComandos(Tfrm4113700_01 *tela, const Comandos &c, const char *where)
{
    SCOPED_TRACE(where);
    EXPECT_EQ(tela->sbtTransNFSe->isEnabled(), c.trans);
    EXPECT_EQ(tela->mnuTransNFSe->isEnabled(), c.trans);
    EXPECT_EQ(tela->sbtCancTransmissao->isEnabled(), c.canc);
    EXPECT_EQ(tela->mnuCancTransmissao->isEnabled(), c.canc);
    EXPECT_EQ(tela->mnuEnviaEmail->menuAction()->isEnabled(), c.envia);
    EXPECT_EQ(tela->sbtEnviaEmail->isEnabled(), c.envia);
    EXPECT_EQ(tela->mnuEmailSelecPrinc->isEnabled(), c.selec);
    EXPECT_EQ(tela->mnuEmailSelec->isEnabled(), c.selec);
    EXPECT_EQ(tela->sbtVerificar->isEnabled(), c.verificar);
    EXPECT_EQ(tela->mnuVerificar->isEnabled(), c.verificar);
    // This base pair follows the refresh, unlike the other three, which stay off.
    EXPECT_EQ(tela->sbtPadrao4->isEnabled(), c.verificar);
    EXPECT_EQ(tela->mnuPadrao4->isEnabled(), c.verificar);
    for (QToolButton *never : {tela->sbtPadrao1, tela->sbtPadrao2, tela->sbtPadrao3})
        EXPECT_FALSE(never->isEnabled()) << never->objectName().toStdString();
    for (QAction *never : {tela->mnuPadrao1, tela->mnuPadrao2, tela->mnuPadrao3})
        EXPECT_FALSE(never->isEnabled()) << never->objectName().toStdString();
    EXPECT_TRUE(tela->sbtFiltro->isEnabled());
    EXPECT_TRUE(tela->mnuFiltro->isEnabled());
    // The entry for all pending invoices stays enabled in itself even when the menu that leads to
    // it is disabled.
    EXPECT_TRUE(tela->mnuEmailTodasPrinc->isEnabled());
    EXPECT_TRUE(tela->mnuEmailTodas->isEnabled());
}

TEST_F(TransmissionScreen, CommandsFollowTheListInEveryStateAndAfterEveryMove)
{
    Tfrm4113700_01 *tela = AbreTela(Variant::array({Variant(QStringLiteral("01"))}));
    ASSERT_TRUE(tela);
    ConfereComandos(tela, {false, false, false, false, false}, "closed at creation");

    QTest::keyClick(tela->medCdEmpresa, Qt::Key_Tab);
    ASSERT_EQ(tela->cdsNotaFiscal->RecordCount(), 6);
    // On a pending row transmission is on although nothing is ticked: it depends on the list
    // having rows, and the ticks are examined only when the command runs.
    ConfereComandos(tela, {true, false, true, false, true}, "pending row");

    TDBGrid *grid = tela->dbgPadrao;
    grid->setFocus();
    // Four Down keys lead from row 0 to row 4, hence RecNo 5 below. Keys are used so that the
    // commands are seen to follow the moves and not only the loading.
    for (int i = 0; i < Aceita10; ++i)
        QTest::keyClick(grid, Qt::Key_Down);
    ASSERT_EQ(tela->cdsNotaFiscal->RecNo(), Aceita10 + 1);
    ConfereComandos(tela, {true, true, true, true, true}, "accepted row, IDSTATUS N");

    QTest::keyClick(grid, Qt::Key_Down);
    // This row is accepted too, but its IDSTATUS turns the cancellation off while the e-mail of
    // the selected invoice stays on.
    ConfereComandos(tela, {true, false, true, true, true}, "accepted row, IDSTATUS A");

    // Being in edit state is enough to turn everything off, without any change of value or row.
    tela->cdsNotaFiscal->Edit();
    ConfereComandos(tela, {false, false, false, false, false}, "being edited");
    tela->cdsNotaFiscal->Cancel();
    ConfereComandos(tela, {true, false, true, true, true}, "browsed again");

    QTest::keyClick(grid, Qt::Key_Up);
    QTest::keyClick(grid, Qt::Key_Up);
    ConfereComandos(tela, {true, false, true, false, true}, "transmitted row");

    // Back into the company panel: the list closes.
    QTest::mouseClick(tela->medCdEmpresa, Qt::LeftButton);
    // Checked first so that the closed list can be attributed to the focus having entered the
    // panel.
    EXPECT_EQ(QApplication::focusWidget(), tela->medCdEmpresa);
    EXPECT_FALSE(tela->cdsNotaFiscal->Active());
    EXPECT_EQ(grid->model()->rowCount(), 0);
    ConfereComandos(tela, {false, false, false, false, false}, "closed by entering the panel");
}

TEST_F(TransmissionScreen, CriteriaThatMatchNothingGiveAnOpenEmptyList)
{
    // The range is set before the screen opens because the first load already uses it; none of the
    // fixture's invoices falls inside.
    filtro.editados.saidIni = QDate(2025, 1, 1);
    filtro.editados.saidFim = QDate(2025, 1, 31);
    Tfrm4113700_01 *tela = AbreComLista();
    ASSERT_TRUE(tela);
    ASSERT_TRUE(mensagens->messages.isEmpty()) << mensagens.Textos().join('|').toStdString();
    // An open list without rows is a state of its own: the commands must be off as with a closed
    // list, though the data set is active.
    EXPECT_TRUE(tela->cdsNotaFiscal->Active());
    EXPECT_TRUE(tela->cdsNotaFiscal->IsEmpty());
    ConfereComandos(tela, {false, false, false, false, false}, "open and empty");

    // Nothing to tick or draw: title click, double-click and Space do nothing.
    ClicaTitulo(tela->dbgPadrao, 0);
    // The flag must not turn when there was nothing to tick, or the first click on the next list
    // would untick instead of tick.
    EXPECT_FALSE(tela->boMarcaTodas);
}

TEST_F(TransmissionScreen, EmailButtonOpensItsMenuAndTheRightButtonDoesNot)
{
    Tfrm4113700_01 *tela = AbreComLista();
    ASSERT_TRUE(tela);
    // Clicked on an ordinary grid cell, where a context menu would appear if the grid had been
    // given one.
    QTest::mouseClick(tela->dbgPadrao->viewport(), Qt::RightButton, Qt::NoModifier,
                      CentroDaCelula(tela->dbgPadrao, 0, 3));
    EXPECT_FALSE(tela->pmnEmail->isVisible());

    QTest::mouseClick(tela->sbtEnviaEmail, Qt::LeftButton);
    EXPECT_TRUE(tela->pmnEmail->isVisible());
    const QList<QAction *> items = tela->pmnEmail->actions();
    // Fatal because both items are read by index; their order is also what the tests that pick an
    // item by position rely on.
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), QStringLiteral("Enviar E-mail da NF Selecionada"));
    EXPECT_EQ(items[1]->text(), QStringLiteral("Enviar E-mail Pendente das NF's Aceitas"));
    // The pop-up is closed by hand, since an open one would go on taking the keyboard and mouse
    // input.
    tela->pmnEmail->hide();
}

// ---- The twelve criteria and failures, against the scripted server ---------------

class TransmissionScreenScripted : public TransmissionScreen {
protected:
    // Runs the common preparation first and then redirects the environment to the scripted server,
    // whose port is known only after Listen(). No screen is opened here, so a test can still
    // change the criteria or the reply before the first load.
    void SetUp() override
    {
        TransmissionScreen::SetUp();
        ASSERT_TRUE(server.Listen());
        Environment::UseServerAt(server.Port());
        server.Script(QString::fromLatin1(AppServer::Method::GetNotaFiscal),
                      ScriptedServer::Reply::Payload(PacoteNotas({
                          {{"IDCHECK", "N"}, {"IDTRANSMISRPS", "1"}, {"NRLANCTONF", "1"}, {"NRNOTAFISCSE", "1"}},
                          {{"IDCHECK", "X"}, {"IDTRANSMISRPS", "3"}, {"NRLANCTONF", "2"}, {"NRNOTAFISCSE", "2"}},
                          {{"IDCHECK", "S"}, {"IDTRANSMISRPS", "2"}, {"NRLANCTONF", "3"}, {"NRNOTAFISCSE", "3"}},
                          {{"IDCHECK", "S"}, {"IDTRANSMISRPS", "4"}, {"NRLANCTONF", "4"}, {"NRNOTAFISCSE", "4"}},
                          {{"IDCHECK", "N"}, {"IDTRANSMISRPS", "1"}, {"NRLANCTONF", "5"}, {"NRNOTAFISCSE", "5"}},
                      })));
    }
    // Returns the list requests in order of arrival, so index 0 is the first load and index 1 the
    // first refresh. Each request keeps its arguments for comparison.
    QList<Rpc::Request> Listas() const
    {
        QList<Rpc::Request> lists;
        for (const Rpc::Request &call : server.calls)
            if (call.method == QLatin1String(AppServer::Method::GetNotaFiscal))
                lists << call;
        return lists;
    }
    // Belongs to the fixture, so each test begins with no calls recorded and with the reply given
    // in SetUp.
    ScriptedServer server;
};

TEST_F(TransmissionScreenScripted, TheTwelveCriteriaGoInOrderAndTheRefreshRepeatsThem)
{
    // The criteria are edited before the list is opened, some empty and some with unusual
    // characters, to see them sent exactly as they are.
    filtro.editados.filial = QString();
    filtro.editados.tipoOper = QStringLiteral("'01','02'");
    filtro.editados.cliente = QStringLiteral("11222333000181");
    filtro.editados.operacao = QStringLiteral("E");
    filtro.editados.situacao = QStringLiteral("_4");
    Tfrm4113700_01 *tela = AbreComLista();
    ASSERT_TRUE(tela);
    ASSERT_EQ(Listas().size(), 1);
    // A copy, because the refresh further down is compared with these arguments after more calls
    // have been recorded.
    const VariantArray args = Listas()[0].args;
    ASSERT_EQ(args.size(), 12u);
    // The first eight criteria are text and are compared by position. An empty criterion is still
    // sent in its place; leaving it out would shift those after it.
    const QStringList texts = {"", "'01','02'", "01", "9012345601", "1020304", "1", "", "11222333000181"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(args[i].toString(), texts[i]) << "criterion " << i + 1;
    // Criteria 9 and 10 are dates and are compared as such, without depending on how a date is
    // written as text.
    EXPECT_EQ(args[8].toDateTime().date(), QDate(2026, 12, 1));
    EXPECT_EQ(args[9].toDateTime().date(), QDate(2026, 12, 31));
    EXPECT_EQ(args[10].toString(), QStringLiteral("E"));
    EXPECT_EQ(args[11].toString(), QStringLiteral("_4"));
    EXPECT_EQ(Listas()[0].server, QString::fromLatin1(AppServer::ServerName));
    EXPECT_EQ(tela->sSituacao, QStringLiteral("_4"));

    // The refresh runs the restore, then the confirmation, without showing anything.
    QTest::mouseClick(tela->sbtVerificar, Qt::LeftButton);
    // One restore and a second confirmation, while the openings stay at one: the refresh reuses
    // the filter without showing its dialog.
    EXPECT_EQ(filtro.restauracoes, 1);
    EXPECT_EQ(filtro.confirmacoes, 2);
    EXPECT_EQ(filtro.aberturas, 1);
    ASSERT_EQ(Listas().size(), 2);
    // Any criterion lost or altered by the restore would appear here as a difference from the
    // first request.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(Listas()[1].args[i].toString(), args[i].toString()) << "criterion " << i + 1;
}

TEST_F(TransmissionScreenScripted, ServerFailureOnRefreshKeepsTheRowsAndClosesTheAnimation)
{
    Tfrm4113700_01 *tela = AbreComLista();
    ASSERT_TRUE(tela);
    ASSERT_EQ(tela->cdsNotaFiscal->RecordCount(), 5);
    // The tick serves as a marker. The server sends row 0 with "N", so an "S" found after the
    // failure can only belong to the rows loaded earlier.
    DuploClique(tela->dbgPadrao, 0, 0);
    ASSERT_EQ(Tick(tela, 0), QStringLiteral("S"));

    server.Script(QString::fromLatin1(AppServer::Method::GetNotaFiscal),
                  ScriptedServer::Reply::Failure(QStringLiteral("Falha ao consultar as notas fiscais.")));
    QTest::mouseClick(tela->sbtVerificar, Qt::LeftButton);
    EXPECT_EQ(mensagens.Textos(), QStringList{QStringLiteral("Falha ao consultar as notas fiscais.")});
    EXPECT_EQ(tela->cdsNotaFiscal->RecordCount(), 5);
    EXPECT_EQ(Tick(tela, 0), QStringLiteral("S")) << "the rows are those loaded before";
    EXPECT_EQ(WaitAnimationDepth(), 0);
    // The list is still open with its rows, so the commands have to remain usable after the
    // failure.
    EXPECT_TRUE(tela->sbtTransNFSe->isEnabled());
}

TEST_F(TransmissionScreenScripted, PacketMissingAFieldIsReportedAndTheListKeepsItsRows)
{
    Tfrm4113700_01 *tela = AbreComLista();
    ASSERT_TRUE(tela);
    ASSERT_EQ(tela->cdsNotaFiscal->RecordCount(), 5);
    // Here the call succeeds but the packet lacks one field. The rows must be checked before they
    // replace the old ones, otherwise the grid would be left with an incomplete list.
    server.Script(QString::fromLatin1(AppServer::Method::GetNotaFiscal),
                  ScriptedServer::Reply::Payload(PacoteSemCampo(QStringLiteral("DTNOTARPS"))));
    QTest::mouseClick(tela->sbtVerificar, Qt::LeftButton);
    ASSERT_EQ(mensagens->messages.size(), 1);
    EXPECT_EQ(mensagens->messages[0].kind, MessageKind::Error);
    // Only the name of the missing field is required in the text, which is what tells the reader
    // where the packet is wrong.
    EXPECT_TRUE(mensagens->messages[0].text.contains(QStringLiteral("DTNOTARPS")))
        << mensagens->messages[0].text.toStdString();
    EXPECT_EQ(tela->cdsNotaFiscal->RecordCount(), 5);
    EXPECT_EQ(WaitAnimationDepth(), 0);
}

// ---- Ticking -----------------------------------------------------------------------

TEST_F(TransmissionScreenScripted, DoubleClickAndSpaceTickOnlyPendingAndRejectedRowsOnTheTickColumn)
{
    Tfrm4113700_01 *tela = AbreComLista();
    ASSERT_TRUE(tela);
    TDBGrid *grid = tela->dbgPadrao;

    // Rows: 0 "1" N, 1 "3" X, 2 "2" S, 3 "4" S, 4 "1" N.
    DuploClique(grid, 0, 0);
    EXPECT_EQ(Tick(tela, 0), QStringLiteral("S"));
    DuploClique(grid, 0, 0);
    EXPECT_EQ(Tick(tela, 0), QStringLiteral("N"));

    // Neither "S" nor "N": the first double-click gives "N", the second "S".
    DuploClique(grid, 1, 0);
    EXPECT_EQ(Tick(tela, 1), QStringLiteral("N"));
    DuploClique(grid, 1, 0);
    EXPECT_EQ(Tick(tela, 1), QStringLiteral("S"));

    // Transmitted and accepted rows do not change.
    DuploClique(grid, 2, 0);
    // Both rows already hold "S", so a toggle that ignored the status would turn them to "N" and
    // be noticed.
    DuploClique(grid, 3, 0);
    EXPECT_EQ(Tick(tela, 2), QStringLiteral("S"));
    EXPECT_EQ(Tick(tela, 3), QStringLiteral("S"));

    // Another column does not tick.
    DuploClique(grid, 4, 3);
    EXPECT_EQ(Tick(tela, 4), QStringLiteral("N"));

    // Space on the tick column, with or without shift.
    Clica(grid, 4, 0);
    // The click before only makes the tick column current and does not tick by itself; the key
    // then acts on the current row and column.
    QTest::keyClick(grid, Qt::Key_Space);
    EXPECT_EQ(Tick(tela, 4), QStringLiteral("S"));
    QTest::keyClick(grid, Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_EQ(Tick(tela, 4), QStringLiteral("N"));
    Clica(grid, 2, 0);
    QTest::keyClick(grid, Qt::Key_Space);
    EXPECT_EQ(Tick(tela, 2), QStringLiteral("S"));

    // A row left in edit state would turn off all the commands until it was posted.
    EXPECT_EQ(tela->cdsNotaFiscal->State(), TDataSetState::dsBrowse) << "each tick is posted at once";
    EXPECT_TRUE(mensagens->messages.isEmpty()) << mensagens.Textos().join('|').toStdString();
}

// Counts what the data-aware controls are told while the title click runs.
class Contador : public TDataLink {
public:
    // Counts the three kinds of notification together, as the test only asks how many times the
    // controls were disturbed, not by what.
    int changes = 0;
    void DataSetChanged() override { ++changes; }
    void RecordChanged(TField *) override { ++changes; }
    void DataSetScrolled() override { ++changes; }
};

TEST_F(TransmissionScreenScripted, TitleClickAlternatesTickAllAndUntickAllAcrossANewList)
{
    Tfrm4113700_01 *tela = AbreComLista();
    ASSERT_TRUE(tela);
    TDBGrid *grid = tela->dbgPadrao;
    EXPECT_FALSE(tela->boMarcaTodas);
    // Moves to row 3 first, so that finding the first row current later is an effect of the title
    // click and not of the opening.
    Clica(grid, 3, 2);

    // First click: every pending row ticked; the rejected "X" and the others kept.
    Contador contador;
    // Attached after the row was chosen, so that neither the loading nor this move is counted.
    contador.SetDataSource(tela->dtsPadrao);
    ClicaTitulo(grid, 0);
    EXPECT_TRUE(tela->boMarcaTodas);
    // Starting from N, X, S, S, N, the pass changes rows 0 and 4, the pending ones. The two "S" in
    // the middle were there before.
    const QStringList first = {"S", "X", "S", "S", "S"};
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(Tick(tela, row), first[row]) << row;
    EXPECT_EQ(tela->cdsNotaFiscal->RecNo(), 1) << "the first row is current afterwards";
    // A pass that visits and edits five rows with the controls live would give far more than two
    // notifications.
    EXPECT_LE(contador.changes, 2) << "the controls were suspended during the pass";
    // Detached before the next clicks, whose notifications are of no interest, and before the data
    // source can go away.
    contador.SetDataSource(nullptr);

    // Second click: every row unticked, the rejected one included.
    ClicaTitulo(grid, 0);
    EXPECT_FALSE(tela->boMarcaTodas);
    // Unticking makes no distinction of status: the unknown "X" and the ticks of the sent and
    // accepted rows become "N" as well.
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(Tick(tela, row), QStringLiteral("N")) << row;

    // Tick all, then a new list: the next click unticks, the one after ticks.
    ClicaTitulo(grid, 0);
    ASSERT_TRUE(tela->boMarcaTodas);
    // The refresh replaces the rows but leaves the flag as it was. The flag and the visible ticks
    // may therefore disagree, and the flag alone decides what the next click does.
    QTest::mouseClick(tela->sbtVerificar, Qt::LeftButton);
    ASSERT_EQ(Tick(tela, 0), QStringLiteral("N")) << "the new list replaced the ticks";
    EXPECT_TRUE(tela->boMarcaTodas);
    ClicaTitulo(grid, 0);
    EXPECT_FALSE(tela->boMarcaTodas);
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(Tick(tela, row), QStringLiteral("N")) << row;
    // The flag is off by now, so this click ticks; rows 0 and 4 are the pending ones that show it.
    ClicaTitulo(grid, 0);
    EXPECT_EQ(Tick(tela, 0), QStringLiteral("S"));
    EXPECT_EQ(Tick(tela, 4), QStringLiteral("S"));
}

TEST_F(TransmissionScreenScripted, OtherTitlesNeitherSortNorTick)
{
    Tfrm4113700_01 *tela = AbreComLista();
    ASSERT_TRUE(tela);
    TDBGrid *grid = tela->dbgPadrao;
    QStringList before;
    // Number and tick are joined into one text per row, so a changed order and a changed tick both
    // show up in a single comparison.
    for (int row = 0; row < 5; ++row)
        before << Celula(tela, row, 4) + Tick(tela, row);
    // Clicked twice because the list already comes in ascending order: a first sort could leave it
    // looking the same, while a second one would reverse it.
    ClicaTitulo(grid, 4); // "Nº NFS-e"
    ClicaTitulo(grid, 4);
    ClicaTitulo(grid, 9);
    QStringList after;
    for (int row = 0; row < 5; ++row)
        after << Celula(tela, row, 4) + Tick(tela, row);
    EXPECT_EQ(after, before);
    EXPECT_FALSE(tela->boMarcaTodas);
}

// ---- The tick pictures on the grid --------------------------------------------------

TEST_F(TransmissionScreenScripted, TickColumnDrawsThePicturesOnTheCellBackground)
{
    Tfrm4113700_01 *tela = AbreComLista();
    ASSERT_TRUE(tela);
    TDBGrid *grid = tela->dbgPadrao;
    // The selected row has a different background, so the selection is moved to row 4, which
    // leaves rows 0 to 3 comparable.
    Clica(grid, 4, 3); // rows 0 to 3 are not selected
    // A single picture of the grid is taken and all the pixels are read from it, so nothing can be
    // repainted between one check and the next.
    const QImage shot = grid->viewport()->grab().toImage();
    const QRgb black = qRgb(0, 0, 0), white = qRgb(255, 255, 255), silver = qRgb(192, 192, 192),
               grey = qRgb(128, 128, 128), olive = qRgb(128, 128, 0);
    // x and y are positions inside the tick picture, which starts 4 pixels from the left edge of
    // the cell and at its top. The mask removes the alpha byte, which is why the expected colours
    // are masked too.
    auto pixel = [&](int row, int x, int y) {
        const QRect cell = grid->visualRect(grid->model()->index(row, 0));
        return shot.pixel(cell.left() + 4 + x, cell.top() + y) & 0xFFFFFF;
    };
    // Takes a point to the left of the picture, where nothing but the cell's own colour is
    // painted.
    auto background = [&](int row) {
        const QRect cell = grid->visualRect(grid->model()->index(row, 0));
        return shot.pixel(cell.left() + 1, cell.top() + 1) & 0xFFFFFF;
    };
    // Row 0 "N" pending: the empty box.
    EXPECT_EQ(pixel(0, 2, 2), black & 0xFFFFFF);
    // This point is white in the empty box and black in the ticked one, as row 2 shows, so it
    // tells the two pictures apart.
    EXPECT_EQ(pixel(0, 6, 10), white & 0xFFFFFF);
    EXPECT_EQ(pixel(0, 0, 0), background(0)) << "olive is drawn as the cell's background";
    // Row 1 "X" rejected: nothing drawn, and the grid's own text is gone.
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 14; ++x)
            ASSERT_EQ(pixel(1, x, y), background(1)) << x << "," << y;
    // Row 2 "S" transmitted: the ticked box.
    EXPECT_EQ(pixel(2, 6, 10), black & 0xFFFFFF);
    EXPECT_EQ(pixel(2, 3, 3), white & 0xFFFFFF);
    // Row 3 "S" accepted: always grey.
    EXPECT_EQ(pixel(3, 6, 10), grey & 0xFFFFFF);
    EXPECT_EQ(pixel(3, 3, 3), silver & 0xFFFFFF);
    // The corner of the picture must not show olive on any row, the selected one and the row
    // without a picture included.
    for (int row = 0; row < 5; ++row)
        EXPECT_NE(pixel(row, 0, 0), olive & 0xFFFFFF) << row;
}

// ---- Close --------------------------------------------------------------------------

TEST_F(TransmissionScreen, ClosingReleasesTheFilterAndTheNextScreenStartsAfresh)
{
    Tfrm4113700_01 *tela = AbreComLista();
    ASSERT_TRUE(tela);
    ASSERT_TRUE(filtro.Existe());
    ASSERT_TRUE(boTelaCriada);
    tela->Close();
    // The flag and the filter are settled by the time Close() returns, while the screen object
    // itself may still exist for a while.
    EXPECT_FALSE(boTelaCriada);
    EXPECT_EQ(filtro.liberacoes, 1);
    EXPECT_FALSE(filtro.Existe());
    // The screen is destroyed later, through the event loop, so events are processed in steps of
    // 10 ms, for about a second at most. The loop ends as soon as the pointer becomes null.
    for (int i = 0; i < 100 && frm4113700_01; ++i)
        QTest::qWait(10);
    EXPECT_FALSE(frm4113700_01);

    // A new screen: the filter command makes a new dialog, the tick-all flag is off.
    tela = AbreTela(Variant::null());
    ASSERT_TRUE(tela);
    EXPECT_FALSE(tela->boMarcaTodas);
    QTest::mouseClick(tela->sbtFiltro, Qt::LeftButton);
    // Two creations in total: the dialog released with the first screen is not reused by the
    // second.
    EXPECT_EQ(filtro.criacoes, 2);
}

// Closing the screen inside the host's MDI area moves no focus through its panel.
TEST_F(TransmissionScreen, ClosingWithAnEmptyCompanyShowsNothing)
{
    QMainWindow main;
    auto *area = new QMdiArea(&main);
    main.setCentralWidget(area);
    main.resize(1200, 600);
    main.show();
    // The host's area must be set before the screen opens, so that the screen becomes one of its
    // windows.
    Application()->SetMdiArea(area);
    HostSession().SetCompany(QString());
    Tfrm4113700_01 *tela = AbreTela(Variant());
    ASSERT_TRUE(tela);
    // Puts the focus where leaving would normally demand the company; without this the silence
    // checked below would prove nothing.
    ASSERT_EQ(QApplication::focusWidget(), tela->medCdEmpresa);
    FechaTela();
    EXPECT_FALSE(frm4113700_01);
    EXPECT_TRUE(mensagens->messages.isEmpty()) << mensagens.Textos().join('|').toStdString();
    // The area is destroyed with the local main window, so the application must not keep the
    // pointer for the tests that follow.
    Application()->SetMdiArea(nullptr);
}

// ---- E-mail ---------------------------------------------------------------------------

class EmailScripted : public TransmissionScreenScripted {
protected:
    // Opens the screen at the end, unlike the fixture it derives from, because all the tests here
    // start from a loaded list. The four rows replace the earlier reply before any list was
    // requested.
    void SetUp() override
    {
        TransmissionScreenScripted::SetUp();
        // 0 pending; 1 accepted, e-mail pending; 2 accepted, sent; 3 accepted, pending, ticked.
        server.Script(QString::fromLatin1(AppServer::Method::GetNotaFiscal),
                      ScriptedServer::Reply::Payload(PacoteNotas({
                          {{"IDCHECK", "N"}, {"IDTRANSMISRPS", "1"}, {"CDFILIAL", "0001"}, {"NRLANCTONF", "0000000001"}, {"NRNOTAFISCSE", "1"}},
                          {{"IDCHECK", "N"}, {"IDTRANSMISRPS", "4"}, {"CDFILIAL", "0001"}, {"NRLANCTONF", "0000000002"}, {"NRNOTAFISCSE", "2"}, {"IDEMAILNFE", "P"}},
                          {{"IDCHECK", "N"}, {"IDTRANSMISRPS", "4"}, {"CDFILIAL", "0001"}, {"NRLANCTONF", "0000000003"}, {"NRNOTAFISCSE", "3"}, {"IDEMAILNFE", "E"}},
                          {{"IDCHECK", "S"}, {"IDTRANSMISRPS", "4"}, {"CDFILIAL", "0003"}, {"NRLANCTONF", "0000000004"}, {"NRNOTAFISCSE", "4"}, {"IDEMAILNFE", "P"}},
                      })));
        tela = AbreComLista();
        ASSERT_TRUE(tela);
        ASSERT_EQ(tela->cdsNotaFiscal->RecordCount(), 4);
    }
    // Scripts the answer to a dispatch. The server replies with a plain text: empty when there is
    // nothing to report, otherwise the lines about what was not sent.
    void Report(const QString &text)
    {
        server.Script(QString::fromLatin1(AppServer::Method::SendEmailNFSe), ScriptedServer::Reply::Payload(Variant(text)));
    }
    QList<Rpc::Request> Envios() const
    {
        QList<Rpc::Request> sent;
        for (const Rpc::Request &call : server.calls)
            if (call.method == QLatin1String(AppServer::Method::SendEmailNFSe))
                sent << call;
        return sent;
    }
    // Opens the e-mail pop-up from its button and picks item `index` with the keys.
    void EscolheNoPopup(int index)
    {
        QTest::mouseClick(tela->sbtEnviaEmail, Qt::LeftButton);
        ASSERT_TRUE(tela->pmnEmail->isVisible());
        // The button's position is relative to the panel that contains it, so the panel converts
        // it to screen coordinates; 21 is the distance from the top of the button to the pop-up.
        const QPoint below = tela->panMenu->mapToGlobal(QPoint(tela->sbtEnviaEmail->x(), tela->sbtEnviaEmail->y() + 21));
        EXPECT_EQ(tela->pmnEmail->pos(), below) << "the pop-up opens just under the button";
        tela->pmnEmail->setActiveAction(tela->pmnEmail->actions().value(index));
        QTest::keyClick(tela->pmnEmail, Qt::Key_Return);
    }
    // Set by SetUp, so that the tests and the helpers share one screen.
    Tfrm4113700_01 *tela = nullptr;
};

TEST_F(EmailScripted, SelectedModeSendsAnAlreadySentRowAndRefreshesTwiceOnSuccess)
{
    // Row 2 has its e-mail marked as sent already; choosing it by hand must send it again.
    Clica(tela->dbgPadrao, 2, 3);
    ASSERT_TRUE(tela->mnuEmailSelec->isEnabled());
    Report(QString());
    const int before = Listas().size();
    EscolheNoPopup(0);
    ASSERT_EQ(Envios().size(), 1);
    const VariantArray args = Envios()[0].args;
    ASSERT_EQ(args.size(), 4u);
    // The four arguments are the mode, the branch, the entry number and the packet of rows. In
    // this mode "N" goes with the two keys of the row, and the packet stays empty.
    EXPECT_EQ(args[0].toString(), QStringLiteral("N"));
    EXPECT_EQ(args[1].toString(), QStringLiteral("0001"));
    EXPECT_EQ(args[2].toString(), QStringLiteral("0000000003"));
    EXPECT_EQ(args[3].toString(), QString());
    ASSERT_EQ(mensagens->messages.size(), 1);
    EXPECT_EQ(mensagens->messages[0].kind, MessageKind::Information);
    EXPECT_EQ(mensagens->messages[0].text, QStringLiteral("O e-mail foi enviado com sucesso."));
    // Two list requests follow a success, against one when the server returns a report.
    EXPECT_EQ(Listas().size(), before + 2);
    EXPECT_EQ(WaitAnimationDepth(), 0);
}

TEST_F(EmailScripted, SelectedModeShowsTheReportOnTheSameRowAfterTheRefresh)
{
    Clica(tela->dbgPadrao, 1, 3);
    // The report holds the keys of the row, branch and entry number, in the midst of its text, and
    // must be shown with its spacing intact.
    Report(QStringLiteral("NFS-e 2 não enviada                  Filial 0001 - 0000000002: sem e-mail."));
    const int before = Listas().size();
    tela->mnuEmailSelecPrinc->trigger();
    EXPECT_EQ(mensagens.Textos(), QStringList{QStringLiteral("NFS-e 2 não enviada                  Filial 0001 - 0000000002: sem e-mail.")});
    EXPECT_EQ(Listas().size(), before + 1);
    // A refresh by itself leaves the first row current, so finding entry 2 here means that the
    // screen went back to it.
    EXPECT_EQ(tela->cdsNotaFiscal->FieldByName(QStringLiteral("NRLANCTONF"))->AsString(), QStringLiteral("0000000002"));
}

TEST_F(EmailScripted, SelectedModeOnARowNotAcceptedSendsNothing)
{
    Clica(tela->dbgPadrao, 0, 3);
    EXPECT_FALSE(tela->mnuEmailSelec->isEnabled());
    // Called directly, since the disabled menu item cannot be triggered; the method has to check
    // the row by itself.
    tela->EnviaEmailNFSe(false);
    EXPECT_TRUE(Envios().isEmpty());
    EXPECT_TRUE(mensagens->messages.isEmpty());
}

TEST_F(EmailScripted, AllModeSendsEveryPendingAcceptedRowTickedOrNotAndMovesToTheReportedOne)
{
    // The first line is about entry 4 and the second about entry 2, the reverse of the list's
    // order, so it can be seen which of them decides the row shown.
    const QString report = QStringLiteral("NFS-e 4 não enviada                  Filial 0003 - 0000000004: sem e-mail.\r\n"
                                          "NFS-e 2 não enviada                  Filial 0001 - 0000000002: sem e-mail.");
    Report(report);
    const int before = Listas().size();
    EscolheNoPopup(1);
    ASSERT_EQ(Envios().size(), 1);
    const VariantArray args = Envios()[0].args;
    ASSERT_EQ(args.size(), 4u);
    // In this mode "S" goes with empty keys, and the rows travel in the fourth argument.
    EXPECT_EQ(args[0].toString(), QStringLiteral("S"));
    EXPECT_EQ(args[1].toString(), QString());
    EXPECT_EQ(args[2].toString(), QString());
    TClientDataSet sent;
    sent.SetData(args[3]);
    // The received packet is filtered here before its keys are read, so the check concerns the
    // pending accepted rows it holds and does not claim that it holds no others.
    sent.SetFilter(QStringLiteral("(IDTRANSMISRPS = '4' AND IDEMAILNFE = 'P')"));
    sent.SetFiltered(true);
    QStringList keys;
    for (sent.First(); !sent.Eof(); sent.Next())
        keys << sent.FieldByName(QStringLiteral("NRLANCTONF"))->AsString();
    // Entry 4 was ticked and entry 2 was not; both are present, so the tick plays no part in this
    // mode.
    EXPECT_EQ(keys, (QStringList{"0000000002", "0000000004"}));

    EXPECT_EQ(Listas().size(), before + 1);
    // The row reached is that of the report's first line, although entry 2 comes earlier in the
    // list.
    EXPECT_EQ(tela->cdsNotaFiscal->FieldByName(QStringLiteral("NRLANCTONF"))->AsString(), QStringLiteral("0000000004"));
    EXPECT_EQ(mensagens.Textos(), QStringList{report});
    EXPECT_FALSE(tela->cdsNotaFiscal->Filtered()) << "the list on the grid is not filtered";
}

TEST_F(EmailScripted, AllModeWithAShortOrEmptyReport)
{
    // Starts on row 2 so that RecNo 1 below is the work of the refresh and not the position from
    // before.
    Clica(tela->dbgPadrao, 2, 3);
    Report(QStringLiteral("Falha geral no envio."));
    tela->mnuEmailTodasPrinc->trigger();
    EXPECT_EQ(mensagens.Textos(), QStringList{QStringLiteral("Falha geral no envio.")});
    EXPECT_EQ(tela->cdsNotaFiscal->RecNo(), 1) << "no key in the report: where the refresh left it";

    mensagens->messages.clear();
    // An empty report shows nothing in this mode, whereas the selected mode confirms the success
    // with a message.
    Report(QString());
    tela->mnuEmailTodasPrinc->trigger();
    EXPECT_TRUE(mensagens->messages.isEmpty()) << mensagens.Textos().join('|').toStdString();
    // Silence alone could also mean that nothing was sent, so the second request is counted too.
    EXPECT_EQ(Envios().size(), 2);
}

TEST_F(EmailScripted, AllModeWithNothingPendingSendsNothing)
{
    // The single row is accepted but its e-mail has already gone, so it satisfies only one of the
    // two conditions for this mode.
    server.Script(QString::fromLatin1(AppServer::Method::GetNotaFiscal),
                  ScriptedServer::Reply::Payload(PacoteNotas({
                      {{"IDCHECK", "N"}, {"IDTRANSMISRPS", "4"}, {"CDFILIAL", "0001"}, {"NRLANCTONF", "0000000003"}, {"IDEMAILNFE", "E"}},
                  })));
    QTest::mouseClick(tela->sbtVerificar, Qt::LeftButton);
    ASSERT_EQ(tela->cdsNotaFiscal->RecordCount(), 1);
    tela->mnuEmailTodasPrinc->trigger();
    EXPECT_EQ(mensagens.Textos(), QStringList{QStringLiteral("Não há e-mails pendentes para serem enviados.")});
    EXPECT_EQ(mensagens->messages.value(0).kind, MessageKind::Error);
    // After the message the focus must be on the grid, even though the command came from the menu.
    EXPECT_EQ(QApplication::focusWidget(), tela->dbgPadrao);
    EXPECT_TRUE(Envios().isEmpty());
}

TEST_F(EmailScripted, ServerFailureClosesTheAnimationAndDoesNotRefresh)
{
    Clica(tela->dbgPadrao, 1, 3);
    server.Script(QString::fromLatin1(AppServer::Method::SendEmailNFSe),
                  ScriptedServer::Reply::Failure(QStringLiteral("Servidor de e-mail indisponível.")));
    const int before = Listas().size();
    tela->mnuEmailSelecPrinc->trigger();
    EXPECT_EQ(mensagens.Textos(), QStringList{QStringLiteral("Servidor de e-mail indisponível.")});
    // With the failure nothing changed on the server, so no new list is requested; in the other
    // outcomes at least one is.
    EXPECT_EQ(Listas().size(), before);
    EXPECT_EQ(WaitAnimationDepth(), 0);
}

TEST_F(TransmissionScreen, AllModeOnTheRealServerReportsThePendingInvoiceAndShowsIt)
{
    Tfrm4113700_01 *tela = AbreComLista();
    ASSERT_TRUE(tela);
    ASSERT_EQ(tela->cdsNotaFiscal->RecordCount(), 6);
    tela->mnuEmailTodasPrinc->trigger();
    ASSERT_EQ(mensagens->messages.size(), 1) << "no e-mail sender is configured on the test server";
    EXPECT_EQ(mensagens->messages[0].kind, MessageKind::Information);
    EXPECT_TRUE(mensagens->messages[0].text.contains(QStringLiteral("0000000004")))
        << mensagens->messages[0].text.toStdString();
    // The enumeration counts from 0 and RecNo from 1: row 4 is record 5. The invoice named in the
    // report is thus the one left current.
    EXPECT_EQ(tela->cdsNotaFiscal->RecNo(), Aceita10 + 1);
}

} // namespace
