// The lookup button and the multiple-choice list on a real client data set, driven
// with key and mouse events inside their modal windows.
#include "contracts/HostRoutines.h"
#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/data/DataSource.h"
#include "platform/framework/gui/base/MessagePresenter.h"
#include "platform/framework/gui/components/PesquisaLista.h"
#include "platform/framework/gui/components/TBtnPesquisa.h"
#include "platform/framework/gui/forms/TApplication.h"
#include "platform/framework/gui/forms/TForm.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace {

struct Row {
    QString codigo, nome, centro;
};

void Fill(TClientDataSet *cds, const QList<Row> &rows)
{
    if (cds->Active())
        cds->Close();
    cds->CreateDataSet();
    for (const Row &row : rows) {
        cds->Append();
        cds->FieldByName("CDEMPRESA")->SetAsString(row.codigo);
        cds->FieldByName("NMRAZSOCEMPR")->SetAsString(row.nome);
        cds->FieldByName("CDCENTCUST")->SetAsString(row.centro);
        cds->Post();
    }
    cds->First();
}

class TfrmLookup : public TForm {
    Q_OBJECT
public:
    TfrmLookup() : TForm(Application())
    {
        setObjectName("frmLookup");
        auto *layout = new QVBoxLayout(this);
        medCdEmpresa = new QLineEdit(this);
        medCdEmpresa->setObjectName("medCdEmpresa");
        edtNmEmpresa = new QLineEdit(this);
        edtNmEmpresa->setObjectName("edtNmEmpresa");
        edtNmEmpresa->setEnabled(false);
        btpEmpresa = new TBtnPesquisa(this);
        btpEmpresa->setObjectName("btpEmpresa");
        btpTipoOper = new TBtnPesquisa(this);
        btpTipoOper->setObjectName("btpTipoOper");
        for (QWidget *w : std::initializer_list<QWidget *>{medCdEmpresa, btpEmpresa, edtNmEmpresa, btpTipoOper})
            layout->addWidget(w);

        cdsEmpresa = new TClientDataSet(this);
        cdsEmpresa->setObjectName("cdsEmpresa");
        cdsEmpresa->AddStringField("CDEMPRESA", 2)->SetDisplayLabel("Código");
        cdsEmpresa->AddStringField("NMRAZSOCEMPR", 80)->SetDisplayLabel("Razão Social");
        cdsEmpresa->AddStringField("CDCENTCUST", 4)->SetVisible(false);
        dtsEmpresa = new TDataSource(this);
        dtsEmpresa->setObjectName("dtsEmpresa");
        dtsEmpresa->SetDataSet(cdsEmpresa);
        btpEmpresa->SetDataSource(dtsEmpresa);
        btpEmpresa->SetTitle("Empresa");
        btpEmpresa->SetEmptyError("Não há empresa cadastrada.");
        btpTipoOper->SetDataSource(dtsEmpresa);
    }

    QLineEdit *medCdEmpresa, *edtNmEmpresa;
    TBtnPesquisa *btpEmpresa, *btpTipoOper;
    TClientDataSet *cdsEmpresa;
    TDataSource *dtsEmpresa;
    QList<Row> rows;
    QStringList log;
    bool cancela = false;
    bool falha = false;

    Q_INVOKABLE void medCdEmpresaExit(QObject *) { log << "medCdEmpresaExit"; }
    Q_INVOKABLE void btpEmpresaBeforePesq(QObject *, bool &Cancela)
    {
        log << "BeforePesq";
        if (falha)
            MensErro("Falha ao ler as empresas.", true);
        Fill(cdsEmpresa, rows);
        if (cancela)
            Cancela = true;
    }
    Q_INVOKABLE void btpEmpresaAfterPesq(QObject *)
    {
        log << "AfterPesq";
        medCdEmpresa->setText(cdsEmpresa->FieldByName("CDEMPRESA")->AsString());
        edtNmEmpresa->setText(cdsEmpresa->FieldByName("NMRAZSOCEMPR")->AsString());
    }
    Q_INVOKABLE void btpTipoOperClick(QObject *) { log << "btpTipoOperClick"; }
};

// Runs `steps` on the modal window once it shows; records what it found.
template <typename Window>
void WhenListShows(std::function<void(Window *)> steps)
{
    QTimer::singleShot(0, [steps] {
        auto *window = qobject_cast<Window *>(QApplication::activeModalWidget());
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        QPointer<Window> guard(window);
        steps(window);
        if (guard && guard->isVisible()) { // never hang the suite
            ADD_FAILURE() << "the list is still open";
            guard->reject();
        }
    });
}

QTableView *Grid(QWidget *window) { return window->findChild<QTableView *>("grdPesquisa"); }

class LookupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto recorder = std::make_unique<RecordingPresenter>();
        presenter = recorder.get();
        previous = SetPresenter(std::move(recorder));
        form = TForm::Create<TfrmLookup>();
        form->rows = {{"01", "Alfa Serviços", "C1"}, {"02", "Beta Ltda", "C2"}, {"03", "Gama S.A.", "C3"}};
        form->Show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form));
        form->medCdEmpresa->setFocus();
        QCoreApplication::processEvents();
        form->log.clear();
    }
    void TearDown() override
    {
        if (form)
            form->Free();
        SetPresenter(std::move(previous));
    }

    RecordingPresenter *presenter = nullptr;
    std::unique_ptr<MessagePresenter> previous;
    QPointer<TfrmLookup> form;
};

TEST_F(LookupTest, ListsVisibleFieldsAndAPickByKeyboardPositionsTheDataSet)
{
    QString title;
    QStringList headers;
    int rows = 0;
    WhenListShows<TfrmPesquisa>([&](TfrmPesquisa *list) {
        title = list->windowTitle();
        QTableView *grid = Grid(list);
        for (int c = 0; c < grid->model()->columnCount(); ++c)
            headers << grid->model()->headerData(c, Qt::Horizontal).toString();
        rows = grid->model()->rowCount();
        EXPECT_EQ(grid->model()->index(2, 1).data().toString(), "Gama S.A.");
        QTest::keyClick(grid, Qt::Key_Down);
        QTest::keyClick(grid, Qt::Key_Return);
    });
    QTest::mouseClick(form->btpEmpresa, Qt::LeftButton);
    EXPECT_EQ(title, "Empresa");
    EXPECT_EQ(headers, (QStringList{"Código", "Razão Social"})); // hidden field left out
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(form->log, (QStringList{"BeforePesq", "AfterPesq"}));
    EXPECT_EQ(form->cdsEmpresa->RecNo(), 2);
    EXPECT_EQ(form->medCdEmpresa->text(), "02");
    EXPECT_EQ(form->edtNmEmpresa->text(), "Beta Ltda");
    // The button took no focus, so the edit's Exit did not run.
    EXPECT_EQ(form->focusWidget(), form->medCdEmpresa);
    EXPECT_TRUE(presenter->messages.isEmpty());
}

TEST_F(LookupTest, DoubleClickPicksAndEscapeCancels)
{
    WhenListShows<TfrmPesquisa>([&](TfrmPesquisa *list) {
        QTableView *grid = Grid(list);
        const QRect cell = grid->visualRect(grid->model()->index(2, 0));
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    });
    QTest::mouseClick(form->btpEmpresa, Qt::LeftButton);
    EXPECT_EQ(form->medCdEmpresa->text(), "03");

    form->log.clear();
    form->medCdEmpresa->clear();
    WhenListShows<TfrmPesquisa>([&](TfrmPesquisa *list) { QTest::keyClick(Grid(list), Qt::Key_Escape); });
    QTest::mouseClick(form->btpEmpresa, Qt::LeftButton);
    EXPECT_EQ(form->log, QStringList{"BeforePesq"});
    EXPECT_EQ(form->medCdEmpresa->text(), "");
}

TEST_F(LookupTest, NoRowsShowsEmptyErrorAndNoList)
{
    form->rows.clear();
    QTest::mouseClick(form->btpEmpresa, Qt::LeftButton); // would hang if a list opened
    EXPECT_EQ(form->log, QStringList{"BeforePesq"});
    ASSERT_EQ(presenter->messages.size(), 1);
    EXPECT_EQ(presenter->messages[0].kind, MessageKind::Information);
    EXPECT_EQ(presenter->messages[0].text, "Não há empresa cadastrada.");
}

TEST_F(LookupTest, BeforePesqCanCancelOrFailAndOnClickRunsAlone)
{
    form->cancela = true;
    QTest::mouseClick(form->btpEmpresa, Qt::LeftButton);
    EXPECT_EQ(form->log, QStringList{"BeforePesq"});

    form->cancela = false;
    form->falha = true;
    form->log.clear();
    QTest::mouseClick(form->btpEmpresa, Qt::LeftButton);
    EXPECT_EQ(form->log, QStringList{"BeforePesq"});
    ASSERT_EQ(presenter->messages.size(), 1);
    EXPECT_EQ(presenter->messages[0].kind, MessageKind::Error);
    EXPECT_EQ(presenter->messages[0].text, "Falha ao ler as empresas.");

    form->log.clear();
    QTest::mouseClick(form->btpTipoOper, Qt::LeftButton);
    EXPECT_EQ(form->log, QStringList{"btpTipoOperClick"});
}

// --- PesquisaLista --------------------------------------------------------------

class PesquisaListaTest : public LookupTest {
protected:
    void SetUp() override
    {
        LookupTest::SetUp();
        Fill(form->cdsEmpresa, {{"01", "Alfa", "S01"}, {"02", "Beta", "S'2"}, {"03", "Gama", "E03"}});
    }
    // The list's ticks as it opened, then `steps`.
    bool Run(QString &keys, bool marcaTodos, std::function<void(TfrmPesquisaLista *)> steps,
             QList<bool> *opened = nullptr)
    {
        WhenListShows<TfrmPesquisaLista>([=](TfrmPesquisaLista *list) {
            if (opened)
                for (int row = 0; row < list->RowCount(); ++row)
                    opened->append(list->Ticked(row));
            steps(list);
        });
        return PesquisaLista(form->dtsEmpresa, "CDCENTCUST", "Tipo de Operação", marcaTodos, keys);
    }
};

TEST_F(PesquisaListaTest, TicksWithSpaceAndHandsBackTheKeysQuoted)
{
    QString keys;
    QList<bool> opened;
    const bool confirmed = Run(keys, false, [](TfrmPesquisaLista *list) {
        QTableView *grid = Grid(list);
        EXPECT_EQ(list->windowTitle(), "Tipo de Operação");
        QTest::keyClick(grid, Qt::Key_Space);  // row 0
        QTest::keyClick(grid, Qt::Key_Down);
        QTest::keyClick(grid, Qt::Key_Space);  // row 1
        QTest::keyClick(grid, Qt::Key_Down);
        QTest::keyClick(grid, Qt::Key_Space);  // row 2 ...
        QTest::keyClick(grid, Qt::Key_Space);  // ... and off again
        QTest::keyClick(grid, Qt::Key_Return);
    }, &opened);
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(opened, (QList<bool>{false, false, false}));
    EXPECT_EQ(keys, "'S01','S''2'");

    // Reopened with those keys they come ticked; Escape leaves the keys alone.
    opened.clear();
    EXPECT_FALSE(Run(keys, false, [](TfrmPesquisaLista *list) {
        QTest::keyClick(Grid(list), Qt::Key_Space); // changes, then cancels
        QTest::keyClick(Grid(list), Qt::Key_Escape);
    }, &opened));
    EXPECT_EQ(opened, (QList<bool>{true, true, false}));
    EXPECT_EQ(keys, "'S01','S''2'");
}

TEST_F(PesquisaListaTest, AllTickedNoneTickedAndEmptyDataSet)
{
    QString keys = "'X'";
    QList<bool> opened;
    EXPECT_TRUE(Run(keys, true, [](TfrmPesquisaLista *list) { EXPECT_TRUE(list->Pick("0,2")); }, &opened));
    EXPECT_EQ(opened, (QList<bool>{true, true, true}));
    EXPECT_EQ(keys, "'S01','E03'");

    EXPECT_TRUE(Run(keys, false, [](TfrmPesquisaLista *list) {
        EXPECT_FALSE(list->Pick("7")); // out of range: nothing happens
        EXPECT_TRUE(list->Pick("none"));
    }));
    EXPECT_EQ(keys, "");

    Fill(form->cdsEmpresa, {});
    keys = "'S01'";
    EXPECT_FALSE(PesquisaLista(form->dtsEmpresa, "CDCENTCUST", "Tipo", false, keys));
    EXPECT_EQ(keys, "'S01'");
    ASSERT_EQ(presenter->messages.size(), 1);
    EXPECT_EQ(presenter->messages[0].text, "Não há registros para seleção.");
}

TEST_F(PesquisaListaTest, AClickSelectsAndSpaceOrDoubleClickTicks)
{
    QString keys;
    EXPECT_TRUE(Run(keys, false, [](TfrmPesquisaLista *list) {
        QTableView *grid = Grid(list);
        const auto centre = [grid](int row) { return grid->visualRect(grid->model()->index(row, 0)).center(); };
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centre(2)); // on the tick itself
        EXPECT_FALSE(list->Ticked(2));
        QTest::keyClick(grid, Qt::Key_Space);
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, centre(0));
        QTest::keyClick(grid, Qt::Key_Return);
    }));
    EXPECT_EQ(keys, "'S01','E03'");
}

TEST_F(PesquisaListaTest, UnknownKeyFieldRaisesAndKeepsTheKeys)
{
    QString keys = "'S01'";
    try {
        PesquisaLista(form->dtsEmpresa, "CHAVE", "Tipo", false, keys);
        FAIL() << "no error";
    } catch (const std::exception &error) {
        EXPECT_NE(QString::fromUtf8(error.what()).indexOf("CHAVE"), -1) << error.what();
    }
    EXPECT_EQ(keys, "'S01'");
}

TEST(PesquisaListaKeys, JoinAndSplitAgree)
{
    const QList<QStringList> cases = {{}, {"S01"}, {"S01", "E02"}, {"O'B", "''", ","}, {""}, {" 1 "}};
    for (const QStringList &keys : cases) {
        bool ok = false;
        EXPECT_EQ(PesquisaListaKeys::Split(PesquisaListaKeys::Join(keys), &ok), keys);
        EXPECT_TRUE(ok);
    }
    EXPECT_EQ(PesquisaListaKeys::Join({"S01", "O'B"}), "'S01','O''B'");
    for (const char *bad : {"S01", "'S01", "'S01',", "'S01' ,'E02'", "'a''"}) {
        bool ok = true;
        PesquisaListaKeys::Split(QString::fromUtf8(bad), &ok);
        EXPECT_FALSE(ok) << bad;
    }
}

} // namespace

#include "LookupTest.moc"
