#include <gtest/gtest.h>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/records/MaskEditHistory.h"
#include "ReviewTestSupport.h"

namespace velvane::core {
namespace {

using testing::nameMask;

const std::string fingerprint(64, 'c');

AnalysisCheckpointKey key(TextExtractionVersion version = TextExtractionVersion::legacy,
                          const char* source = "/tmp/docs/案件.pdf") {
    return AnalysisCheckpointKey(source, fingerprint, "config-1", version);
}

struct Fixture {
    DocumentReview review{{nameMask("王小明", 0), nameMask("李四", 1)}, {}, true};
    std::vector<MaskHistoryEntry> undo, redo;

    Fixture() {
        auto edit = review.recordMaskEdit([](DocumentReview& r) { r.setMaskEnabled(r.masks[0].id, false); });
        undo.push_back(MaskHistoryEntry::forEdit("保留王小明", *edit));
        undo.push_back(MaskHistoryEntry::forPageRemoval(PageRemovalEdit{0, false, true}));
    }
    MaskEditHistory capture(std::set<int64_t> removed = {0}) const {
        return MaskEditHistory::capture(key(), review, removed, undo, redo);
    }
};

void resign(MaskEditHistory& history) { history.checksum = MaskEditHistory::checksumOf(history.content); }

TEST(MaskEditHistory, CaptureBindsTheState) {
    Fixture f;
    const auto history = f.capture({3, 1});
    EXPECT_EQ(history.content.version, 2);
    EXPECT_FALSE(history.content.extractionVersion);
    EXPECT_FALSE(history.content.toJSON().contains("extractionVersion"));
    EXPECT_EQ(history.content.removedPages, (std::vector<int64_t>{1, 3}));
    EXPECT_TRUE(history.matches(key(), f.review, {1, 3}));
    EXPECT_TRUE(history.matches(key(TextExtractionVersion::legacy, "/elsewhere/moved.pdf"), f.review, {1, 3}));
    EXPECT_FALSE(history.matches(key(), f.review, {1}));

    const auto word = MaskEditHistory::capture(key(TextExtractionVersion::wordControlsV1), f.review, {}, f.undo, {});
    EXPECT_EQ(word.content.version, 3);
    EXPECT_EQ(word.content.toJSON().at("extractionVersion"), "wordControlsV1");
    EXPECT_TRUE(word.matches(key(TextExtractionVersion::wordControlsV1), f.review, {}));
    EXPECT_FALSE(word.matches(key(), f.review, {}));

    DocumentReview changed = f.review;
    changed.setMaskEnabled(changed.masks[1].id, false);
    EXPECT_FALSE(history.matches(key(), changed, {1, 3}));
}

TEST(MaskEditHistory, TamperedContentOrChecksumIsRefused) {
    Fixture f;
    const auto history = f.capture();
    const auto stored = CanonicalJSON::parse(CanonicalJSON::write(history.toJSON()));
    EXPECT_TRUE(MaskEditHistory::fromJSON(stored).matches(key(), f.review, {0}));

    auto titleChanged = stored;
    titleChanged["content"]["undo"][0]["title"] = "保留王小明!";
    EXPECT_FALSE(MaskEditHistory::fromJSON(titleChanged).matches(key(), f.review, {0}));
    auto coordinateChanged = stored;
    coordinateChanged["content"]["undo"][0]["edit"]["after"][0]["mask"]["bounds"][0][0] = 0.2;
    EXPECT_FALSE(MaskEditHistory::fromJSON(coordinateChanged).matches(key(), f.review, {0}));
    auto checksumChanged = stored;
    std::string sum = checksumChanged["checksum"];
    sum[0] = sum[0] == '0' ? '1' : '0';
    checksumChanged["checksum"] = sum;
    EXPECT_FALSE(MaskEditHistory::fromJSON(checksumChanged).matches(key(), f.review, {0}));

    auto outOfOrder = f.capture({1, 3});
    outOfOrder.content.removedPages = std::vector<int64_t>{3, 1};
    resign(outOfOrder);
    EXPECT_FALSE(outOfOrder.matches(key(), f.review, {1, 3}));
}

TEST(MaskEditHistory, VersionsBindExtractionAndRemovedPages) {
    Fixture f;
    auto v3Legacy = f.capture();
    v3Legacy.content.version = 3;
    resign(v3Legacy);
    EXPECT_FALSE(v3Legacy.matches(key(), f.review, {0}));
    auto v2Powerpoint = f.capture();
    v2Powerpoint.content.extractionVersion = TextExtractionVersion::powerPointFieldsV1;
    resign(v2Powerpoint);
    EXPECT_FALSE(v2Powerpoint.matches(key(TextExtractionVersion::powerPointFieldsV1), f.review, {0}));
    auto v4 = f.capture();
    v4.content.version = 4;
    resign(v4);
    EXPECT_FALSE(v4.matches(key(), f.review, {0}));

    Fixture masksOnly;
    masksOnly.undo.pop_back();
    auto v1 = masksOnly.capture({});
    v1.content.version = 1;
    v1.content.removedPages.reset();
    resign(v1);
    EXPECT_TRUE(v1.matches(key(), masksOnly.review, {2}));
    v1.content.removedPages = std::vector<int64_t>{2};
    resign(v1);
    EXPECT_FALSE(v1.matches(key(), masksOnly.review, {2}));
    auto v1WithRemoval = f.capture();
    v1WithRemoval.content.version = 1;
    v1WithRemoval.content.removedPages.reset();
    resign(v1WithRemoval);
    EXPECT_FALSE(v1WithRemoval.matches(key(), f.review, {0}));
}

TEST(MaskEditHistory, EntryLimitsAndTitles) {
    Fixture f;
    const MaskHistoryEntry entry = f.undo.front();
    EXPECT_NO_THROW(MaskEditHistory::capture(key(), f.review, {}, std::vector<MaskHistoryEntry>(200, entry), {}));
    try {
        MaskEditHistory::capture(key(), f.review, {}, std::vector<MaskHistoryEntry>(150, entry),
                                 std::vector<MaskHistoryEntry>(51, entry));
        FAIL();
    } catch (const RedactError& error) {
        EXPECT_EQ(error.description(), "復原紀錄超過 200 步上限。");
    }

    std::vector<MaskHistoryEntry> undo(200, entry), redo(3, entry);
    undo.front().title = "最舊";
    MaskEditHistory::record(MaskHistoryEntry::forEdit("最新", *entry.edit), undo, redo);
    EXPECT_EQ(undo.size(), 200u);
    EXPECT_NE(undo.front().title, "最舊");
    EXPECT_EQ(undo.back().title, "最新");
    EXPECT_TRUE(redo.empty());

    auto withTitle = [&](std::string title) {
        auto copy = entry;
        copy.title = std::move(title);
        return MaskEditHistory::capture(key(), f.review, {}, {copy}, {}).matches(key(), f.review, {});
    };
    std::string longest;
    for (int i = 0; i < 200; ++i) longest += "字";
    EXPECT_TRUE(withTitle(longest));
    EXPECT_FALSE(withTitle(longest + "字"));
    EXPECT_FALSE(withTitle(""));
    auto both = entry;
    both.pageRemoval = PageRemovalEdit{0, false, true};
    EXPECT_FALSE(MaskEditHistory::capture(key(), f.review, {}, {both}, {}).matches(key(), f.review, {}));
    MaskHistoryEntry neither{"空白", std::nullopt, std::nullopt};
    EXPECT_FALSE(MaskEditHistory::capture(key(), f.review, {}, {neither}, {}).matches(key(), f.review, {}));
    auto sameState = MaskHistoryEntry::forPageRemoval(PageRemovalEdit{0, true, true});
    EXPECT_FALSE(MaskEditHistory::capture(key(), f.review, {}, {sameState}, {}).matches(key(), f.review, {}));
}

TEST(MaskEditHistory, StoredEditWithRepeatedMaskIsUnreadable) {
    Fixture f;
    auto stored = f.capture().toJSON();
    auto& after = stored["content"]["undo"][0]["edit"]["after"];
    after.push_back(after[0]);
    try {
        MaskEditHistory::fromJSON(stored);
        FAIL();
    } catch (const JSONFieldError& error) {
        EXPECT_STREQ(error.what(), "Duplicate history IDs");
    }
}

TEST(PageRemoval, TitlesAndApplying) {
    const auto mark = MaskHistoryEntry::forPageRemoval(PageRemovalEdit{0, false, true});
    EXPECT_EQ(mark.title, "標記移除第 1 頁");
    EXPECT_EQ(mark.affectedPages(), std::set<int64_t>{0});
    EXPECT_EQ(MaskHistoryEntry::forPageRemoval(PageRemovalEdit{4, true, false}).title, "取消移除第 5 頁");

    const PageRemovalEdit edit = *mark.pageRemoval;
    EXPECT_EQ(edit.apply({}, 3, true), std::set<int64_t>{0});
    EXPECT_EQ(edit.apply({0, 2}, 3, false), std::set<int64_t>{2});
    auto refused = [](const std::function<void()>& run, const std::string& message) {
        try {
            run();
            FAIL();
        } catch (const RedactError& error) {
            EXPECT_EQ(error.description(), message);
        }
    };
    refused([&] { edit.apply({0}, 3, true); }, "頁面復原紀錄與目前狀態不符，未變更頁面。");
    refused([&] { edit.apply({}, 3, false); }, "頁面復原紀錄與目前狀態不符，未變更頁面。");
    refused([] { PageRemovalEdit{10, false, true}.apply({}, 10, true); }, "頁面復原紀錄與目前狀態不符，未變更頁面。");
    refused([&] { edit.apply({1, 2}, 3, true); }, "沒有保留任何頁面。");
    bool checked = false;
    EXPECT_EQ(edit.apply({1}, 3, true, [&](int64_t, const std::set<int64_t>&) { checked = true; }),
              (std::set<int64_t>{0, 1}));
    EXPECT_TRUE(checked);
}

}  // namespace
}  // namespace velvane::core
