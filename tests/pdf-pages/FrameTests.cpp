// The frame as the callers see it: argument counts, command words, exit statuses, nothing on
// standard output after a failure; and the signature rewrite policy.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <functional>
#include <locale>

#include "pdf-pages/SignaturePolicy.h"
#include "pdf-pages/StrictBase64.h"
#include "pdf-pages/ToolSupport.h"
#include "tests/pdf-pages/support/PDFFixtures.h"
#include "tests/pdf-pages/support/ToolRunner.h"
#include "tests/support/TestFolder.h"

using namespace velvane;
using namespace velvane::testsupport;

namespace {

std::string flattenRequest() { return R"({"forms":true,"annotations":true})"; }

// A page with one square that has an appearance: something every command can work on.
void writeSimpleDocument(const std::filesystem::path& path) {
    FixtureDocument doc;
    QPDFObjectHandle page = doc.addPage();
    QPDFObjectHandle ap = doc.form("1 0 0 rg 0 0 10 10 re f", 10, 10);
    doc.addAnnotation(page, "<< /Type /Annot /Subtype /Square /Rect [10 10 20 20] /AP << /N " + ref(ap) + " >> >>");
    doc.write(path);
}

TEST(PagesFrame, RefusesWrongCommandLinesWithStatusOneAndNoOutput) {
    TemporaryFolder folder;
    std::string in = (folder / "in.pdf").string();
    writeSimpleDocument(in);
    writeFile(folder / "damaged.pdf", "%PDF-1.7\nnot a document at all\n");
    std::string damaged = (folder / "damaged.pdf").string();
    std::string out = (folder / "out.pdf").string();
    struct Row {
        std::vector<std::string> arguments;
        std::string input;
    } rows[] = {
        {{}, ""},
        {{"--flatten-pdf", in, out, "extra", "more"}, flattenRequest()},
        {{"--annotation-index", in, out}, ""},
        {{"--finalize-filled-form", in}, "[]"},
        {{"--FLATTEN-PDF", in}, flattenRequest()},
        {{"--Protect-pdf", in}, R"({"existingOwner":""})"},
        {{"--flatten-pdf"}, ""},  // plan mode writing to "--flatten-pdf": empty plan
        {{"--flatten-pdf", damaged, out}, flattenRequest()},
        {{"--protect-pdf", damaged}, R"({"existingOwner":""})"},
        {{"--radio-buttons", damaged}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.empty() ? "(none)" : row.arguments.front());
        auto result = runPagesProgram(row.arguments, row.input, folder.path());
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.standardOutput, "");
    }
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"damaged.pdf", "in.pdf"}));
}

TEST(PagesFrame, ProgramPrintsFlattenCountsWithoutNewline) {
    TemporaryFolder folder;
    writeSimpleDocument(folder / "in.pdf");
    auto result = runPagesProgram({"--flatten-pdf", "in.pdf", "out.pdf"}, flattenRequest(), folder.path());
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, R"({"pages":1,"forms":0,"annotations":1,"retained":0})");
    EXPECT_TRUE(qpdfCheckPasses(folder / "out.pdf"));
}

TEST(PagesFrame, OutputNamingTheInputIsRefusedAndTheInputKept) {
    TemporaryFolder folder;
    writeSimpleDocument(folder / "in.pdf");
    std::string original = readFile(folder / "in.pdf");
    ASSERT_EQ(::link((folder / "in.pdf").c_str(), (folder / "alias.pdf").c_str()), 0);
    for (const char* output : {"in.pdf", "alias.pdf", "./in.pdf"}) {
        SCOPED_TRACE(output);
        auto flatten = runPages({"--flatten-pdf", (folder / "in.pdf").string(), (folder / output).string()},
                                flattenRequest());
        EXPECT_EQ(flatten.status, 1);
        EXPECT_EQ(flatten.standardOutput, "");
        auto plan = runPages({(folder / output).string()},
                             R"({"selections":[{"file":")" + (folder / "in.pdf").string() + R"("}],"pageCount":1})");
        EXPECT_EQ(plan.status, 1);
        EXPECT_EQ(readFile(folder / "in.pdf"), original);
    }
}

// What the policy decides for each kind of signature or permission the document carries.
TEST(PagesFrame, SignaturePolicyTable) {
    struct Row {
        const char* name;
        std::function<void(FixtureDocument&, QPDFObjectHandle page)> build;
        bool allowed;
    } rows[] = {
        {"plain", [](FixtureDocument&, QPDFObjectHandle) {}, true},
        {"unsigned signature field",
         [](FixtureDocument& d, QPDFObjectHandle page) {
             d.addField(d.addAnnotation(page, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (s) /Rect [0 0 1 1] >>"));
         },
         true},
        {"signed signature field",
         [](FixtureDocument& d, QPDFObjectHandle page) {
             auto v = d.indirect("<< /Type /Sig /Contents <00> >>");
             d.addField(d.addAnnotation(page, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (s) /V " + ref(v) +
                                                  " /Rect [0 0 1 1] >>"));
         },
         false},
        {"signed widget outside the field tree",
         [](FixtureDocument& d, QPDFObjectHandle page) {
             d.acroForm();
             d.addAnnotation(page, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (s) /V << /Type /Sig >> /Rect [0 0 1 1] >>");
         },
         false},
        {"SigFlags 3", [](FixtureDocument& d, QPDFObjectHandle) { d.acroForm().replaceKey("/SigFlags", QPDFObjectHandle::newInteger(3)); }, false},
        {"SigFlags 1", [](FixtureDocument& d, QPDFObjectHandle) { d.acroForm().replaceKey("/SigFlags", QPDFObjectHandle::newInteger(1)); }, true},
        {"SigFlags 2.0", [](FixtureDocument& d, QPDFObjectHandle) { d.acroForm().replaceKey("/SigFlags", QPDFObjectHandle::newReal(2.0, 1)); }, true},
        {"Perms without form", [](FixtureDocument& d, QPDFObjectHandle) { d.pdf().getRoot().replaceKey("/Perms", QPDFObjectHandle::newDictionary()); }, false},
        {"XFA", [](FixtureDocument& d, QPDFObjectHandle) { d.acroForm().replaceKey("/XFA", QPDFObjectHandle::newArray()); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FixtureDocument doc;
        row.build(doc, doc.addPage());
        EXPECT_EQ(pdfpages::allowsUnsignedPDFRewrite(doc.pdf()), row.allowed);
    }
}

TEST(PagesFrame, StrictBase64) {
    using pdfpages::decodeStrictBase64;
    EXPECT_EQ(decodeStrictBase64("aGVsbG8=", 100), "hello");
    EXPECT_EQ(decodeStrictBase64("aGVsbG8h", 100), "hello!");
    EXPECT_EQ(decodeStrictBase64("aGVsbA==", 100), "hell");
    EXPECT_EQ(decodeStrictBase64("aGVsbG8=", 4), std::nullopt);  // over the limit
    for (const char* bad : {"aGVsbG8", "aGVs\nbG8=", "aGVs bG8=", "aGVsbG9=", "aGVsbA=a", "a===", "aGVs*G8=", "=aGV"})
        EXPECT_EQ(decodeStrictBase64(bad, 100), std::nullopt) << bad;
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(char(i));
    EXPECT_EQ(decodeStrictBase64(pdfpages::encodeBase64(bytes), 1000), bytes);
}

TEST(PagesFrame, StrictJSONKeepsNumbersApartFromBooleans) {
    using pdfpages::jsonInteger;
    using pdfpages::parseStrictJSON;
    EXPECT_FALSE(parseStrictJSON("{\"a\":1,}"));
    EXPECT_FALSE(parseStrictJSON("{\"a\":1} x"));
    EXPECT_FALSE(parseStrictJSON("// c\n{}"));
    EXPECT_FALSE(parseStrictJSON("\"\xff\""));
    EXPECT_EQ(jsonInteger(*parseStrictJSON("true")), std::nullopt);
    EXPECT_EQ(jsonInteger(*parseStrictJSON("3.5")), std::nullopt);
    EXPECT_EQ(jsonInteger(*parseStrictJSON("3.0")), 3);
    EXPECT_EQ(jsonInteger(*parseStrictJSON("\"3\"")), std::nullopt);
}

TEST(PagesFrame, NumberTextNeverDependsOnTheLocale) {
    using pdfpages::realText;
    std::locale::global(std::locale("C.UTF-8"));
    struct Row {
        double value;
        const char* text;
    } rows[] = {{0, "0"}, {-0.0, "0"}, {1.5, "1.5"}, {-2.25, "-2.25"}, {1e9, "1000000000"}, {0.1234567, "0.123457"},
                {1e-9, "0"}, {-1e-9, "0"}, {1e300, "1000000000000"}, {NAN, "0"}};
    for (const Row& row : rows) EXPECT_EQ(realText(row.value), row.text) << row.value;
    EXPECT_EQ(pdfpages::decimalText(12ULL), "12");
}

}  // namespace
