#include <gtest/gtest.h>
#include <sys/stat.h>

#include "FoundationTestSupport.h"
#include "VelvaneCore/foundation/AppPaths.h"

using namespace velvane::core;
using velvane::testing::ScopedEnvironment;
using velvane::testing::TemporaryFolder;

namespace {

class DataFolders : public ::testing::Test {
protected:
    TemporaryFolder home;
    ScopedEnvironment homeVariable{"HOME", home.path().string()};
    ScopedEnvironment xdgData{"XDG_DATA_HOME", std::nullopt};
    ScopedEnvironment xdgRuntime{"XDG_RUNTIME_DIR", std::nullopt};
    ScopedEnvironment data{"VELVANE_DATA_DIR", std::nullopt};
    ScopedEnvironment shared{"VELVANE_SHARED_DATA_DIR", std::nullopt};
    ScopedEnvironment scratch{"VELVANE_PRIVATE_SCRATCH", std::nullopt};
    std::filesystem::path defaultRoot() const { return home.path() / ".local" / "share" / "Velvane"; }
};

TEST_F(DataFolders, DefaultsFollowTheUserDataFolder) {
    EXPECT_EQ(AppPaths::dataRoot(), defaultRoot());
    EXPECT_EQ(AppPaths::sharedDataRoot(), defaultRoot());
    ScopedEnvironment xdg("XDG_DATA_HOME", "/srv/xdg");
    EXPECT_EQ(AppPaths::dataRoot(), std::filesystem::path("/srv/xdg/Velvane"));
    ScopedEnvironment relativeXDG("XDG_DATA_HOME", "relative/xdg");
    EXPECT_EQ(AppPaths::dataRoot(), defaultRoot());
}

struct OverrideCase {
    const char* label;
    const char* dataValue;     // nullptr: unset
    const char* sharedValue;   // nullptr: unset
    const char* expectedData;  // nullptr: the default folder
    const char* expectedShared;
};

class Overrides : public DataFolders, public ::testing::WithParamInterface<OverrideCase> {};

TEST_P(Overrides, OnlyAbsolutePathsCount) {
    const auto& c = GetParam();
    auto value = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
    ScopedEnvironment dataVariable("VELVANE_DATA_DIR", value(c.dataValue));
    ScopedEnvironment sharedVariable("VELVANE_SHARED_DATA_DIR", value(c.sharedValue));
    auto expect = [&](const char* v) { return v ? std::filesystem::path(v) : defaultRoot(); };
    EXPECT_EQ(AppPaths::dataRoot(), expect(c.expectedData)) << c.label;
    EXPECT_EQ(AppPaths::sharedDataRoot(), expect(c.expectedShared)) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Variables, Overrides,
    ::testing::Values(OverrideCase{"data only", "/tmp/x", nullptr, "/tmp/x", "/tmp/x"},
                      OverrideCase{"shared only", nullptr, "/tmp/shared", nullptr, "/tmp/shared"},
                      OverrideCase{"both", "/d", "/s", "/d", "/s"},
                      OverrideCase{"relative data refused", "data", nullptr, nullptr, nullptr},
                      OverrideCase{"tilde refused", "~/data", nullptr, nullptr, nullptr},
                      OverrideCase{"empty refused", "", "", nullptr, nullptr},
                      OverrideCase{"relative shared refused", "/d", "shared", "/d", "/d"},
                      OverrideCase{"root accepted", "/", nullptr, "/", "/"},
                      OverrideCase{"used unchanged", "/a/../b/ ", nullptr, "/a/../b/ ", "/a/../b/ "}));

TEST_F(DataFolders, ScratchOverrideIsUsedAsGiven) {
    ScopedEnvironment variable("VELVANE_PRIVATE_SCRATCH", "/nonexistent/scratch");
    EXPECT_EQ(AppPaths::privateScratch(), std::filesystem::path("/nonexistent/scratch"));
    EXPECT_FALSE(std::filesystem::exists("/nonexistent/scratch"));
    ScopedEnvironment relative("VELVANE_PRIVATE_SCRATCH", "scratch");
    EXPECT_NE(AppPaths::privateScratch(), std::filesystem::path("scratch"));
}

TEST_F(DataFolders, DefaultScratchIsAPrivateFolderNeverTmp) {
    std::filesystem::path inData = AppPaths::privateScratch();
    EXPECT_EQ(inData, defaultRoot() / "PrivateScratch");
    struct stat info{};
    ASSERT_EQ(stat(inData.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    TemporaryFolder runtime;
    ScopedEnvironment runtimeVariable("XDG_RUNTIME_DIR", runtime.path().string());
    EXPECT_EQ(AppPaths::privateScratch(), runtime / "Velvane");
    ASSERT_EQ(stat((runtime / "Velvane").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
