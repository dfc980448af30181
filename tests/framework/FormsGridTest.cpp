// The base grid screen as a derived screen uses it: handlers of the base replaced
// and called, menu items sharing their buttons' handlers, the data source's state
// change, the MDI frame, closing that frees the screen, and the locate command.
#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/gui/base/MessagePresenter.h"
#include "platform/framework/gui/components/TBtnPesquisa.h"
#include "platform/framework/gui/forms/TApplication.h"
#include "platform/framework/gui/forms/TfrmPadraoGrid.h"

#include <QApplication>
#include <QMdiArea>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

class TfrmTela : public TfrmPadraoGrid {
    Q_OBJECT
public:
    TfrmTela() : TfrmPadraoGrid(Application())
    {
        setObjectName("frmTela");
        cdsNotaFiscal = new TClientDataSet(this);
        cdsNotaFiscal->setObjectName("cdsNotaFiscal");
        cdsNotaFiscal->AddStringField("NRRPS", 10)->SetDisplayLabel("Nº RPS");
        cdsNotaFiscal->AddStringField("IDCHECK", 1);
        dtsPadrao->SetDataSet(cdsNotaFiscal);
        lblCodTela->setText("DFS61000");
    }
    TClientDataSet *cdsNotaFiscal;
    QStringList log;

    void Load(int rows)
    {
        cdsNotaFiscal->CreateDataSet();
        for (int i = 1; i <= rows; ++i) {
            cdsNotaFiscal->Append();
            cdsNotaFiscal->FieldByName("NRRPS")->SetAsString(QString::number(i));
            cdsNotaFiscal->FieldByName("IDCHECK")->SetAsString("N");
            cdsNotaFiscal->Post();
        }
        cdsNotaFiscal->First();
    }

    Q_INVOKABLE void FormClose(QObject *Sender, TCloseAction &Action)
    {
        log << "FormClose";
        TfrmPadraoGrid::FormClose(Sender, Action);
    }
    Q_INVOKABLE void FormDestroy(QObject *) { destroyed = true; }
    Q_INVOKABLE void dbgPadraoKeyDown(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift)
    {
        TfrmPadraoGrid::dbgPadraoKeyDown(Sender, Key, Shift);
        if (Key == Qt::Key_Space)
            log << "Space";
    }
    Q_INVOKABLE void dtsPadraoStateChange(QObject *Sender)
    {
        TfrmPadraoGrid::dtsPadraoStateChange(Sender);
        log << QString("StateChange %1").arg(int(dtsPadrao->State()));
    }
    Q_INVOKABLE void sbtVerificarClick(QObject *) { log << "sbtVerificarClick"; }

    static inline bool destroyed = false;
};

class FormsGridTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto recorder = std::make_unique<RecordingPresenter>();
        presenter = recorder.get();
        previous = SetPresenter(std::move(recorder));
        TfrmTela::destroyed = false;
        Application()->SetMdiArea(&area);
        area.resize(900, 600);
        area.show();
        screen = TForm::Create<TfrmTela>();
        screen->Load(3);
        screen->Show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&area));
        screen->log.clear();
    }
    void TearDown() override
    {
        if (screen)
            screen->Free();
        Application()->SetMdiArea(nullptr);
        SetPresenter(std::move(previous));
    }

    QMdiArea area;
    RecordingPresenter *presenter = nullptr;
    std::unique_ptr<MessagePresenter> previous;
    QPointer<TfrmTela> screen;
};

TEST_F(FormsGridTest, ShowsAsMdiChildAndClosingFreesIt)
{
    ASSERT_NE(screen->MdiSubWindow(), nullptr);
    EXPECT_EQ(area.activeSubWindow(), screen->MdiSubWindow());
    EXPECT_EQ(screen->dbgPadrao->model()->rowCount(), 3);
    QPointer<QMdiSubWindow> frame = screen->MdiSubWindow();
    // The window definition's size is the frame's, so the screen opens at its size.
    EXPECT_EQ(frame->size(), QSize(800, 500));

    QTest::mouseClick(screen->sbtFechar, Qt::LeftButton);
    EXPECT_EQ(screen->log, QStringList{"FormClose"});
    EXPECT_FALSE(frame->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(screen.isNull());
    EXPECT_TRUE(TfrmTela::destroyed);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(frame.isNull()); // the frame goes with its screen
}

TEST_F(FormsGridTest, TheMdiCloseBoxRunsTheSameCloseHandling)
{
    screen->MdiSubWindow()->close();
    EXPECT_EQ(screen->log, QStringList{"FormClose"});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(screen.isNull());
}

TEST_F(FormsGridTest, GridKeysRunTheDerivedHandlerThatCallsTheBase)
{
    screen->dbgPadrao->setFocus();
    QTest::keyClick(screen->dbgPadrao, Qt::Key_Space);
    EXPECT_EQ(screen->log, QStringList{"Space"});
    screen->log.clear();
    // F5 is the base's: it refreshes through the (replaced) refresh handler.
    QTest::keyClick(screen->dbgPadrao, Qt::Key_F5);
    EXPECT_EQ(screen->log, QStringList{"sbtVerificarClick"});
}

TEST_F(FormsGridTest, StateChangeAndMenuItemsFollowTheirButtons)
{
    screen->sbtPadrao1->setEnabled(false);
    screen->cdsNotaFiscal->Edit();
    EXPECT_EQ(screen->log, QStringList{QString("StateChange %1").arg(int(TDataSetState::dsEdit))});
    EXPECT_FALSE(screen->mnuPadrao1->isEnabled());
    EXPECT_TRUE(screen->mnuPadrao4->isEnabled());
    screen->cdsNotaFiscal->Cancel();

    screen->log.clear();
    screen->mnuVerificar->trigger(); // the menu item shares the button's handler
    EXPECT_EQ(screen->log, QStringList{"sbtVerificarClick"});
}

TEST_F(FormsGridTest, LocateListsTheRowsAndMakesThePickCurrent)
{
    QTimer::singleShot(0, [] {
        auto *list = qobject_cast<TfrmPesquisa *>(QApplication::activeModalWidget());
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->RowCount(), 3);
        EXPECT_TRUE(list->Pick("2"));
    });
    QTest::mouseClick(screen->sbtPadrao4, Qt::LeftButton);
    EXPECT_EQ(screen->cdsNotaFiscal->RecNo(), 3);

    // Deleting asks first; "Não" keeps the row.
    presenter->confirmationAnswer = false;
    screen->mnuPadrao3->trigger();
    EXPECT_EQ(screen->cdsNotaFiscal->RecordCount(), 3);
    presenter->confirmationAnswer = true;
    screen->mnuPadrao3->trigger();
    EXPECT_EQ(screen->cdsNotaFiscal->RecordCount(), 2);
    EXPECT_EQ(presenter->messages.size(), 2);
}

} // namespace

#include "FormsGridTest.moc"
