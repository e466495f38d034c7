#include <atomic>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/workers/BatchProcessRecords.h"
#include "VelvaneCore/workers/BatchProgressWriter.h"
#include "WorkerTestSupport.h"

using namespace velvane::core;
namespace fs = std::filesystem;

namespace {

class ProgressWriterTest : public ::testing::Test {
protected:
    testsupport::TemporaryFolder folder;
    double now = 100;
    UUID nonce = UUID::random();
    BatchProgressWriter writer{nonce, folder / "run" / "progress.json", [this] { return now; }};

    std::optional<BatchProcessProgress> written() {
        if (!fs::exists(writer.file())) return std::nullopt;
        return BatchProcessProgress::fromJSON(nlohmann::json::parse(PrivateFiles::read(writer.file(), 8192)));
    }
};

}  // namespace

TEST_F(ProgressWriterTest, NumbersThrottlesAndClamps) {
    writer.report("a", 0.3, true);
    EXPECT_EQ(written()->sequence, 1);
    now += 0.1;
    writer.report("b", 0.4, true);  // inside the window: dropped
    EXPECT_EQ(written()->message, "a");
    writer.report("c", 1, true);  // a final record always goes out
    EXPECT_EQ(written()->sequence, 2);
    struct Case {
        double given, stored;
    };
    for (const Case& c : {Case{1.7, 1}, Case{-0.2, 0}, Case{0.5, 0.5}}) {
        now += 0.2;
        writer.report("x", c.given, true);
        EXPECT_EQ(written()->fraction, c.stored) << c.given;
        EXPECT_EQ(written()->nonce, nonce);
    }
    EXPECT_EQ(writer.sequence(), 5);
    EXPECT_NO_THROW(writer.throwIfFailed());
}

TEST_F(ProgressWriterTest, NotANumberFailsTheRunForGood) {
    writer.report("a", 0.1, true);
    now += 0.05;
    writer.report("nan inside the window", std::nan(""), true);
    EXPECT_NO_THROW(writer.throwIfFailed());  // dropped by the throttle
    now += 0.2;
    writer.report("nan", std::nan(""), true);
    now += 0.2;
    writer.report("later", 1, true);
    EXPECT_EQ(written()->message, "a");
    EXPECT_EQ(testsupport::thrownMessage([&] { writer.throwIfFailed(); }), "批次進度無效。");
}

TEST_F(ProgressWriterTest, MessagesAreCutToAThousandCharactersAndReworded) {
    std::string long1200;
    for (int i = 0; i < 1200; ++i) long1200 += "頁";
    writer.report("重試失敗內容 " + long1200, 0.2, true);
    EXPECT_EQ(unicode::graphemeCount(written()->message), 1000);
    EXPECT_TRUE(written()->message.starts_with("重試失敗內容 "));
    now += 1;
    writer.report("PaddleOCR " + long1200, 0.3, false);
    EXPECT_EQ(written()->message.find("PaddleOCR"), std::string::npos);
    EXPECT_LE(unicode::graphemeCount(written()->message), 1000);
}

TEST_F(ProgressWriterTest, ScaledReports) {
    writer.reportOfficePreparation(3, 12);
    EXPECT_EQ(written()->message, "準備 Office 頁面 3／12");
    EXPECT_DOUBLE_EQ(written()->fraction, 0.0375);
    now += 1;
    writer.reportExport(1, 0);
    EXPECT_EQ(written()->message, "另存進度 1／0");
    EXPECT_DOUBLE_EQ(written()->fraction, 1.0);
    now += 1;
    writer.reportAnalysis("第 1／2 頁", 0.5, true);
    EXPECT_DOUBLE_EQ(written()->fraction, 0.55);
    now += 1;
    writer.reportAnalysis("第 1／2 頁", 0.5, false);
    EXPECT_DOUBLE_EQ(written()->fraction, 0.5);
}

TEST(ProgressWriter, AFolderThatCannotBeMadeFailsAtTheCheck) {
    testsupport::TemporaryFolder folder;
    PrivateFiles::writeNew("", folder / "blocked");  // a file where the folder would go
    BatchProgressWriter writer(UUID::random(), folder / "blocked" / "progress.json");
    writer.report("a", 0.5, true);
    EXPECT_ANY_THROW(writer.throwIfFailed());
    writer.report("b", 1, true);
    EXPECT_EQ(writer.sequence(), 1);  // nothing written after the failure
}

TEST(ProgressWriter, ConcurrentReportersNeverLetALowerSequenceWin) {
    testsupport::TemporaryFolder folder;
    BatchProgressWriter writer(UUID::random(), folder / "progress.json");
    std::atomic<bool> done{false};
    std::atomic<int64_t> regressions{0};
    std::thread reader([&] {
        int64_t last = 0;
        while (!done.load()) {
            try {
                auto record = BatchProcessProgress::fromJSON(
                    nlohmann::json::parse(PrivateFiles::read(folder / "progress.json", 8192)));
                if (record.sequence < last) ++regressions;
                last = record.sequence;
            } catch (...) {
            }
        }
    });
    std::vector<std::thread> reporters;
    for (int t = 0; t < 8; ++t)
        reporters.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) writer.report("thread " + std::to_string(t), 1, true);
        });
    for (auto& r : reporters) r.join();
    done = true;
    reader.join();
    EXPECT_EQ(regressions.load(), 0);
    EXPECT_EQ(BatchProcessProgress::fromJSON(nlohmann::json::parse(PrivateFiles::read(folder / "progress.json", 8192)))
                  .sequence,
              320);
    EXPECT_NO_THROW(writer.throwIfFailed());
}
