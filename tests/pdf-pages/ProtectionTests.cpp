// Password protection: request limits, owner password of protected input, signature policy,
// the page count of the check form, and what a viewer allows with each password.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <nlohmann/json.hpp>

#include "tests/pdf-pages/support/PDFFixtures.h"
#include "tests/pdf-pages/support/PopplerView.h"
#include "tests/pdf-pages/support/ToolRunner.h"
#include "tests/support/TestFolder.h"

using namespace velvane::testsupport;
using nlohmann::json;

namespace {

class ProtectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        FixtureDocument doc;
        for (int i = 0; i < 12; ++i) doc.addPage(100, 100, "0 0 1 rg 10 10 20 20 re f");
        doc.write(folder / "in.pdf");
    }
    std::string path(const char* name) { return (folder / name).string(); }
    json request(json changes = json::object()) {
        json r = {{"existingOwner", ""}, {"reader", "讀者"}, {"owner", "所有者-pass"}, {"printing", true}, {"editing", false}};
        r.update(changes);
        return r;
    }
    // A copy of in.pdf protected with user "u" and owner "o".
    void writeEncrypted(const char* name) {
        QPDF pdf;
        pdf.processFile(path("in.pdf").c_str());
        std::string target = path(name);  // the writer keeps the pointer
        QPDFWriter writer(pdf, target.c_str());
        writer.setR6EncryptionParameters("u", "o", true, true, true, true, true, true, qpdf_r3p_full, true);
        writer.write();
    }
    TemporaryFolder folder;
};

TEST_F(ProtectionTest, CheckFormPrintsThePageCount) {
    auto result = runPages({"--protect-pdf", path("in.pdf")}, R"({"existingOwner":""})");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardOutput, "12");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"in.pdf"});
}

TEST_F(ProtectionTest, RequestLimitIs4096Bytes) {
    std::string base = request().dump();
    std::string fits = base + std::string(4096 - base.size(), ' ');
    EXPECT_EQ(runPages({"--protect-pdf", path("in.pdf"), path("out.pdf")}, fits).status, 0);
    EXPECT_EQ(runPages({"--protect-pdf", path("in.pdf"), path("out2.pdf")}, fits + " ").status, 1);
    EXPECT_FALSE(std::filesystem::exists(folder / "out2.pdf"));
}

TEST_F(ProtectionTest, WrittenCopyOpensWithEachPasswordOnly) {
    ASSERT_EQ(runPages({"--protect-pdf", path("in.pdf"), path("out.pdf")}, request().dump()).status, 0);
    EXPECT_TRUE(qpdfCheckPasses(folder / "out.pdf", "讀者"));
    QPDF copy;
    copy.processFile(path("out.pdf").c_str(), "讀者");
    int revision = 0, permissions = 0;
    ASSERT_TRUE(copy.isEncrypted(revision, permissions));
    EXPECT_EQ(revision, 6);
    EXPECT_TRUE(copy.allowPrintHighRes());
    EXPECT_FALSE(copy.allowModifyOther());
    EXPECT_FALSE(PopplerView(folder / "out.pdf").opened());
    PopplerView reader(folder / "out.pdf", "讀者");
    ASSERT_TRUE(reader.opened());
    EXPECT_EQ(reader.pageCount(), 12);
    EXPECT_TRUE(reader.mayPrint());
    EXPECT_FALSE(reader.mayModify());
    EXPECT_TRUE(reader.render(0).at(20, 20).near({0, 0, 255}));
    EXPECT_TRUE(PopplerView(folder / "out.pdf", "所有者-pass").opened());
    EXPECT_FALSE(PopplerView(folder / "out.pdf", "wrong").opened());
}

TEST_F(ProtectionTest, PermissionsFollowTheRequest) {
    ASSERT_EQ(runPages({"--protect-pdf", path("in.pdf"), path("out.pdf")},
                       request({{"reader", ""}, {"printing", false}, {"editing", true}}).dump())
                  .status,
              0);
    PopplerView view(folder / "out.pdf");  // no open password
    ASSERT_TRUE(view.opened());
    EXPECT_FALSE(view.mayPrint());
    EXPECT_TRUE(view.mayModify());
    EXPECT_TRUE(qpdfCheckPasses(folder / "out.pdf"));
}

TEST_F(ProtectionTest, ExistingOwnerPasswordOfProtectedInput) {
    writeEncrypted("locked.pdf");
    struct Row {
        json existingOwner;
        int status;
    } rows[] = {{"u", 2}, {"wrong", 2}, {"", 2}, {"o", 0}, {nullptr, 1}, {5, 1}, {std::string(128, 'o'), 1}, {"o\t", 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.existingOwner.dump());
        json r = request();
        if (row.existingOwner.is_null()) r.erase("existingOwner");
        else r["existingOwner"] = row.existingOwner;
        EXPECT_EQ(runPages({"--protect-pdf", path("locked.pdf")}, r.dump()).status, row.status);
        EXPECT_EQ(runPages({"--protect-pdf", path("locked.pdf"), path("out.pdf")}, r.dump()).status, row.status);
        std::filesystem::remove(folder / "out.pdf");
    }
    // Any valid password string is accepted for an unprotected input.
    EXPECT_EQ(runPages({"--protect-pdf", path("in.pdf")}, R"({"existingOwner":"anything"})").status, 0);
}

TEST_F(ProtectionTest, RefusesInvalidNewPasswordsAndPermissions) {
    json rows[] = {
        {{"owner", "same"}, {"reader", "same"}}, {{"owner", ""}}, {{"printing", 1}}, {{"editing", "yes"}},
        {{"reader", "a\nb"}}, {{"owner", std::string(128, 'x')}}, {{"reader", 7}},
    };
    for (const json& changes : rows) {
        EXPECT_EQ(runPages({"--protect-pdf", path("in.pdf"), path("out.pdf")}, request(changes).dump()).status, 1)
            << changes;
        EXPECT_FALSE(std::filesystem::exists(folder / "out.pdf"));
    }
    json noPrinting = request();
    noPrinting.erase("printing");
    EXPECT_EQ(runPages({"--protect-pdf", path("in.pdf"), path("out.pdf")}, noPrinting.dump()).status, 1);
    EXPECT_EQ(runPages({"--protect-pdf", path("in.pdf")}, "[]").status, 1);
}

TEST_F(ProtectionTest, SignedInputIsRefusedInBothForms) {
    FixtureDocument doc;
    QPDFObjectHandle page = doc.addPage();
    doc.addField(doc.addAnnotation(page, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (s) /V << /Type /Sig >> /Rect [0 0 1 1] >>"));
    doc.write(folder / "signed.pdf");
    EXPECT_EQ(runPages({"--protect-pdf", path("signed.pdf")}, request().dump()).status, 3);
    EXPECT_EQ(runPages({"--protect-pdf", path("signed.pdf"), path("out.pdf")}, request().dump()).status, 3);
    EXPECT_FALSE(std::filesystem::exists(folder / "out.pdf"));
}

}  // namespace
