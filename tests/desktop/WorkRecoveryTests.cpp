#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "tests/VelvaneCore/transaction/CommitChild.h"
#include "tests/desktop/support/DesktopTestSupport.h"
#include "Velvane/shell/InitializationRecoveryView.h"
#include "Velvane/windows/QtMainActorExecutor.h"
#include "VelvaneCore/intake/NewDocumentRecoveryStatus.h"

using namespace velvane::desktop;
using velvane::core::testing::Scenario;
using velvane::testsupport::TemporaryFolder;
using velvane::testsupport::findByText;
using velvane::testsupport::waitUntil;

namespace {

struct Stop : std::runtime_error {
    Stop() : std::runtime_error("stopped") {}
};

// A data folder whose new-document save was interrupted after its journal was written.
struct InterruptedSave {
    TemporaryFolder folder;
    Scenario scenario{folder.path()};
    InterruptedSave() {
        scenario.prepare();
        try {
            scenario.commitSingle([](const std::string& phase) {
                if (phase == "intent") throw Stop();
            });
        } catch (const Stop&) {
        }
    }
};

struct WorkRecoveryTest : ::testing::Test {
    InterruptedSave save;
    bool appBusy = false;
    std::unique_ptr<InitializationRecoveryView> view;
    std::vector<std::string> messages;

    void open() {
        auto model = std::make_unique<InitializationRecoveryModel>(save.scenario.root(), QtMainActorExecutor::shared());
        view = std::make_unique<InitializationRecoveryView>(std::move(model), [this] { return appBusy; });
        auto& model_ = view->model();
        model_.changed = [this, &model_] {
            messages.push_back(model_.message());
            view->refresh();
        };
        messages.push_back(model_.message());
        view->resize(620, 540);
        view->show();
    }
    QPushButton* recoverButton() { return view->findChild<QPushButton*>("recover"); }
};

TEST_F(WorkRecoveryTest, OpeningChecksOnceAndRecoveryCompletesTheSave) {
    open();
    ASSERT_TRUE(waitUntil([&] { return !view->model().working() && view->model().status(); }));
    EXPECT_EQ(messages.front(), InitializationRecoveryModel::notChecked);
    EXPECT_EQ(messages.at(1), "正在檢查…");
    EXPECT_EQ(view->model().status()->state, "pending");
    EXPECT_EQ(messages.back(), view->model().status()->message);
    EXPECT_NE(findByText<QLabel>(*view, "new.pdf"), nullptr);
    EXPECT_EQ(recoverButton()->text(), "重試恢復");
    EXPECT_TRUE(recoverButton()->isEnabled());
    velvane::testsupport::saveScreenshot(*view, "work-recovery.png");

    recoverButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !view->model().working(); }));
    EXPECT_EQ(view->model().status()->state, "none");
    EXPECT_EQ(view->model().message(), InitializationRecoveryModel::recovered);
    EXPECT_TRUE(std::filesystem::exists(save.scenario.out() / "new.pdf"));
    EXPECT_FALSE(recoverButton()->isEnabled());
}

TEST_F(WorkRecoveryTest, CheckingTwiceQuicklyRunsOneCheck) {
    open();
    ASSERT_TRUE(waitUntil([&] { return !view->model().working(); }));
    messages.clear();
    QPushButton* check = findByText<QPushButton>(*view, "重新檢查");
    view->model().run(false);
    view->model().run(false);
    check->click();
    ASSERT_TRUE(waitUntil([&] { return !view->model().working(); }));
    EXPECT_EQ(std::count(messages.begin(), messages.end(), std::string("正在檢查…")), 1);
}

TEST_F(WorkRecoveryTest, BusyMainWindowDisablesRecoveryButNotChecking) {
    appBusy = true;
    open();
    ASSERT_TRUE(waitUntil([&] { return !view->model().working(); }));
    EXPECT_TRUE(findByText<QLabel>(*view, "請先結束或暫停目前的辨識工作，再進行恢復。")->isVisibleTo(view.get()));
    EXPECT_FALSE(recoverButton()->isEnabled());
    EXPECT_TRUE(findByText<QPushButton>(*view, "重新檢查")->isEnabled());
}

TEST_F(WorkRecoveryTest, FailedCheckLeavesNoStatusAndShowsTheError) {
    // A file where the data folder should be: the check fails, nothing is recovered.
    TemporaryFolder other;
    std::ofstream(other / "data") << "x";
    auto model = std::make_unique<InitializationRecoveryModel>(other / "data" / "inner", QtMainActorExecutor::shared());
    InitializationRecoveryView failing(std::move(model), [] { return false; });
    failing.show();
    ASSERT_TRUE(waitUntil([&] { return failing.model().error().has_value(); }));
    EXPECT_EQ(failing.model().message(), InitializationRecoveryModel::failed);
    EXPECT_FALSE(failing.model().status().has_value());
    QPushButton* recover = failing.findChild<QPushButton*>("recover");
    EXPECT_EQ(recover->text(), "重試恢復");
    EXPECT_FALSE(recover->isEnabled());
    failing.model().run(true);
    EXPECT_FALSE(failing.model().working());
}

}  // namespace
