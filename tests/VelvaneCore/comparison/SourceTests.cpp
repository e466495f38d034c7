#include <gtest/gtest.h>

#include <fstream>

#include "../pages/PDFFixtures.h"
#include "VelvaneCore/comparison/ComparisonSource.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "tests/support/RefusalMessage.h"

namespace {

using namespace velvane::core;
namespace fs = std::filesystem;

constexpr auto message = &velvane::testsupport::refusalMessage;

// Hands back a prepared PDF for any Office bytes and remembers what it was asked.
class FakeRenderer : public OfficeRenderer {
public:
    explicit FakeRenderer(fs::path preview) : preview_(std::move(preview)) {}
    fs::path render(const std::string& data, const std::string& ext, bool visual, bool rebuild) override {
        calls.push_back({data.size(), ext, visual, rebuild});
        return preview_;
    }
    struct Call {
        size_t bytes;
        std::string ext;
        bool visual, rebuild;
    };
    std::vector<Call> calls;

private:
    fs::path preview_;
};

class SourceTest : public ::testing::Test {
protected:
    pagetest::ScratchFolder scratch;
    fs::path data() { return scratch.path / "data"; }
    fs::path pdf(const std::string& name, const std::string& line) {
        return pagetest::writeTemp(scratch.path, name, pagetest::cairoTextPDF({{{72, 100, line}}}));
    }
};

TEST_F(SourceTest, PDFIsItsOwnPreview) {
    UnavailableOfficeRenderer none;
    auto upper = pdf("REPORT.PDF", "text");
    auto s = ComparisonSource::prepare(upper, none, data());
    EXPECT_EQ(s.format, "pdf");
    EXPECT_EQ(s.pdf, s.original);
    EXPECT_EQ(s.pdfFingerprint, s.originalFingerprint);
    EXPECT_EQ(s.extractionVersion, std::nullopt);
    for (const char* name : {"a.doc", "a.xls", "a.ppt", "a.txt"}) {
        pagetest::writeTemp(scratch.path, name, "x");
        EXPECT_EQ(message([&] { ComparisonSource::prepare(scratch.path / name, none, data()); }),
                  "請選擇 PDF、Word、Excel、PowerPoint 或 ODT 文件。");
    }
}

TEST_F(SourceTest, OfficeFilesGoThroughTheRenderer) {
    auto preview = pdf("preview.pdf", "rendered");
    auto docx = pagetest::writeTemp(scratch.path, "letter.docx", "PK fake word bytes");
    FakeRenderer renderer(preview);
    auto s = ComparisonSource::prepare(docx, renderer, data());
    EXPECT_EQ(s.format, "docx");
    EXPECT_EQ(s.pdf, preview);
    EXPECT_EQ(s.extractionVersion, TextExtractionVersion::wordControlsV1);
    EXPECT_EQ(s.originalFingerprint, FileDigest::sha256(docx));
    ASSERT_EQ(renderer.calls.size(), 1u);
    EXPECT_EQ(renderer.calls[0].ext, "docx");
    EXPECT_TRUE(renderer.calls[0].visual);
    EXPECT_FALSE(renderer.calls[0].rebuild);

    auto odt = pagetest::writeTemp(scratch.path, "notes.odt", "odt bytes");
    EXPECT_EQ(ComparisonSource::prepare(odt, renderer, data()).extractionVersion, TextExtractionVersion::legacy);

    UnavailableOfficeRenderer none;
    EXPECT_EQ(message([&] { ComparisonSource::prepare(docx, none, data()); }),
              "本機 Office 預覽引擎尚未就緒，請完成引擎安裝後再開啟文件。");
}

TEST_F(SourceTest, BusyLeaseFailsOfficePreparationAtOnce) {
    auto docx = pagetest::writeTemp(scratch.path, "letter.docx", "PK fake word bytes");
    auto held = DocumentWorkLease::open(FileDigest::sha256(docx), data());
    FakeRenderer renderer(pdf("preview.pdf", "rendered"));
    EXPECT_EQ(message([&] { ComparisonSource::prepare(docx, renderer, data()); }), DocumentWorkBusy::text);
    EXPECT_TRUE(renderer.calls.empty());
}

TEST_F(SourceTest, ChangedFilesAndForeignPairRequests) {
    UnavailableOfficeRenderer none;
    auto before = ComparisonSource::prepare(pdf("a.pdf", "one"), none, data());
    auto after = ComparisonSource::prepare(pdf("b.pdf", "two"), none, data());
    VisualPairRequest foreign{std::string(64, 'e'), after.pdfFingerprint, 0, 0, 400, 8};
    fs::remove(before.pdf);  // not read: the fingerprints are compared first
    EXPECT_EQ(message([&] { ComparisonSource::comparePair(before, after, foreign); }), "配對與比較預覽不符。");
    pdf("a.pdf", "one changed");
    EXPECT_EQ(message([&] { before.verify(); }), "原始文件或比較預覽已變更，請重新比較。");
    EXPECT_EQ(message([&] { ComparisonSource::compareText(before, after); }), "原始文件或比較預覽已變更，請重新比較。");
}

}  // namespace
