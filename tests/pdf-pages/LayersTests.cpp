// Layer structures of several layered sources merged into one result.
#include <gtest/gtest.h>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <nlohmann/json.hpp>

#include <memory>

#include "tests/pdf-pages/support/PDFFixtures.h"
#include "tests/pdf-pages/support/PopplerView.h"
#include "tests/pdf-pages/support/ToolRunner.h"
#include "tests/support/TestFolder.h"

using namespace velvane::testsupport;
using nlohmann::json;

namespace {

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// One page: a red square in group G1 at (10,10) and a blue one in group G2 at (60,10). The
// /OCProperties text names the groups {G1} and {G2}; {S} is a stream for rows that need one.
void writeLayered(const std::filesystem::path& path, const std::string& name, const std::string& properties,
                  const std::string& g1Type = "/Type /OCG") {
    FixtureDocument doc;
    QPDFObjectHandle g1 = doc.indirect("<< " + g1Type + " >>");
    QPDFObjectHandle g2 = doc.indirect("<< /Type /OCG >>");
    g1.replaceKey("/Name", QPDFObjectHandle::newUnicodeString(name + " 1"));
    g2.replaceKey("/Name", QPDFObjectHandle::newUnicodeString(name + " 2"));
    QPDFObjectHandle stream = doc.pdf().newStream("x");
    doc.addPage(120, 60,
                "/OC /L1 BDC 1 0 0 rg 10 10 40 40 re f EMC /OC /L2 BDC 0 0 1 rg 60 10 40 40 re f EMC",
                "<< /Properties << /L1 " + ref(g1) + " /L2 " + ref(g2) + " >> >>");
    std::string text = replaceAll(replaceAll(replaceAll(properties, "{G1}", ref(g1)), "{G2}", ref(g2)), "{S}", ref(stream));
    text = replaceAll(text, "{ALT}", QPDFObjectHandle::newUnicodeString("替代").unparse());
    doc.pdf().getRoot().replaceKey("/OCProperties", QPDFObjectHandle::parse(&doc.pdf(), text));
    doc.write(path);
}

const char* const kFirst = "<< /OCGs [{G1} {G2}] /D << /BaseState /OFF /ON [{G1}] /Order [{G1} {G2}] >> >>";
const char* const kSecond =
    "<< /OCGs [{G1} {G2}] /D << /OFF [{G2}] /Order [{G1} {G2}] >> "
    "/Configs [<< /Name {ALT} /BaseState /Unchanged /ON [{G2}] >>] >>";

class LayersTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) { return (folder / name).string(); }
    json plan(const std::string& a = "a.pdf", const std::string& b = "b.pdf") {
        return {{"selections", json::array({{{"file", path(a)}, {"range", "1"}}, {{"file", path(b)}, {"range", "1"}}})},
                {"pageCount", 2}};
    }
    TemporaryFolder folder;
};

std::string qdfText(QPDF& pdf) {
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setQDFMode(true);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

TEST_F(LayersTest, MergesTwoLayeredSources) {
    writeLayered(folder / "a.pdf", "甲", kFirst);
    writeLayered(folder / "b.pdf", "乙", kSecond);
    ASSERT_EQ(runPages({path("out.pdf")}, plan().dump()).status, 0);
    EXPECT_TRUE(qpdfCheckPasses(folder / "out.pdf"));
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"a.pdf", "b.pdf", "out.pdf"}));

    QPDF out;
    out.processFile(path("out.pdf").c_str());
    QPDFObjectHandle properties = out.getRoot().getKey("/OCProperties");
    auto names = [](QPDFObjectHandle groups) {
        std::vector<std::string> result;
        for (QPDFObjectHandle g : groups.aitems()) result.push_back(g.getKey("/Name").getUTF8Value());
        return result;
    };
    EXPECT_EQ(names(properties.getKey("/OCGs")), (std::vector<std::string>{"甲 1", "甲 2", "乙 1", "乙 2"}));
    QPDFObjectHandle d = properties.getKey("/D");
    EXPECT_EQ(d.getKey("/Name").getUTF8Value(), "合併圖層");
    EXPECT_TRUE(d.getKey("/BaseState").isNameAndEquals("/ON"));
    EXPECT_EQ(names(d.getKey("/ON")), (std::vector<std::string>{"甲 1", "乙 1"}));
    EXPECT_EQ(names(d.getKey("/OFF")), (std::vector<std::string>{"甲 2", "乙 2"}));
    EXPECT_EQ(d.getKey("/Order").getArrayItem(0).getArrayItem(0).getUTF8Value(), "文件 1");
    QPDFObjectHandle configs = properties.getKey("/Configs");
    ASSERT_EQ(configs.getArrayNItems(), 1);
    QPDFObjectHandle alternate = configs.getArrayItem(0);
    EXPECT_EQ(alternate.getKey("/Name").getUTF8Value(), "文件 2 · 替代");
    EXPECT_TRUE(alternate.getKey("/BaseState").isNameAndEquals("/Unchanged"));
    EXPECT_EQ(names(alternate.getKey("/ON")), (std::vector<std::string>{"乙 2"}));
    EXPECT_EQ(alternate.getKey("/OFF").getArrayNItems(), 0);
    // The pages point at the very groups that the merged structure lists.
    QPDFObjectHandle secondPage = out.getAllPages()[1];
    QPDFObjectHandle pageGroup = secondPage.getKey("/Resources").getKey("/Properties").getKey("/L1");
    EXPECT_EQ(pageGroup.getObjGen(), properties.getKey("/OCGs").getArrayItem(2).getObjGen());
    EXPECT_EQ(qdfText(out).find("OstrellCopyGroup"), std::string::npos);

    PopplerView view(folder / "out.pdf");
    auto layers = view.layers();
    EXPECT_EQ(layers, (std::vector<std::pair<std::string, bool>>{{"文件 1", false}, {"文件 2", false}}));
    for (int page = 0; page < 2; ++page) {
        RenderedPage rendered = view.render(page);
        EXPECT_TRUE(rendered.at(30, 30).near({255, 0, 0})) << page;
        EXPECT_TRUE(rendered.at(80, 30).near({255, 255, 255})) << page;
    }
}

TEST_F(LayersTest, SameLayeredFileTwiceIsOneSource) {
    writeLayered(folder / "a.pdf", "甲", kFirst);
    writeLayered(folder / "b.pdf", "乙", kSecond);
    json twice = {{"selections", json::array({{{"file", path("a.pdf")}, {"range", "1"}},
                                              {{"file", path("b.pdf")}, {"range", "1"}},
                                              {{"file", path("a.pdf")}, {"range", "1"}}})},
                  {"pageCount", 3}};
    ASSERT_EQ(runPages({path("out.pdf")}, twice.dump()).status, 0);
    QPDF out;
    out.processFile(path("out.pdf").c_str());
    EXPECT_EQ(out.getRoot().getKey("/OCProperties").getKey("/OCGs").getArrayNItems(), 4);
}

TEST_F(LayersTest, RefusesStructuresThatCannotBeCarriedOver) {
    struct Row {
        const char* name;
        std::string second;
        std::string g1Type = "/Type /OCG";
    } rows[] = {
        {"list modes differ", "<< /OCGs [{G1} {G2}] /D << /ListMode /VisiblePages >> >>"},
        {"group without type", "<< /OCGs [{G1} {G2}] /D << >> >>", ""},
        {"intent in an alternate", "<< /OCGs [{G1} {G2}] /D << >> /Configs [<< /Intent /View >>] >>"},
        {"group both on and off", "<< /OCGs [{G1} {G2}] /D << /ON [{G1}] /OFF [{G1}] >> >>"},
        {"unknown key", "<< /OCGs [{G1} {G2}] /D << /Extra 1 >> >>"},
        {"default unchanged", "<< /OCGs [{G1} {G2}] /D << /BaseState /Unchanged >> >>"},
        {"foreign group", "<< /OCGs [{G1}] /D << /ON [{G2}] >> >>"},
        {"stream inside", "<< /OCGs [{G1} {G2}] /D << /Name {S} >> >>"},
        {"usage without category", "<< /OCGs [{G1} {G2}] /D << /AS [<< /Event /View /OCGs [{G1}] >>] >> >>"},
        {"order too deep", "<< /OCGs [{G1} {G2}] /D << /Order " + std::string(34, '[') + std::string(34, ']') + " >> >>"},
    };
    writeLayered(folder / "a.pdf", "甲", kFirst);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeLayered(folder / "b.pdf", "乙", row.second, row.g1Type);
        EXPECT_EQ(runPages({path("out.pdf")}, plan().dump()).status, 36);
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"a.pdf", "b.pdf"}));
    }
}

TEST_F(LayersTest, UnwritableOutputFolderLeavesNothing) {
    writeLayered(folder / "a.pdf", "甲", kFirst);
    writeLayered(folder / "b.pdf", "乙", kSecond);
    writeFile(folder / "blocker", "a file where a folder should be");
    EXPECT_EQ(runPages({path("blocker/out.pdf")}, plan().dump()).status, 1);
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"a.pdf", "b.pdf", "blocker"}));
}

TEST_F(LayersTest, ParallelRunsIntoOneFolderDoNotCollide) {
    writeLayered(folder / "a.pdf", "甲", kFirst);
    writeLayered(folder / "b.pdf", "乙", kSecond);
    std::vector<std::unique_ptr<velvane::core::ChildProcess>> runs;
    std::vector<std::string> expected{"a.pdf", "b.pdf"};
    for (int i = 0; i < 8; ++i) {
        velvane::core::ChildProcessOptions options;
        std::string out = "out" + std::to_string(i) + ".pdf";
        expected.push_back(out);
        options.arguments = {path(out)};
        options.stdinText = plan().dump();
        runs.push_back(std::make_unique<velvane::core::ChildProcess>(pagesProgram(), options));
    }
    for (auto& run : runs) {
        auto result = run->wait(std::chrono::seconds(120));
        EXPECT_TRUE(result.exited && result.exitStatus == 0);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder.names(), expected);
    EXPECT_EQ(readFile(folder / "out0.pdf").size() > 0, true);
}

}  // namespace
