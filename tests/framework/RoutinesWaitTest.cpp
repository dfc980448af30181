// The wait animation: it paints while a call waits in an event loop without user
// input, never takes the focus, and nests.
#include "contracts/HostRoutines.h"
#include "platform/framework/gui/base/Abort.h"
#include "platform/framework/gui/base/MessagePresenter.h"
#include "platform/framework/gui/routines/WaitAnimation.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {
// Blocks like a server call: an event loop that takes no user input, for `ms`.
void WaitLikeACall(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}
} // namespace

TEST(WaitAnimation, KeepsPaintingAndLeavesTheFocusWhereItWas)
{
    QWidget form;
    auto *layout = new QVBoxLayout(&form);
    auto *edit = new QLineEdit(&form);
    layout->addWidget(edit);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    edit->setFocus();
    int focusOuts = 0;
    QObject::connect(qApp, &QApplication::focusChanged, edit,
                     [&](QWidget *old, QWidget *) { focusOuts += old == edit; });

    ActiveShowAvi(&form, 6);
    TWaitAnimation *window = CurrentWaitAnimation();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->Text(), QStringLiteral("Aguarde..."));
    const int frames = window->FrameCount();
    const int paints = window->PaintCount();
    WaitLikeACall(400);
    EXPECT_GT(window->FrameCount(), frames + 2);
    EXPECT_GT(window->PaintCount(), paints + 2);
    EXPECT_EQ(QApplication::focusWidget(), edit);
    EXPECT_EQ(focusOuts, 0);

    DeactiveShowAvi();
    EXPECT_EQ(CurrentWaitAnimation(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), edit);
    EXPECT_EQ(focusOuts, 0);
}

TEST(WaitAnimation, NestsAndAnUnmatchedCloseDoesNothing)
{
    DeactiveShowAvi(); // none shown
    EXPECT_EQ(WaitAnimationDepth(), 0);
    EXPECT_EQ(CurrentWaitAnimation(), nullptr);

    QWidget form;
    ActiveShowAvi(&form, 0);
    EXPECT_EQ(CurrentWaitAnimation()->Text(), QString::fromUtf8("Conectando ao servidor de aplicação..."));
    ActiveShowAvi(&form, 1, QStringLiteral("Verificando número da nota fiscal no servidor..."));
    EXPECT_EQ(WaitAnimationDepth(), 2);
    EXPECT_EQ(CurrentWaitAnimation()->Kind(), 1);
    EXPECT_EQ(CurrentWaitAnimation()->Text(),
              QString::fromUtf8("Verificando número da nota fiscal no servidor..."));
    WaitLikeACall(100);

    DeactiveShowAvi(); // back to the outer one
    ASSERT_NE(CurrentWaitAnimation(), nullptr);
    EXPECT_EQ(CurrentWaitAnimation()->Kind(), 0);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    DeactiveShowAvi();
    EXPECT_EQ(CurrentWaitAnimation(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    DeactiveShowAvi();
    EXPECT_EQ(WaitAnimationDepth(), 0);
}

TEST(WaitAnimation, ClosedWhenACallFailsInsideTheHandler)
{
    // The module's pattern: close the animation, let the failure pass on.
    QWidget form;
    try {
        ActiveShowAvi(&form, 6);
        try {
            throw std::runtime_error("falha");
        } catch (...) {
            DeactiveShowAvi();
            throw;
        }
    } catch (const std::runtime_error &) {
    }
    EXPECT_EQ(CurrentWaitAnimation(), nullptr);
    EXPECT_EQ(WaitAnimationDepth(), 0);
}

TEST(WaitAnimation, FormDestroyedWhileShownIsHarmless)
{
    auto *form = new QWidget;
    form->show();
    ActiveShowAvi(form, 6);
    ASSERT_NE(CurrentWaitAnimation(), nullptr);
    delete form; // takes the animation with its window
    EXPECT_EQ(CurrentWaitAnimation(), nullptr);
    DeactiveShowAvi();
    EXPECT_EQ(WaitAnimationDepth(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

namespace {
// Notes whether the animation and the wait cursor were showing when a box came up.
class WatchingPresenter : public MessagePresenter {
public:
    bool present(MessageKind, const QString &, const QString &) override
    {
        ++boxes;
        animationVisible = CurrentWaitAnimation() && CurrentWaitAnimation()->isVisible();
        waitCursor = QApplication::overrideCursor() &&
                     QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        return true;
    }
    int boxes = 0;
    bool animationVisible = true;
    bool waitCursor = true;
};
} // namespace

TEST(WaitAnimation, HiddenWhileAnErrorBoxIsUp)
{
    auto watching = std::make_unique<WatchingPresenter>();
    WatchingPresenter *presenter = watching.get();
    auto previous = SetPresenter(std::move(watching));
    QWidget form;
    form.show();
    const bool ended = CallHandler([&] {
        ActiveShowAvi(&form, 6);
        try {
            MensErro(QStringLiteral("Falha no servidor."), true);
        } catch (...) {
            EXPECT_TRUE(CurrentWaitAnimation()->isVisible()); // back until the handler closes it
            DeactiveShowAvi();
            throw;
        }
    });
    EXPECT_FALSE(ended);
    EXPECT_EQ(presenter->boxes, 1);
    EXPECT_FALSE(presenter->animationVisible);
    EXPECT_FALSE(presenter->waitCursor);
    EXPECT_EQ(CurrentWaitAnimation(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    SetPresenter(std::move(previous));
}

TEST(WaitAnimation, OverAHiddenFormItShowsInTheActiveWindow)
{
    QWidget screen;
    screen.resize(600, 400);
    screen.show();
    screen.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen));
    QWidget hiddenDialog; // refreshed without being shown
    ActiveShowAvi(&hiddenDialog, 6);
    ASSERT_NE(CurrentWaitAnimation(), nullptr);
    EXPECT_EQ(CurrentWaitAnimation()->parentWidget(), &screen);
    EXPECT_TRUE(CurrentWaitAnimation()->isVisible());
    DeactiveShowAvi();
    EXPECT_EQ(CurrentWaitAnimation(), nullptr);
}
