// The annotation index: listing, ids, reply threads, rectangles, visibility, rich text and the
// limits that end a run.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include "pdf-pages/annotations/AnnotationText.h"
#include "tests/pdf-pages/support/EncryptedCopy.h"
#include "tests/pdf-pages/support/PDFFixtures.h"
#include "tests/pdf-pages/support/ToolRunner.h"
#include "tests/support/TestFolder.h"

using namespace velvane::testsupport;
using velvane::pdfpages::AnnotationTextTooLarge;
using velvane::pdfpages::plainTextFromRichText;
using nlohmann::json;

namespace {

const char* kWarning = "富文字內容無法完整讀取，請查看原文件。";

std::string text(const std::string& utf8) { return QPDFObjectHandle::newUnicodeString(utf8).unparse(); }

json item(const std::string& id, int page, const std::string& kind, json changes = json::object()) {
    json value = {{"id", id},         {"page", page},        {"kind", kind},        {"text", ""},
                  {"textWarning", nullptr}, {"author", ""},  {"subject", ""},       {"modified", ""},
                  {"rect", json::array()},  {"hidden", false}, {"replyTo", nullptr}, {"brokenReply", false},
                  {"relationship", nullptr}};
    value.update(changes);
    return value;
}

class AnnotationIndexTest : public ::testing::Test {
protected:
    std::string path(const char* name) { return (folder / name).string(); }
    velvane::pdfpages::ToolResult index(const char* name) { return runPages({"--annotation-index", path(name)}); }
    TemporaryFolder folder;
};

TEST_F(AnnotationIndexTest, ListsAnnotationsWithThreadsRectanglesAndText) {
    FixtureDocument doc;
    QPDFObjectHandle first = doc.addPage(300, 300);
    doc.addAnnotation(first, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] >>");
    doc.addAnnotation(first, "<< /Type /Annot /Subtype /Widget /FT /Tx /Rect [0 0 10 10] >>");
    QPDFObjectHandle note = doc.addAnnotation(first,
        "<< /Type /Annot /Subtype /Text /Rect [10 20 34 44.5] /Contents " + text("請看這裡") +
        " /T (Ann) /Subj (Check) /M (D:20260101120000Z) /F 4 >>");
    QPDFObjectHandle popup = doc.addAnnotation(first, "<< /Type /Annot /Subtype /Popup /Rect [0 0 10 10] >>");
    note.replaceKey("/Popup", popup);
    doc.addAnnotation(first, "<< /Type /Annot /Subtype /Highlight /Rect [1 1 2 2] /RC (<body><p>Alpha   <b>beta</b></p>"
                             "<p>gamma</p></body>) >>");
    QPDFObjectHandle reply = doc.addAnnotation(first, "<< /Type /Annot /Subtype /Text /Contents (yes) /IRT " +
                                                          ref(note) + " >>");
    doc.addAnnotation(first, "<< /Type /Annot /Subtype /Square /IRT " + ref(reply) + " /RT /Group >>");
    QPDFObjectHandle self = doc.addAnnotation(first, "<< /Type /Annot /Subtype /Text >>");
    self.replaceKey("/IRT", self);
    doc.addAnnotation(first, "<< /Type /Annot /Subtype /FreeText /RC (<!DOCTYPE body><body>x</body>) >>");
    doc.addAnnotation(first, "<< /Type /Annot /Subtype /Text /IRT " + ref(popup) + " >>");
    doc.addAnnotation(first, "<< /Type /Annot /Subtype /Text /IRT " + ref(note) + " /RT /Other >>");
    doc.addAnnotation(first, "<< /Type /Annot /Subtype /Square /IRT " + ref(note) + " /RT /Group >>");

    QPDFObjectHandle second = doc.addPage(200, 200);
    second.replaceKey("/Annots", QPDFObjectHandle::parse("[null]"));
    doc.addAnnotation(second, "<< /Type /Annot /Subtype /Circle /Rect [100 100 50 200] /F 2 >>");
    doc.addAnnotation(second, "<< /Type /Annot /Subtype /Ink /Rect [0 0 2000000000 5] /F 32 /RT /Group >>");
    doc.addAnnotation(second, "<< /Type /Annot /Subtype /Ink /F 2.0 /Rect [0 0 5] >>");
    doc.write(folder / "in.pdf");

    auto result = index("in.pdf");
    ASSERT_EQ(result.status, 0);
    json expected = {
        {"pages", 2},
        {"items",
         {item("0:2", 0, "Text",
               {{"text", "請看這裡"}, {"author", "Ann"}, {"subject", "Check"}, {"modified", "D:20260101120000Z"},
                {"rect", {10, 20, 34, 44.5}}}),
          item("0:4", 0, "Highlight", {{"text", "Alpha beta\ngamma"}, {"rect", {1, 1, 2, 2}}}),
          item("0:5", 0, "Text", {{"text", "yes"}, {"replyTo", "0:2"}, {"relationship", "reply"}}),
          item("0:6", 0, "Square", {{"brokenReply", true}, {"relationship", "group"}}),
          item("0:7", 0, "Text", {{"brokenReply", true}, {"relationship", "reply"}}),
          item("0:8", 0, "FreeText", {{"textWarning", kWarning}}),
          item("0:9", 0, "Text", {{"brokenReply", true}, {"relationship", "reply"}}),
          item("0:10", 0, "Text", {{"brokenReply", true}, {"relationship", "unknown"}}),
          item("0:11", 0, "Square", {{"replyTo", "0:2"}, {"relationship", "group"}}),
          item("1:0", 1, "Circle", {{"hidden", true}}),
          item("1:1", 1, "Ink", {{"hidden", true}}),
          item("1:2", 1, "Ink")}}};
    EXPECT_EQ(json::parse(result.standardOutput), expected);
    EXPECT_EQ(result.standardOutput.find('\n'), std::string::npos);

    // The built program prints the same document.
    auto program = runPagesProgram({"--annotation-index", path("in.pdf")}, "", folder.path());
    EXPECT_EQ(program.exitStatus, 0);
    EXPECT_EQ(json::parse(program.standardOutput), expected);
}

TEST_F(AnnotationIndexTest, SharedAnnotationIsListedTwiceAndRepliesToItBreak) {
    FixtureDocument doc;
    QPDFObjectHandle a = doc.addPage();
    QPDFObjectHandle b = doc.addPage();
    QPDFObjectHandle shared = doc.addAnnotation(a, "<< /Type /Annot /Subtype /Text /Contents (s) >>");
    b.replaceKey("/Annots", QPDFObjectHandle::newArray({shared}));
    doc.addAnnotation(b, "<< /Type /Annot /Subtype /Text /IRT " + ref(shared) + " >>");
    doc.write(folder / "in.pdf");
    auto result = index("in.pdf");
    ASSERT_EQ(result.status, 0);
    json items = json::parse(result.standardOutput)["items"];
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]["id"], "0:0");
    EXPECT_EQ(items[1]["id"], "1:0");
    EXPECT_EQ(items[2]["brokenReply"], true);
}

// Streams are written with their stored bytes and filters as given.
void writeAsStored(QPDF& pdf, const std::string& path) {
    QPDFWriter writer(pdf, path.c_str());
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.write();
}

std::string deflate(const std::string& bytes) {
    uLongf length = compressBound(bytes.size());
    std::string out(length, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
    out.resize(length);
    return out;
}

TEST_F(AnnotationIndexTest, RichTextStreamsFollowTheirFilters) {
    FixtureDocument doc;
    QPDFObjectHandle page = doc.addPage();
    struct Case {
        std::string filterKeys;
        std::string data;
        json text;
        json warning;
    };
    const std::string body = "<body><p>flate</p></body>";
    std::vector<Case> cases = {
        {"", body, "flate", nullptr},
        {"/Filter /FlateDecode", deflate(body), "flate", nullptr},
        {"/Filter [/FlateDecode]", deflate(body), "flate", nullptr},
        {"/Filter /FlateDecode /DecodeParms << /Predictor 1 >>", deflate(body), "", kWarning},
        {"/Filter /ASCIIHexDecode", "3c626f64793e783c2f626f64793e>", "", kWarning},
        {"/Filter /FlateDecode", deflate(body) + "junk", "", kWarning},
        {"/Filter /FlateDecode", "not compressed", "", kWarning},
        // A non-empty /Contents wins, so an oversized rich text is never read.
        {"", std::string(70000, 'x'), "plain", nullptr},
    };
    for (const Case& c : cases) {
        QPDFObjectHandle stream = doc.pdf().newStream(c.data);
        if (!c.filterKeys.empty()) {
            QPDFObjectHandle keys = QPDFObjectHandle::parse("<< " + c.filterKeys + " >>");
            for (const auto& key : keys.getKeys()) stream.getDict().replaceKey(key, keys.getKey(key));
        }
        QPDFObjectHandle annotation = doc.addAnnotation(page, "<< /Type /Annot /Subtype /Text >>");
        annotation.replaceKey("/RC", stream);
        if (c.text == "plain") annotation.replaceKey("/Contents", QPDFObjectHandle::newString("plain"));
    }
    writeAsStored(doc.pdf(), path("in.pdf"));
    auto result = index("in.pdf");
    ASSERT_EQ(result.status, 0);
    json items = json::parse(result.standardOutput)["items"];
    ASSERT_EQ(items.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(items[i]["text"], cases[i].text) << i;
        EXPECT_EQ(items[i]["textWarning"], cases[i].warning) << i;
    }
}

TEST_F(AnnotationIndexTest, OversizedTextEndsTheRun) {
    struct Case {
        const char* name;
        std::string keys;
        int status;
    };
    std::string bomb = deflate(std::string(65537, 'a'));
    for (const Case& c : std::vector<Case>{
             {"contents at the limit", "/Contents (" + std::string(65536, 'a') + ")", 0},
             {"contents over the limit", "/Contents (" + std::string(65537, 'a') + ")", 1},
             {"author over the limit", "/T (" + std::string(65537, 'a') + ")", 1},
         }) {
        FixtureDocument doc;
        doc.addAnnotation(doc.addPage(), "<< /Type /Annot /Subtype /Text " + c.keys + " >>");
        doc.write(folder / "in.pdf");
        auto result = index("in.pdf");
        EXPECT_EQ(result.status, c.status) << c.name;
        if (c.status != 0) {
            EXPECT_EQ(result.standardOutput, "") << c.name;
        }
    }
    // Stored and inflated rich text have the same limit; all text together at most 4 MiB.
    for (const std::string& data : {std::string(65537, 'a'), deflate(std::string(65537, 'a'))}) {
        FixtureDocument doc;
        QPDFObjectHandle annotation = doc.addAnnotation(doc.addPage(), "<< /Type /Annot /Subtype /Text >>");
        QPDFObjectHandle stream = doc.pdf().newStream(data);
        if (data.size() != 65537) stream.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
        annotation.replaceKey("/RC", stream);
        writeAsStored(doc.pdf(), path("in.pdf"));
        EXPECT_EQ(index("in.pdf").status, 1);
    }
    FixtureDocument doc;
    QPDFObjectHandle page = doc.addPage();
    for (int i = 0; i < 65; ++i) doc.addAnnotation(page, "<< /Type /Annot /Subtype /Text /Contents (" + std::string(65000, 'a') + ") >>");
    doc.write(folder / "in.pdf");
    EXPECT_EQ(index("in.pdf").status, 1);
}

TEST_F(AnnotationIndexTest, EncryptedAndDamagedInputs) {
    FixtureDocument doc;
    doc.addAnnotation(doc.addPage(), "<< /Type /Annot /Subtype /Text /Contents (x) >>");
    doc.write(folder / "plain.pdf");
    writeEncryptedCopy(folder / "plain.pdf", folder / "owner.pdf", "", "owner");
    writeEncryptedCopy(folder / "plain.pdf", folder / "user.pdf", "user", "owner");
    writeFile(folder / "broken.pdf", "%PDF-1.7\nnothing here\n");
    struct Case {
        const char* name;
        int status;
    };
    for (const Case& c : std::vector<Case>{{"owner.pdf", 35}, {"user.pdf", 1}, {"broken.pdf", 1}, {"missing.pdf", 1}}) {
        auto result = index(c.name);
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.standardOutput, "") << c.name;
    }
    FixtureDocument empty;
    empty.addPage();
    empty.addPage();
    empty.write(folder / "empty.pdf");
    auto result = index("empty.pdf");
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(json::parse(result.standardOutput), json({{"pages", 2}, {"items", json::array()}}));
}

std::string utf16(const std::string& ascii, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
}

TEST(AnnotationRichText, PlainTextOrRefusal) {
    std::string nested;
    for (int i = 0; i < 31; ++i) nested += "<span>";
    std::string deeper = nested + "<span>";
    std::string closing;
    for (int i = 0; i < 32; ++i) closing += "</span>";
    std::string many, tooMany;
    for (int i = 0; i < 2047; ++i) many += "<b/>";
    tooMany = many + "<b/>";
    struct Case {
        const char* name;
        std::string input;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases = {
        {"paragraphs", "<body><p>one   <b>two</b></p><p>three</p></body>", "one two\nthree"},
        {"breaks and divs", "<body>a<br/>b<div> c </div>\n\n<p></p>d</body>", "a\nb\nc\nd"},
        {"xhtml namespace", "<body xmlns=\"http://www.w3.org/1999/xhtml\"><p>x</p></body>", "x"},
        {"other namespace", "<body xmlns=\"http://example.com/x\"><p>x</p></body>", std::nullopt},
        {"html root", "<html><body>x</body></html>", std::nullopt},
        {"element not allowed", "<body><a>x</a></body>", std::nullopt},
        {"no-break space kept", "<body>a\xC2\xA0 b</body>", "a\xC2\xA0 b"},
        {"tabs and returns", "<body>\t a\r\n\tb </body>", "a b"},
        {"utf-8 bom and declaration", "\xEF\xBB\xBF<?xml version=\"1.0\"?><body>x</body>", "x"},
        {"utf-16le declaration", utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><body>le</body>", false), "le"},
        {"utf-16be", utf16("<body>be</body>", true), "be"},
        {"odd utf-16", utf16("<body>x</body>", true) + "a", std::nullopt},
        {"invalid utf-8", "<body>\xFF</body>", std::nullopt},
        {"unterminated declaration", "<?xml version=\"1.0\" <body>x</body>", std::nullopt},
        {"doctype", "<!DOCTYPE body><body>x</body>", std::nullopt},
        {"entity bomb", "<!ENTITY a \"aaaa\"><body>&a;</body>", std::nullopt},
        {"undefined entity", "<body>&a;</body>", std::nullopt},
        {"predefined entities", "<body>&lt;&amp;&#x4E2D;</body>", "<&中"},
        {"processing instruction", "<body><?go now?>x</body>", std::nullopt},
        {"cdata", "<body><![CDATA[a  <b>]]></body>", "a <b>"},
        {"depth 32", "<body>" + nested + "x" + closing.substr(7) + "</body>", "x"},
        {"depth 33", "<body>" + deeper + "x" + closing + "</body>", std::nullopt},
        {"2048 elements", "<body>" + many + "</body>", ""},
        {"2049 elements", "<body>" + tooMany + "</body>", std::nullopt},
        {"not xml", "plain words", std::nullopt},
        {"empty", "", std::nullopt},
        {"trailing garbage", "<body>x</body><body>y</body>", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(plainTextFromRichText(c.input), c.text) << c.name;

    std::string huge = "<body>" + std::string(65537, 'x') + "</body>";
    EXPECT_THROW(plainTextFromRichText(huge), AnnotationTextTooLarge);
}

}  // namespace
