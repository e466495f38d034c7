#include <fstream>

#include <gtest/gtest.h>

#include "VelvaneCore/foundation/PIIKind.h"
#include "VelvaneCore/foundation/SettingsStore.h"
#include "tests/session/SessionTestSupport.h"

namespace velvane::app {
namespace {

using testing::SessionWorld;

TEST(SessionState, FreshDataFolderGivesTheInitialState) {
    SessionWorld world;
    auto model = world.model();
    EXPECT_EQ(model->status(), AppModel::initialStatus);
    EXPECT_EQ(model->projectName(), "單檔模式");
    EXPECT_EQ(model->kinds().size(), core::piikind::allCases.size());
    EXPECT_EQ(model->kinds().size(), 12u);
    EXPECT_EQ(model->choice(), core::OCRChoice::paddle);
    EXPECT_EQ(model->auditMode(), core::AuditMode::standard);
    EXPECT_TRUE(model->recoveryEnabled());
    EXPECT_EQ(model->page(), 0);
    EXPECT_EQ(model->pageCount(), 0);
    EXPECT_FALSE(model->error());
    EXPECT_FALSE(model->busy());
}

TEST(SessionState, UnreadableSettingsKeepDefaultsAndShowTheReloadMessage) {
    SessionWorld world;
    std::ofstream(world.data / "settings.json") << "{not json";
    auto model = world.model();
    EXPECT_EQ(model->settings(), core::AppSettings::defaults());
    ASSERT_TRUE(model->error());
    EXPECT_EQ(*model->error(), "無法讀取共用設定。請在設定中重新儲存，或使用 CLI settings reset。");
}

TEST(SessionState, SettingsFileDecidesCheckLevelAndRecoveryButNotTheEngine) {
    SessionWorld world;
    core::AppSettings settings;
    settings.mode = core::AuditMode::rules;
    settings.recovery = false;
    settings.ocr = core::OCRPreference::native;
    std::ofstream(world.data / "settings.json") << core::SettingsStore::encode(settings);
    auto model = world.model();
    EXPECT_EQ(model->auditMode(), core::AuditMode::rules);
    EXPECT_FALSE(model->recoveryEnabled());
    EXPECT_EQ(model->choice(), core::OCRChoice::paddle);
    EXPECT_EQ(model->settings(), settings);
}

TEST(SessionState, PreviewIdentifiersDifferWithinAndAcrossModels) {
    SessionWorld world;
    auto first = world.model();
    auto second = world.model();
    EXPECT_NE(first->previewRequest(), first->previewRevision());
    EXPECT_NE(first->previewRequest(), second->previewRequest());
    EXPECT_NE(first->previewRevision(), second->previewRevision());
}

TEST(SessionState, ClearingTheErrorKeepsTheLastProblemReportText) {
    SessionWorld world;
    auto model = world.model();
    std::vector<std::optional<std::string>> seen;
    model->errorChanged.connect([&](const std::optional<std::string>& value) {
        seen.push_back(value);
        EXPECT_NE(model->error(), value);  // observers run before the value is stored
    });
    model->setError("出了問題。");
    model->setError(std::nullopt);
    EXPECT_FALSE(model->error());
    ASSERT_TRUE(lastProblemReportError());
    EXPECT_EQ(*lastProblemReportError(), "出了問題。");
    EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace velvane::app
