// Visual signature: the picture drawn in its rectangle, size limits of the picture, and the
// refusals of the check and writing forms.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <nlohmann/json.hpp>

#include "pdf-pages/StrictBase64.h"
#include "tests/pdf-pages/support/PDFFixtures.h"
#include "tests/pdf-pages/support/PopplerView.h"
#include "tests/pdf-pages/support/ToolRunner.h"
#include "tests/support/TestFolder.h"

using namespace velvane::testsupport;
using velvane::pdfpages::encodeBase64;
using nlohmann::json;

namespace {

// Fails the test when a command reads a request it should not read.
class UnreadableRequest : public velvane::pdfpages::RequestSource {
public:
    std::optional<std::string> readAll(size_t) override {
        ADD_FAILURE() << "request read";
        return std::nullopt;
    }
};

// The picture PDF grown to exactly `size` bytes: padding in a comment, then a second pointer to
// the same cross-reference table so that readers still find it at the end.
std::string paddedTo(const std::string& pdf, size_t size) {
    size_t at = pdf.rfind("startxref");
    std::string offset = pdf.substr(at + 10, pdf.find('\n', at + 10) - (at + 10));
    std::string tail = "\nstartxref\n" + offset + "\n%%EOF\n";
    return pdf + "%" + std::string(size - pdf.size() - 1 - tail.size(), 'x') + tail;
}

class SignatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        FixtureDocument doc;
        doc.addPage(200, 200);
        QPDFObjectHandle second = doc.addPage(200, 200);
        second.replaceKey("/Annots", doc.indirect("[]"));
        doc.write(folder / "in.pdf");
    }
    std::string path(const char* name) { return (folder / name).string(); }
    json request(json changes = json::object()) {
        json r = {{"page", 1}, {"rect", {50, 50, 150, 100}}, {"id", "簽名-1"},
                  {"appearance", encodeBase64(picturePDF(100, 50, 1, 0, 0))}};
        r.update(changes);
        return r;
    }
    int write(const json& r) { return runPages({"--visual-signature", path("in.pdf"), path("out.pdf")}, r.dump()).status; }
    TemporaryFolder folder;
};

TEST_F(SignatureTest, PictureIsDrawnInItsRectangle) {
    ASSERT_EQ(write(request()), 0);
    EXPECT_TRUE(qpdfCheckPasses(folder / "out.pdf"));
    PopplerView view(folder / "out.pdf");
    RenderedPage page = view.render(1);
    EXPECT_TRUE(page.at(100, 75).near({255, 0, 0}));
    EXPECT_TRUE(page.at(55, 55).near({255, 0, 0}));
    EXPECT_TRUE(page.at(40, 75).near({255, 255, 255}));
    EXPECT_TRUE(page.at(100, 110).near({255, 255, 255}));
    EXPECT_TRUE(view.render(0).at(100, 75).near({255, 255, 255}));
    QPDF out;
    out.processFile(path("out.pdf").c_str());
    QPDFObjectHandle second = out.getAllPages()[1];
    QPDFObjectHandle annotation = second.getKey("/Annots").getArrayItem(0);
    EXPECT_TRUE(annotation.getKey("/Subtype").isNameAndEquals("/Stamp"));
    EXPECT_EQ(annotation.getKey("/NM").getStringValue(), "簽名-1");  // its UTF-8 bytes, unchanged
    EXPECT_EQ(annotation.getKey("/F").getIntValue(), 4);
    EXPECT_FALSE(second.getKey("/Annots").isIndirect());
}

TEST_F(SignatureTest, PictureSizeLimit) {
    std::string picture = picturePDF(100, 50, 0, 0, 1);
    EXPECT_EQ(write(request({{"appearance", encodeBase64(paddedTo(picture, 25'165'824))}})), 0);
    std::filesystem::remove(folder / "out.pdf");
    EXPECT_EQ(write(request({{"appearance", encodeBase64(paddedTo(picture, 25'165'825))}})), 1);
    std::string wrapped = encodeBase64(picture);
    for (size_t at = 76; at < wrapped.size(); at += 77) wrapped.insert(at, "\n");
    EXPECT_EQ(write(request({{"appearance", wrapped}})), 1);
    EXPECT_EQ(write(request({{"appearance", ""}})), 1);
    EXPECT_EQ(write(request({{"appearance", encodeBase64("not a pdf")}})), 1);
    EXPECT_FALSE(std::filesystem::exists(folder / "out.pdf"));
}

TEST_F(SignatureTest, RefusesBadPlacements) {
    json rows[] = {{{"page", 2}}, {{"page", -1}}, {{"page", true}}, {{"rect", {10, 10, 10, 50}}},
                   {{"rect", {50, 10, 10, 60}}}, {{"rect", {1, 2, 3}}}, {{"rect", {0, 0, "5", 5}}},
                   {{"id", ""}}, {{"id", 5}}};
    for (const json& changes : rows) {
        EXPECT_EQ(write(request(changes)), 1) << changes;
        EXPECT_FALSE(std::filesystem::exists(folder / "out.pdf"));
    }
    json noId = request();
    noId.erase("id");
    EXPECT_EQ(write(noId), 1);
    json noPage = request();
    noPage.erase("page");
    EXPECT_EQ(write(noPage), 0);  // the first page
}

TEST_F(SignatureTest, CheckFormReadsNoRequest) {
    FixtureDocument signedDoc;
    QPDFObjectHandle page = signedDoc.addPage();
    signedDoc.addField(signedDoc.addAnnotation(page, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (s) /V << >> /Rect [0 0 1 1] >>"));
    signedDoc.write(folder / "signed.pdf");
    UnreadableRequest unread;
    auto check = [&](const std::string& file) {
        std::vector<std::string> argv{"OstrellPDFPages", "--visual-signature", file};
        return velvane::pdfpages::runTool(argv, unread).status;
    };
    EXPECT_EQ(check(path("in.pdf")), 0);
    EXPECT_EQ(check(path("signed.pdf")), 1);
    ASSERT_EQ(runPages({"--protect-pdf", path("in.pdf"), path("locked.pdf")},
                       R"({"existingOwner":"","reader":"","owner":"o","printing":true,"editing":true})")
                  .status,
              0);
    EXPECT_EQ(check(path("locked.pdf")), 1);
}

}  // namespace
