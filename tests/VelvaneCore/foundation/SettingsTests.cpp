#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "FoundationTestSupport.h"
#include "VelvaneCore/foundation/AppSettings.h"
#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/foundation/SettingsStore.h"
#include "VelvaneCore/platform/CanonicalJSON.h"

using namespace velvane::core;
using velvane::testing::ScopedEnvironment;
using velvane::testing::TemporaryFolder;

namespace {

constexpr uint64_t GiB = 1073741824ULL;
const char* unreadable = "無法讀取共用設定。請在設定中重新儲存，或使用 CLI settings reset。";
const char* noKinds = "設定無法使用，請至少選擇一種遮蔽對象。";

EnvironmentReport machine(uint64_t memory) {
    return EnvironmentReport(memory, false, false, true, CPUFacts{"x86_64", "", true, true});
}

std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const RedactError& e) {
        return e.description();
    }
    return "<no error>";
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned permissions(const std::filesystem::path& path) {
    struct stat info{};
    stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

const std::string validFile =
    R"({"kinds":["name","phone"],"mode":"rules","ocr":"paddle","recovery":false,"version":1})";

// --- the record -----------------------------------------------------------------------------

TEST(AppSettingsRecord, DefaultsAreValidAndChecksRunInOrder) {
    AppSettings settings;
    EXPECT_NO_THROW(settings.validate());
    EXPECT_EQ(settings.kinds.size(), 12u);
    EXPECT_EQ(settings.ocr, OCRPreference::automatic);
    EXPECT_EQ(settings.mode, AuditMode::standard);
    EXPECT_TRUE(settings.recovery);

    AppSettings empty;
    empty.kinds.clear();
    EXPECT_EQ(messageOf([&] { empty.validate(); }), noKinds);
    AppSettings version2;
    version2.version = 2;
    EXPECT_EQ(messageOf([&] { version2.validate(); }), noKinds);
    AppSettings beta;
    beta.updates = UpdatePreferences{"Beta"};
    beta.kinds.clear();
    EXPECT_EQ(messageOf([&] { beta.validate(); }), "更新通道無效。");
}

TEST(AppSettingsRecord, EffectiveTierNeverExceedsTheMachine) {
    AppSettings settings;
    // Automatic: the machine's tier with a GPU, compact on the CPU runtime.
    EnvironmentReport withGPU(16 * GiB, true, false, true, CPUFacts{"x86_64", "", true, true});
    EXPECT_EQ(settings.effectiveTier(withGPU), ModelTier::balanced);
    EXPECT_EQ(settings.effectiveTier(machine(16 * GiB)), ModelTier::compact);
    EXPECT_EQ(settings.effectiveTier(machine(64 * GiB)), ModelTier::compact);
    settings.plan = ModelTier::balanced;
    EXPECT_EQ(settings.effectiveTier(machine(16 * GiB)), ModelTier::balanced);
    settings.plan = ModelTier::quality;
    EXPECT_EQ(settings.effectiveTier(machine(16 * GiB)), ModelTier::balanced);
    settings.plan = ModelTier::compact;
    EXPECT_EQ(settings.effectiveTier(machine(16 * GiB)), ModelTier::compact);
}

TEST(AppSettingsRecord, SelectingAPlanChecksTheMachine) {
    AppSettings settings;
    EXPECT_EQ(messageOf([&] { settings.selectPlan(ModelTier::compact, machine(8 * GiB - 1)); }),
              "這台電腦不支援所選方案。" + EnvironmentReport::requirementsText());
    EXPECT_FALSE(settings.plan);
    settings.selectPlan(std::nullopt, machine(8 * GiB - 1));
    EXPECT_FALSE(settings.plan);
    settings.selectPlan(ModelTier::balanced, machine(16 * GiB));
    EXPECT_EQ(settings.plan, ModelTier::balanced);
    EXPECT_THROW(settings.selectPlan(ModelTier::quality, machine(16 * GiB)), RedactError);
    EXPECT_EQ(settings.plan, ModelTier::balanced);
}

TEST(AppSettingsRecord, RecognitionLanguages) {
    using L = VisionLanguage;
    EXPECT_EQ(visionlanguage::recognitionLanguages(L::traditionalChinese, {"zh-Hant", "en-US"}),
              (std::vector<std::string>{"zh-Hant", "en-US"}));
    EXPECT_EQ(visionlanguage::recognitionLanguages(L::traditionalChinese, {"zh-Hant"}),
              (std::vector<std::string>{"zh-Hant"}));
    EXPECT_EQ(visionlanguage::recognitionLanguages(L::english, {"zh-Hant", "en-US"}),
              (std::vector<std::string>{"en-US"}));
    EXPECT_EQ(messageOf([] { visionlanguage::recognitionLanguages(L::japanese, {"zh-Hant", "en-US"}); }),
              "這台電腦的系統文字辨識不支援所選語言（日文）。請更換語言或文字讀取方式。");
}

TEST(AppSettingsRecord, JSONRoundTripKeepsEveryField) {
    AppSettings settings;
    settings.plan = ModelTier::quality;
    settings.ocr = OCRPreference::vision;
    settings.visionLanguage = VisionLanguage::japanese;
    settings.mode = AuditMode::enhanced;
    settings.kinds = {PIIKind::email, PIIKind::name};
    settings.archiveExports = false;
    settings.recovery = false;
    settings.retainNameEnding = true;
    settings.updates = UpdatePreferences{"stable"};
    EXPECT_EQ(AppSettings::fromJSON(settings.toJSON()), settings);
    EXPECT_EQ(AppSettings::defaults().toJSON().size(), 5u);  // optionals are left out
}

// --- the stored file -------------------------------------------------------------------------

class SettingsFile : public ::testing::Test {
protected:
    TemporaryFolder folder;
    std::filesystem::path path = folder / "settings.json";
    SettingsStore store{path};
};

TEST_F(SettingsFile, NoFileGivesDefaultsAndCreatesNothing) {
    EXPECT_EQ(store.load(), AppSettings::defaults());
    EXPECT_FALSE(std::filesystem::exists(path));
    std::filesystem::create_symlink(folder / "missing.json", path);
    EXPECT_EQ(store.load(), AppSettings::defaults());
}

TEST_F(SettingsFile, SizeLimitIsInclusive) {
    std::string padded = validFile;
    padded.insert(padded.size() - 1, std::string(65536 - validFile.size(), ' '));
    ASSERT_EQ(padded.size(), 65536u);
    writeText(path, padded);
    EXPECT_EQ(store.load().mode, AuditMode::rules);
    padded.insert(padded.size() - 1, " ");
    writeText(path, padded);
    EXPECT_EQ(messageOf([&] { store.load(); }), unreadable);
}

struct FileCase {
    const char* label;
    std::string text;
    bool readable;
};

class SettingsFileCases : public SettingsFile, public ::testing::WithParamInterface<FileCase> {};

TEST_P(SettingsFileCases, StrictReading) {
    writeText(path, GetParam().text);
    if (GetParam().readable)
        EXPECT_NO_THROW(store.load()) << GetParam().label;
    else
        EXPECT_EQ(messageOf([&] { store.load(); }), unreadable) << GetParam().label;
}

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsFileCases,
    ::testing::Values(
        FileCase{"minimal", validFile, true},
        FileCase{"unknown key ignored",
                 R"({"kinds":["name"],"mode":"rules","ocr":"paddle","recovery":true,"version":1,"extra":[1]})", true},
        FileCase{"null optionals",
                 R"({"kinds":["name"],"mode":"rules","ocr":"paddle","recovery":true,"version":1,"plan":null,"updates":null})",
                 true},
        FileCase{"repeated kinds", R"({"kinds":["name","name"],"mode":"rules","ocr":"paddle","recovery":true,"version":1})",
                 true},
        FileCase{"missing recovery", R"({"kinds":["name"],"mode":"rules","ocr":"paddle","version":1})", false},
        FileCase{"missing kinds", R"({"mode":"rules","ocr":"paddle","recovery":true,"version":1})", false},
        FileCase{"bad kind", R"({"kinds":["Name"],"mode":"rules","ocr":"paddle","recovery":true,"version":1})", false},
        FileCase{"kind not a string", R"({"kinds":[1],"mode":"rules","ocr":"paddle","recovery":true,"version":1})", false},
        FileCase{"bad mode", R"({"kinds":["name"],"mode":"Rules","ocr":"paddle","recovery":true,"version":1})", false},
        FileCase{"bad plan", R"({"kinds":["name"],"mode":"rules","ocr":"paddle","plan":"huge","recovery":true,"version":1})",
                 false},
        FileCase{"recovery as a string", R"({"kinds":["name"],"mode":"rules","ocr":"paddle","recovery":"yes","version":1})",
                 false},
        FileCase{"updates without channel",
                 R"({"kinds":["name"],"mode":"rules","ocr":"paddle","recovery":true,"updates":{},"version":1})", false},
        FileCase{"unknown channel",
                 R"({"kinds":["name"],"mode":"rules","ocr":"paddle","recovery":true,"updates":{"channel":"nightly"},"version":1})",
                 false},
        FileCase{"version 2", R"({"kinds":["name"],"mode":"rules","ocr":"paddle","recovery":true,"version":2})", false},
        FileCase{"empty kinds", R"({"kinds":[],"mode":"rules","ocr":"paddle","recovery":true,"version":1})", false},
        FileCase{"not an object", R"([1,2])", false},
        FileCase{"trailing comma", R"({"kinds":["name"],"mode":"rules","ocr":"paddle","recovery":true,"version":1,})", false},
        FileCase{"empty file", "", false}));

TEST_F(SettingsFile, OptionalKeysReadAsAbsent) {
    writeText(path, validFile);
    AppSettings loaded = store.load();
    EXPECT_FALSE(loaded.plan);
    EXPECT_FALSE(loaded.visionLanguage);
    EXPECT_FALSE(loaded.archiveExports);
    EXPECT_FALSE(loaded.retainNameEnding);
    EXPECT_FALSE(loaded.updates);
    EXPECT_EQ(loaded.kinds, (std::set<PIIKind>{PIIKind::name, PIIKind::phone}));
}

TEST_F(SettingsFile, LinksAndFoldersAreUnreadable) {
    auto target = folder / "real.json";
    writeText(target, validFile);
    std::filesystem::create_symlink(target, path);
    EXPECT_EQ(messageOf([&] { store.load(); }), unreadable);
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_EQ(messageOf([&] { store.load(); }), unreadable);
}

TEST_F(SettingsFile, RefusedSaveLeavesTheFileUntouched) {
    writeText(path, validFile);
    AppSettings settings;
    settings.kinds.clear();
    EXPECT_EQ(messageOf([&] { store.save(settings); }), noKinds);
    EXPECT_EQ(readText(path), validFile);
}

TEST_F(SettingsFile, SaveCreatesPrivateFoldersAndLeavesNoStagingFile) {
    auto nested = folder / "a" / "b" / "settings.json";
    SettingsStore nestedStore(nested);
    nestedStore.save(AppSettings::defaults());
    EXPECT_EQ(permissions(folder / "a"), 0700u);
    EXPECT_EQ(permissions(folder / "a" / "b"), 0700u);
    EXPECT_EQ(permissions(nested), 0600u);
    for (const auto& item : std::filesystem::directory_iterator(folder / "a" / "b"))
        EXPECT_EQ(item.path().filename(), "settings.json");
    EXPECT_EQ(nestedStore.load(), AppSettings::defaults());
}

TEST_F(SettingsFile, WrittenPrettyWithSortedKeys) {
    AppSettings settings;
    settings.plan = ModelTier::balanced;
    settings.updates = UpdatePreferences{"beta"};
    store.save(settings);
    std::string text = readText(path);
    EXPECT_EQ(text, CanonicalJSON::writePretty(settings.toJSON()));
    EXPECT_NE(text.find('\n'), std::string::npos);
    EXPECT_LT(text.find("\"kinds\""), text.find("\"mode\""));
    EXPECT_LT(text.find("\"plan\""), text.find("\"updates\""));
}

TEST(SharedSettings, WriteAndReadBackIsByteStable) {
    TemporaryFolder shared;
    ScopedEnvironment variable("VELVANE_SHARED_DATA_DIR", shared.path().string());
    SettingsStore store;
    EXPECT_EQ(store.url(), shared / "settings.json");
    AppSettings settings;
    settings.plan = ModelTier::compact;
    settings.visionLanguage = VisionLanguage::english;
    settings.kinds = {PIIKind::licensePlate, PIIKind::birthDate, PIIKind::name};
    settings.archiveExports = true;
    settings.retainNameEnding = false;
    settings.updates = UpdatePreferences{"stable"};
    store.save(settings);
    std::string first = readText(store.url());
    AppSettings loaded = store.load();
    EXPECT_EQ(loaded, settings);
    store.save(loaded);
    EXPECT_EQ(readText(store.url()), first);
}

// --- state files -----------------------------------------------------------------------------

TEST(LocalStateFiles, ReplacesAtomicallyAndCleansUp) {
    TemporaryFolder folder;
    auto path = folder / "state.json";
    LocalStateFiles::write("one", path);
    LocalStateFiles::write("two", path);
    EXPECT_EQ(readText(path), "two");
    EXPECT_EQ(permissions(path), 0600u);
    size_t count = 0;
    for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator(folder.path())) ++count;
    EXPECT_EQ(count, 1u);
}

TEST(LocalStateFiles, FailedRenameKeepsTheOldContentAndNoStagingFile) {
    TemporaryFolder folder;
    auto path = folder / "state";
    std::filesystem::create_directory(path);
    writeText(path / "inside", "kept");
    EXPECT_EQ(messageOf([&] { LocalStateFiles::write("new", path); }), "無法儲存本機設定或工作進度。");
    EXPECT_EQ(readText(path / "inside"), "kept");
    for (const auto& item : std::filesystem::directory_iterator(folder.path()))
        EXPECT_EQ(item.path().filename(), "state");
}

}  // namespace
