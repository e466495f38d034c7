#include <gtest/gtest.h>

#include <stdlib.h>

#include "../pages/PDFFixtures.h"
#include "OutputTools.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/output/SearchablePDFPlan.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "tests/support/TestFolder.h"

using namespace velvane::core;
using namespace outputtest;
namespace fs = std::filesystem;

namespace {

class NoText : public OCREngine {
public:
    std::string name() const override { return "none"; }
    std::vector<TextRegion> recognize(const PageBitmap&, int64_t, std::stop_token) override { return {}; }
};

// A data folder of its own for the work leases.
class DataFolder {
public:
    DataFolder() {
        setenv("VELVANE_DATA_DIR", folder.path().c_str(), 1);
        source = folder / "文件.pdf";
        writeBytes(source, pagetest::cairoTextPDF({{{72, 100, "one"}}, {{72, 100, "two"}}}));
    }
    ~DataFolder() { unsetenv("VELVANE_DATA_DIR"); }
    velvane::testsupport::TemporaryFolder folder;
    fs::path source;
};

class FakeRecords : public SearchablePlanRecords {
public:
    Snapshot load(const fs::path&, const std::string&, int64_t pages, const std::shared_ptr<DocumentWorkLease>&) override {
        Snapshot s;
        s.pageCount = pages - 1;
        s.removedPages = {0};
        s.unreviewedPages = 1;
        s.pendingIssues = 2;
        return s;
    }
    void validate(const std::shared_ptr<DocumentWorkLease>&) override {}
    std::string proof() override { return proofs.at(std::min(calls++, proofs.size() - 1)); }
    void recordOutput(const fs::path& output, const std::string& proof) override { recorded = {output, proof}; }
    std::vector<std::string> proofs{"p0"};
    size_t calls = 0;
    std::optional<std::pair<fs::path, std::string>> recorded;
};

}  // namespace

TEST(SearchablePDFPlan, OriginalCopyOfAnUnanalysedPDF) {
    DataFolder data;
    EXPECT_EQ(errorOf([&] { SearchablePDFPlan::make(data.folder / "missing.txt", SearchablePDFMode::original); }),
              "請選擇 PDF 文件。");
    auto plan = SearchablePDFPlan::make(data.source, SearchablePDFMode::original);
    EXPECT_EQ(plan.pageCount(), 2);
    EXPECT_EQ(plan.unreviewedPages(), 0);
    EXPECT_EQ(plan.fingerprint(), FileDigest::sha256(data.source));
    std::optional<std::string> archivedProof = "unset";
    auto result = plan.exportSearchable(std::make_shared<NoText>(), nullptr, {},
                                        [&](const fs::path&, const std::optional<std::string>& proof) {
                                            archivedProof = proof;
                                            return nlohmann::json{{"status", "archived"}};
                                        });
    EXPECT_EQ(result.output.filename(), "文件_原文_可搜尋.pdf");
    EXPECT_EQ(archivedProof, std::nullopt);
    EXPECT_EQ((*result.archive)["status"], "archived");
}

TEST(SearchablePDFPlan, BusyChangedOrStaleDocumentsKeepNothing) {
    DataFolder data;
    {
        auto held = DocumentWorkLease::open(FileDigest::sha256(data.source), AppPaths::dataRoot());
        EXPECT_EQ(errorOf([&] { SearchablePDFPlan::make(data.source, SearchablePDFMode::original); }),
                  DocumentWorkBusy::text);
    }
    auto plan = SearchablePDFPlan::make(data.source, SearchablePDFMode::original);
    std::string original = readBytes(data.source);
    writeBytes(data.source, original + "%changed\n");
    EXPECT_EQ(errorOf([&] { plan.exportSearchable(std::make_shared<NoText>(), nullptr, {}); }), "原檔已變動，請重新開啟。");
    writeBytes(data.source, original);

    auto records = std::make_shared<FakeRecords>();
    records->proofs = {"p0", "p1"};  // the decisions change while the file is written
    auto redacted = SearchablePDFPlan::make(data.source, SearchablePDFMode::redacted, records);
    EXPECT_EQ(redacted.pageCount(), 1);
    EXPECT_EQ(redacted.pendingIssues(), 2);
    EXPECT_EQ(errorOf([&] { redacted.exportSearchable(std::make_shared<NoText>(), nullptr, {}); }),
              "頁面安排或人工決定已變更，請重新匯出最新副本。");
    EXPECT_FALSE(records->recorded);
    auto names = data.folder.names();
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.find(".pdf") != std::string::npos; }), 1);

    records->proofs = {"p0"};
    records->calls = 0;
    auto result = redacted.exportSearchable(std::make_shared<NoText>(), nullptr, {});
    EXPECT_EQ(result.output.filename(), "文件_去識別化_可搜尋.pdf");
    EXPECT_EQ(result.pageCount, 1);
    ASSERT_TRUE(records->recorded);
    EXPECT_EQ(records->recorded->second, "p0");
}
