// Plan mode: pages chosen from several files, rotation, the rebuilt outline, page labels and the
// trimmed catalog of a single layered source.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <nlohmann/json.hpp>

#include "tests/pdf-pages/support/PDFFixtures.h"
#include "tests/pdf-pages/support/PopplerView.h"
#include "tests/pdf-pages/support/ToolRunner.h"
#include "tests/support/TestFolder.h"

using namespace velvane::testsupport;
using nlohmann::json;

namespace {

// A document of `pages` pages of the given size, each filled with its own grey.
void writePages(const std::filesystem::path& path, int pages, double width, double height) {
    FixtureDocument doc;
    for (int i = 0; i < pages; ++i) doc.addPage(width, height, "0.5 g 0 0 10 10 re f");
    doc.write(path);
}

class PlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        writePages(folder / "a.pdf", 3, 200, 300);
        writePages(folder / "b.pdf", 2, 400, 100);
    }
    std::string path(const char* name) { return (folder / name).string(); }
    json selections(int aPages = 3) {
        return json::array({{{"file", path("a.pdf")}, {"range", "1-" + std::to_string(aPages)}},
                            {{"file", path("b.pdf")}, {"range", "1-2"}}});
    }
    int run(const json& plan) { return runPages({path("out.pdf")}, plan.dump()).status; }

    TemporaryFolder folder;
};

TEST_F(PlanTest, TakesPagesFromTwoFilesWithRotation) {
    json plan = {{"selections", json::array({{{"file", path("a.pdf")}, {"range", "2"}},
                                             {{"file", path("b.pdf")}, {"range", "1-2"}}})},
                 {"rotate", "+90:1"},
                 {"pageCount", 3}};
    ASSERT_EQ(run(plan), 0);
    EXPECT_TRUE(qpdfCheckPasses(folder / "out.pdf"));
    PopplerView view(folder / "out.pdf");
    ASSERT_EQ(view.pageCount(), 3);
    EXPECT_EQ(view.pageSize(0), std::make_pair(300.0, 200.0));  // rotated
    EXPECT_EQ(view.pageSize(1), std::make_pair(400.0, 100.0));
    EXPECT_EQ(view.outline().size(), 0u);
}

TEST_F(PlanTest, PageCountMustMatch) {
    EXPECT_EQ(run({{"selections", selections()}, {"pageCount", 4}}), 1);
    EXPECT_FALSE(std::filesystem::exists(folder / "out.pdf"));
    for (json bad : {json(-5), json("5"), json(true), json(5.5)}) {
        EXPECT_EQ(run({{"selections", selections()}, {"pageCount", bad}}), 1) << bad;
        EXPECT_FALSE(std::filesystem::exists(folder / "out.pdf"));
    }
    EXPECT_EQ(run({{"selections", selections()}, {"pageCount", 5}}), 0);
}

TEST_F(PlanTest, OutlineCountsFollowTheLevels) {
    json bookmarks = json::array();
    int level = 0;
    for (int l : {1, 2, 3, 1}) bookmarks.push_back({{"level", l}, {"page", level++}, {"title", "章 " + std::to_string(l)}});
    ASSERT_EQ(run({{"selections", selections()}, {"pageCount", 5}, {"bookmarks", bookmarks}}), 0);
    QPDF out;
    out.processFile(path("out.pdf").c_str());
    QPDFObjectHandle outline = out.getRoot().getKey("/Outlines");
    QPDFObjectHandle first = outline.getKey("/First");
    EXPECT_EQ(outline.getKey("/Count").getIntValue(), 4);
    EXPECT_EQ(first.getKey("/Count").getIntValue(), 2);
    EXPECT_EQ(first.getKey("/First").getKey("/Count").getIntValue(), 1);
    EXPECT_FALSE(first.getKey("/Next").hasKey("/Count"));
    PopplerView view(folder / "out.pdf");
    EXPECT_EQ(view.outline(), (std::vector<std::pair<int, std::string>>{{1, "章 1"}, {2, "章 2"}, {3, "章 3"}, {1, "章 1"}}));
}

TEST_F(PlanTest, RefusesBookmarksThatSkipALevelOrPage) {
    auto bookmarks = [](std::vector<int> levels, int lastPage) {
        json list = json::array();
        for (size_t i = 0; i < levels.size(); ++i)
            list.push_back({{"level", levels[i]}, {"page", i + 1 == levels.size() ? lastPage : 0}, {"title", "t"}});
        return list;
    };
    for (json marks : {bookmarks({1, 2, 2, 1, 3}, 0), bookmarks({2}, 0), bookmarks({1}, 5), bookmarks({1}, -1),
                       bookmarks({7}, 0), json::array({{{"level", 1}, {"page", 0}, {"title", ""}}})}) {
        EXPECT_EQ(run({{"selections", selections()}, {"pageCount", 5}, {"bookmarks", marks}}), 1) << marks;
        EXPECT_FALSE(std::filesystem::exists(folder / "out.pdf"));
    }
}

TEST_F(PlanTest, PageLabelsFormRanges) {
    json labels = json::array({{{"style", "D"}, {"prefix", ""}, {"number", 1}}, nullptr, nullptr,
                               {{"style", "r"}, {"prefix", ""}, {"number", 1}},
                               {{"style", "r"}, {"prefix", ""}, {"number", 2}}});
    ASSERT_EQ(run({{"selections", selections()}, {"pageCount", 5}, {"pageLabels", labels}}), 0);
    QPDF out;
    out.processFile(path("out.pdf").c_str());
    EXPECT_EQ(out.getRoot().getKey("/PageLabels").unparse(), "<< /Nums [ 0 << /P () /S /D /St 1 >> 3 << /P () /S /r /St 1 >> ] >>");
    PopplerView view(folder / "out.pdf");
    std::vector<std::string> shown;
    for (int i = 0; i < 5; ++i) shown.push_back(view.pageLabel(i));
    EXPECT_EQ(shown, (std::vector<std::string>{"1", "2", "3", "i", "ii"}));
}

TEST_F(PlanTest, RefusesBadLabels) {
    auto withLabel = [](json label) {
        json labels = json::array({nullptr, nullptr, nullptr, nullptr, label});
        return labels;
    };
    json rows[] = {
        json(nullptr),
        json::array({nullptr}),  // count differs
        withLabel({{"style", "D"}, {"prefix", ""}, {"number", 3.5}}),
        withLabel({{"style", "D"}, {"prefix", ""}, {"number", true}}),
        withLabel({{"style", "a"}, {"prefix", ""}, {"number", 26001}}),
        withLabel({{"style", "R"}, {"prefix", ""}, {"number", 1000001}}),
        withLabel({{"style", "D"}, {"prefix", "a\tb"}, {"number", 1}}),
        withLabel({{"style", "x"}, {"prefix", ""}, {"number", 1}}),
        withLabel({{"prefix", ""}}),
        withLabel({{"style", "D"}, {"prefix", std::string(513, 'p')}, {"number", 1}}),
        withLabel("D"),
    };
    for (const json& labels : rows) {
        EXPECT_EQ(run({{"selections", selections()}, {"pageCount", 5}, {"pageLabels", labels}}), 1) << labels;
        EXPECT_FALSE(std::filesystem::exists(folder / "out.pdf"));
    }
    json allNull = json::array({nullptr, nullptr, nullptr, nullptr, nullptr});
    ASSERT_EQ(run({{"selections", selections()}, {"pageCount", 5}, {"pageLabels", allNull}}), 0);
    QPDF out;
    out.processFile(path("out.pdf").c_str());
    EXPECT_FALSE(out.getRoot().hasKey("/PageLabels"));
}

TEST_F(PlanTest, SingleLayeredPrimaryGetsATrimmedCatalog) {
    FixtureDocument layered;
    layered.addPage(100, 100, "0 g 0 0 5 5 re f");
    QPDFObjectHandle group = layered.indirect("<< /Type /OCG /Name (甲) >>");
    layered.pdf().getRoot().replaceKey("/OCProperties", QPDFObjectHandle::parse(&layered.pdf(),
        "<< /OCGs [" + ref(group) + "] /D << /ListMode /VisiblePages /Bogus 1 >> >>"));  // rules do not apply
    layered.pdf().getRoot().replaceKey("/Lang", QPDFObjectHandle::newString("zh"));
    layered.pdf().getRoot().replaceKey("/Outlines", layered.indirect("<< /Type /Outlines >>"));
    layered.pdf().getTrailer().replaceKey("/Info", layered.indirect("<< /Title (x) >>"));
    layered.write(folder / "layered.pdf");
    json plan = {{"selections", json::array({{{"file", path("a.pdf")}, {"range", "1"}},
                                             {{"file", path("layered.pdf")}, {"range", "1"}}})},
                 {"pageCount", 2}};
    ASSERT_EQ(run(plan), 0);
    QPDF out;
    out.processFile(path("out.pdf").c_str());
    for (const std::string& key : out.getRoot().getKeys())
        EXPECT_TRUE(key == "/Type" || key == "/Pages" || key == "/OCProperties") << key;
    EXPECT_FALSE(out.getTrailer().hasKey("/Info"));
    EXPECT_EQ(out.getRoot().getKey("/OCProperties").getKey("/D").getKey("/Bogus").getIntValue(), 1);
    EXPECT_EQ(out.getAllPages().size(), 2u);
}

TEST_F(PlanTest, WholeDocumentKeepsItsCatalogButNotItsOutline) {
    FixtureDocument whole;
    whole.addPage();
    whole.pdf().getRoot().replaceKey("/Lang", QPDFObjectHandle::newString("zh"));
    whole.pdf().getRoot().replaceKey("/Outlines", whole.indirect("<< /Type /Outlines >>"));
    whole.write(folder / "whole.pdf");
    ASSERT_EQ(run({{"wholeDocument", path("whole.pdf")}, {"selections", selections()}, {"pageCount", 1}}), 0);
    QPDF out;
    out.processFile(path("out.pdf").c_str());
    EXPECT_TRUE(out.getRoot().hasKey("/Lang"));
    EXPECT_FALSE(out.getRoot().hasKey("/Outlines"));
}

TEST_F(PlanTest, RefusesPlansOfTheWrongShape) {
    for (const char* plan : {"[]", "{\"selections\":5,\"pageCount\":1}", "{\"selections\":[5],\"pageCount\":1}",
                             "{\"wholeDocument\":7,\"pageCount\":1}", "{\"pageCount\":0}", "",
                             "{\"selections\":[{\"file\":\"/nonexistent.pdf\"}],\"pageCount\":1}",
                             "{\"selections\":[{\"file\":\"x\",\"bogus\":1}],\"pageCount\":1}"})
        EXPECT_EQ(runPages({path("out.pdf")}, plan).status, 1) << plan;
    EXPECT_EQ(runPages({path("out.pdf")}, R"({"selections":[{"file":5}],"pageCount":1})").status, 36);
    EXPECT_FALSE(std::filesystem::exists(folder / "out.pdf"));
}

}  // namespace
