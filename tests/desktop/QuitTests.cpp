#include <gtest/gtest.h>

#include <QMessageBox>
#include <QAbstractButton>
#include <QMainWindow>

#include "tests/desktop/support/DesktopTestSupport.h"
#include "Velvane/session/QueuedMainActor.h"
#include "Velvane/shell/QuitController.h"

using namespace velvane::desktop;
using namespace std::chrono_literals;
using velvane::core::PendingWorkShutdown;
using velvane::app::QueuedMainActor;

namespace {

struct QuitTest : ::testing::Test {
    QueuedMainActor actor;
    PendingWorkShutdown registry{actor};
    int quits = 0;
    int prepares = 0;
    PendingWorkShutdown::PrepareDone held;
    QuitController controller{registry, [this] { ++quits; }};

    // Work whose prepare answers after the given delay on the fake clock (never when negative).
    velvane::core::UUID registerWork(std::chrono::seconds answerAfter, bool answer = true) {
        return registry.registerWork([] {},
                              [this, answerAfter, answer](PendingWorkShutdown::PrepareDone done) {
                                  ++prepares;
                                  held = done;
                                  if (answerAfter.count() >= 0) actor.schedule(answerAfter, [done, answer] { done(answer); });
                              },
                              [](bool) {});
    }
    QMessageBox* refusal() {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == "quitRefused" && widget->isVisible()) return qobject_cast<QMessageBox*>(widget);
        return nullptr;
    }
    void TearDown() override {
        while (QMessageBox* box = refusal()) box->close();
    }
};

TEST_F(QuitTest, NothingRegisteredQuitsAtOnce) {
    EXPECT_TRUE(controller.requestQuit());
    EXPECT_EQ(quits, 1);
}

TEST_F(QuitTest, WorkThatPreparesInTimeQuitsAfterwards) {
    registerWork(5s);
    EXPECT_FALSE(controller.requestQuit());
    actor.runPending();
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(controller.delegate().waiting());
    actor.advance(5s);
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(controller.delegate().waiting());
}

TEST_F(QuitTest, TwoRequestsRunOnePrepare) {
    registerWork(10s);
    EXPECT_FALSE(controller.requestQuit());
    actor.runPending();
    EXPECT_FALSE(controller.requestQuit());
    actor.advance(10s);
    EXPECT_EQ(prepares, 1);
    EXPECT_EQ(quits, 1);
}

TEST_F(QuitTest, ThirtySecondTimeOutKeepsTheApplicationWithTheAlert) {
    QMainWindow window;
    window.show();
    controller.setMainWindow(&window);
    registerWork(-1s);
    EXPECT_FALSE(controller.requestQuit());
    actor.advance(29s);
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(refusal(), nullptr);
    actor.advance(1s);
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(controller.delegate().waiting());
    QMessageBox* box = refusal();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "尚未結束 Ostrell");
    EXPECT_EQ(box->informativeText(), QuitController::refusedText);
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().front()->text(), "回到程式");
    EXPECT_TRUE(window.isVisible());
}

TEST_F(QuitTest, RefusedPrepareKeepsTheApplicationAndALaterQuitTriesAgain) {
    registerWork(1s, false);
    controller.requestQuit();
    actor.runPending();
    actor.advance(1s);
    EXPECT_EQ(quits, 0);
    EXPECT_NE(refusal(), nullptr);
    controller.requestQuit();
    actor.runPending();
    EXPECT_EQ(prepares, 2);
}

TEST_F(QuitTest, RequestAfterTheWorkWasRemovedWaitsForTheRunningPrepare) {
    velvane::core::UUID id = registerWork(-1s);
    EXPECT_FALSE(controller.requestQuit());
    actor.runPending();
    registry.unregister(id);
    EXPECT_EQ(controller.delegate().applicationShouldTerminate(), OstrellAppDelegate::TerminateReply::later);
    EXPECT_FALSE(controller.requestQuit());
    held(true);
    actor.advance(30s);
    EXPECT_EQ(prepares, 1);
    EXPECT_FALSE(controller.delegate().waiting());
}

}  // namespace
