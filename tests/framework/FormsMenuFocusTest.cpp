// Menus move no focus: opening the screen's menu bar (by Alt and its letter, or a
// click) or a pop-up menu runs no Exit or Enter of the focused control and its panel;
// closing a menu without a choice leaves the focus where it was, and a chosen item
// runs alone, unless it moves the focus itself. Real keys and clicks on a base grid
// screen with a company panel.
#include "platform/framework/gui/base/MessagePresenter.h"
#include "platform/framework/gui/components/TButtonFlat.h"
#include "platform/framework/gui/forms/TApplication.h"
#include "platform/framework/gui/forms/TfrmPadraoGrid.h"
#include "tests/support/MenuKeys.h"

#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace {

class TfrmMenus : public TfrmPadraoGrid {
    Q_OBJECT
public:
    TfrmMenus() : TfrmPadraoGrid(Application())
    {
        setObjectName("frmMenus");
        panFilial = new QFrame;
        panFilial->setObjectName("panFilial");
        auto *layout = new QVBoxLayout(panFilial);
        medCdEmpresa = new QLineEdit(panFilial);
        medCdEmpresa->setObjectName("medCdEmpresa");
        layout->addWidget(medCdEmpresa);
        AddTopPanel(panFilial);

        mnuTeste = mnuMenu->addMenu("&Teste");
        mnuTeste->setObjectName("mnuTeste");
        mnuRegistra = mnuTeste->addAction("&Registrar");
        mnuRegistra->setObjectName("mnuRegistra");
        mnuVaiGrade = mnuTeste->addAction("&Grade");
        mnuVaiGrade->setObjectName("mnuVaiGrade");

        sbtPopup = new TButtonFlat(panMenu);
        sbtPopup->setObjectName("sbtPopup");
        sbtPopup->setFocusPolicy(Qt::NoFocus);
        sbtPopup->setGeometry(181, 3, 21, 21);
        pmnTeste = new QMenu(this);
        pmnTeste->setObjectName("pmnTeste");
        mnuPopupRegistra = pmnTeste->addAction("&Registrar");
        mnuPopupRegistra->setObjectName("mnuPopupRegistra");
        mnuPopupRegistra->setProperty("OnClick", "mnuRegistraClick");
    }

    QFrame *panFilial;
    QLineEdit *medCdEmpresa;
    QMenu *mnuTeste, *pmnTeste;
    QAction *mnuRegistra, *mnuVaiGrade, *mnuPopupRegistra;
    TButtonFlat *sbtPopup;
    QStringList log;

    Q_INVOKABLE void medCdEmpresaEnter(QObject *) { log << "medCdEmpresaEnter"; }
    Q_INVOKABLE void medCdEmpresaExit(QObject *) { log << "medCdEmpresaExit"; }
    Q_INVOKABLE void panFilialEnter(QObject *) { log << "panFilialEnter"; }
    Q_INVOKABLE void panFilialExit(QObject *) { log << "panFilialExit"; }
    Q_INVOKABLE void dbgPadraoEnter(QObject *) { log << "dbgPadraoEnter"; }
    Q_INVOKABLE void mnuRegistraClick(QObject *) { log << "mnuRegistraClick"; }
    Q_INVOKABLE void mnuVaiGradeClick(QObject *)
    {
        log << "mnuVaiGradeClick";
        dbgPadrao->setFocus();
    }
    Q_INVOKABLE void sbtPopupClick(QObject *) { pmnTeste->popup(sbtPopup->mapToGlobal(QPoint(0, 21))); }
};

using nfse_test::EscapeMenus;
using nfse_test::Popup;
using nfse_test::Settle;

void ClickBarTitle(TfrmMenus *screen)
{
    QTest::mouseClick(screen->mnuMenu, Qt::LeftButton, Qt::NoModifier,
                      screen->mnuMenu->actionGeometry(screen->mnuTeste->menuAction()).center());
}

void ClickItem(QMenu *menu, QAction *item)
{
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(item).center());
}

class FormsMenuFocusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = SetPresenter(std::make_unique<RecordingPresenter>());
        Application()->SetMdiArea(&area);
        area.resize(900, 600);
        area.show();
        screen = TForm::Create<TfrmMenus>();
        screen->Show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&area));
    }
    void TearDown() override
    {
        if (screen)
            screen->Free();
        Application()->SetMdiArea(nullptr);
        SetPresenter(std::move(previous));
    }

    QMdiArea area;
    std::unique_ptr<MessagePresenter> previous;
    QPointer<TfrmMenus> screen;
};

TEST_F(FormsMenuFocusTest, MenusOpenAndCloseWithoutExitOrEnter)
{
    struct Case {
        const char *name;
        std::function<void(TfrmMenus *)> open;
        std::function<QWidget *(TfrmMenus *)> menu;
        std::function<void(TfrmMenus *)> leave;
    };
    const Case cases[] = {
        {"Alt+T, Escape",
         [](TfrmMenus *s) { QTest::keyClick(s->medCdEmpresa, Qt::Key_T, Qt::AltModifier); },
         [](TfrmMenus *s) -> QWidget * { return s->mnuTeste; },
         [](TfrmMenus *) { EscapeMenus(); }},
        {"a click on the bar, Escape",
         [](TfrmMenus *s) { ClickBarTitle(s); },
         [](TfrmMenus *s) -> QWidget * { return s->mnuTeste; },
         [](TfrmMenus *) { EscapeMenus(); }},
        {"a click on the bar, a click on it again",
         [](TfrmMenus *s) { ClickBarTitle(s); },
         [](TfrmMenus *s) -> QWidget * { return s->mnuTeste; },
         [](TfrmMenus *s) { ClickBarTitle(s); }},
        {"a pop-up menu, Escape",
         [](TfrmMenus *s) { QTest::mouseClick(s->sbtPopup, Qt::LeftButton); },
         [](TfrmMenus *s) -> QWidget * { return s->pmnTeste; },
         [](TfrmMenus *) { EscapeMenus(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        screen->medCdEmpresa->setFocus();
        Settle();
        screen->log.clear();

        c.open(screen);
        Settle();
        EXPECT_EQ(Popup(), c.menu(screen));
        EXPECT_EQ(screen->log.join(' '), QString());

        c.leave(screen);
        Settle();
        EXPECT_EQ(Popup(), nullptr);
        EXPECT_EQ(QApplication::focusWidget(), screen->medCdEmpresa);
        EXPECT_EQ(screen->log.join(' '), QString());

        // The edit is still the active control: leaving it now is an ordinary move.
        screen->dbgPadrao->setFocus();
        EXPECT_EQ(screen->log.join(' '), QString("medCdEmpresaExit panFilialExit dbgPadraoEnter"));
    }
}

TEST_F(FormsMenuFocusTest, AChosenItemRunsAloneUnlessItMovesTheFocus)
{
    struct Case {
        const char *name;
        std::function<void(TfrmMenus *)> choose;
        QStringList log;
        bool focusInGrid;
    };
    const Case cases[] = {
        {"Alt+T and the item's letter",
         [](TfrmMenus *s) {
             QTest::keyClick(s->medCdEmpresa, Qt::Key_T, Qt::AltModifier);
             Settle();
             QTest::keyClick(Popup(), Qt::Key_R);
         },
         {"mnuRegistraClick"},
         false},
        {"a click on the bar and on the item",
         [](TfrmMenus *s) {
             ClickBarTitle(s);
             Settle();
             ClickItem(s->mnuTeste, s->mnuRegistra);
         },
         {"mnuRegistraClick"},
         false},
        {"a click on the pop-up menu's item",
         [](TfrmMenus *s) {
             QTest::mouseClick(s->sbtPopup, Qt::LeftButton);
             Settle();
             ClickItem(s->pmnTeste, s->mnuPopupRegistra);
         },
         {"mnuRegistraClick"},
         false},
        {"an item that moves the focus, from the keyboard",
         [](TfrmMenus *s) {
             QTest::keyClick(s->medCdEmpresa, Qt::Key_T, Qt::AltModifier);
             Settle();
             QTest::keyClick(Popup(), Qt::Key_G);
         },
         {"mnuVaiGradeClick", "medCdEmpresaExit", "panFilialExit", "dbgPadraoEnter"},
         true},
        {"an item that moves the focus, by mouse",
         [](TfrmMenus *s) {
             ClickBarTitle(s);
             Settle();
             ClickItem(s->mnuTeste, s->mnuVaiGrade);
         },
         {"mnuVaiGradeClick", "medCdEmpresaExit", "panFilialExit", "dbgPadraoEnter"},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        screen->medCdEmpresa->setFocus();
        Settle();
        screen->log.clear();

        c.choose(screen);
        Settle();
        EXPECT_EQ(Popup(), nullptr);
        EXPECT_EQ(screen->log.join(' '), c.log.join(' '));
        QWidget *expected = c.focusInGrid ? static_cast<QWidget *>(screen->dbgPadrao) : screen->medCdEmpresa;
        EXPECT_EQ(QApplication::focusWidget(), expected);
    }
}

} // namespace

#include "FormsMenuFocusTest.moc"
