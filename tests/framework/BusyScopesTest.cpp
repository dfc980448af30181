// The two busy indicators for a scope, the wait animation and the hourglass: closed
// on every way out, and never twice.
#include "contracts/HostRoutines.h"
#include "platform/framework/gui/routines/WaitAnimation.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <stdexcept>

TEST(BusyScopes, TheAnimationClosesOnEveryWayOutAndOnlyOnce)
{
    QWidget form;
    ASSERT_EQ(WaitAnimationDepth(), 0);
    {
        TShowAvi outer(&form, 6);
        try {
            TShowAvi inner(&form, 1);
            EXPECT_EQ(WaitAnimationDepth(), 2);
            throw std::runtime_error("falha");
        } catch (const std::runtime_error &) {
        }
        EXPECT_EQ(WaitAnimationDepth(), 1) << "the failure closed the inner one only";
        outer.Close();
        EXPECT_EQ(WaitAnimationDepth(), 0);
        TShowAvi other(&form, 6);
        outer.Close(); // already closed: does not close another scope's animation
        EXPECT_EQ(WaitAnimationDepth(), 1);
    }
    EXPECT_EQ(WaitAnimationDepth(), 0);
}

TEST(BusyScopes, TheHourglassIsRestoredOnEveryWayOutAndOnlyOnce)
{
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    try {
        THourGlass cursor;
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        throw std::runtime_error("falha");
    } catch (const std::runtime_error &) {
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    QApplication::setOverrideCursor(Qt::IBeamCursor); // someone else's, underneath
    {
        THourGlass cursor;
        cursor.Restore();
        cursor.Restore();
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::IBeamCursor);
    }
    ASSERT_NE(QApplication::overrideCursor(), nullptr) << "the end of the scope restores nothing more";
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::IBeamCursor);
    QApplication::restoreOverrideCursor();
}
