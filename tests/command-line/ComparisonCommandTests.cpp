#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "CommandLineProcess.h"
#include "command-line/encoders/ProgressLines.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A copy of the PDF with only the given 1-based pages.
void keepPages(const fs::path& from, const fs::path& to, const std::vector<int>& pages) {
    QPDF source;
    source.processFile(from.c_str());
    QPDF out;
    out.emptyPDF();
    auto all = QPDFPageDocumentHelper(source).getAllPages();
    for (int p : pages) QPDFPageDocumentHelper(out).addPage(all.at(static_cast<size_t>(p - 1)), false);
    QPDFWriter writer(out, to.c_str());
    writer.write();
}

class ComparisonCommands : public ::testing::Test {
protected:
    clitest::CommandLineHome home;
    fs::path a, b;
    void SetUp() override {
        a = home.path() / "A.pdf";
        b = home.path() / "B.pdf";
        ASSERT_EQ(std::system(("'" MAKE_SAMPLE_PROGRAM "' '" + a.string() + "' > /dev/null").c_str()), 0);
        keepPages(a, b, {1, 3});
    }
    static std::string lastError(const clitest::ProcessOutcome& outcome) {
        std::string err = outcome.err;
        while (!err.empty() && err.back() == '\n') err.pop_back();
        auto cut = err.rfind('\n');
        return json::parse(cut == std::string::npos ? err : err.substr(cut + 1)).value("error", "");
    }
    json session(const std::vector<std::string>& extra) {
        std::vector<std::string> args{"comparison-session"};
        args.insert(args.end(), extra.begin(), extra.end());
        return home.reply(args);
    }
};

TEST_F(ComparisonCommands, PdfCompareSummaryAndPrivateReply) {
    json summary = home.reply({"pdf-compare", a.string(), "--against", b.string()});
    EXPECT_EQ(summary["differences"], 1);
    EXPECT_EQ(summary["deleted"], 1);
    EXPECT_EQ(summary["beforePagesWithoutText"], json::array({2}));
    EXPECT_EQ(summary["afterPagesWithoutText"], json::array({1}));
    EXPECT_EQ(summary.size(), 13u);
    json full = home.reply({"pdf-compare", a.string(), "--against", b.string(), "--include-private"});
    EXPECT_EQ(full.size(), 2u);
    EXPECT_EQ(full["summary"], summary);
    EXPECT_EQ(full["comparison"]["differences"][0]["kind"], "deleted");
}

TEST_F(ComparisonCommands, PdfVisualCompareThrottlesProgress) {
    auto outcome = home.run({"pdf-visual-compare", a.string(), "--against", b.string()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    json reply = json::parse(outcome.out);
    EXPECT_EQ(reply["samePreview"], 2);
    EXPECT_EQ(reply["deleted"], 1);
    EXPECT_EQ(outcome.err, "讀取頁面外觀：1/5\n讀取頁面外觀：5/5\n比較對應頁面：1/3\n比較對應頁面：3/3\n");
}

TEST(ComparisonProgress, LinesAtOneEveryTenAndTheLast) {
    char name[] = "/tmp/velvane-progress-XXXXXX";
    int file = ::mkstemp(name);
    ASSERT_GE(file, 0);
    int saved = ::dup(2);
    ::dup2(file, 2);
    for (int done = 1; done <= 25; ++done) velvane::cli::throttledStepProgress("比較對應頁面", done, 25);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    std::ifstream in(name);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    ::unlink(name);
    EXPECT_EQ(text, "比較對應頁面：1/25\n比較對應頁面：10/25\n比較對應頁面：20/25\n比較對應頁面：25/25\n");
}

TEST_F(ComparisonCommands, OptionMessagesTable) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    std::vector<Case> cases{
        {{"pdf-compare", a.string()}, "缺少 --against。"},
        {{"pdf-compare", a.string(), "--against", b.string(), "--save"}, "不支援的參數，請執行 velvane help。"},
        {{"document-compare", a.string(), "--against", b.string(), "--mode", "Text"}, "比較模式為 visual 或 text。"},
        {{"document-compare", "--against", b.string()}, "請指定檔案路徑。"},
        {{"document-compare", a.string()}, "缺少 --against。"},
        {{"comparison-session", "delete"}, "比較工作操作為 list、show、resume、position、pair、automatic 或 relocate。"},
        {{"comparison-session", "show", "--revision", "0", "--id", "x"}, "不支援的參數，請執行 velvane help。"},
        {{"comparison-session", "show"}, "缺少 --id。"},
        {{"comparison-session", "show", "--id", "ABC"}, "比較工作識別無效。"},
        {{"comparison-session", "relocate", "--id", "x", "--side", "left", "--file", "a", "--revision", "0"},
         "--side 為 before 或 after。"},
        {{"comparison-session", "position", "--id", "x", "--revision", "-1"}, "頁碼／差異編號由 1 起算，revision 為非負整數。"},
        {{"comparison-session", "position", "--id", "x", "--revision", "1.0"}, "頁碼／差異編號由 1 起算，revision 為非負整數。"},
        {{"comparison-session", "position", "--id", "x", "--revision", "2147483647"},
         "頁碼／差異編號由 1 起算，revision 為非負整數。"},
    };
    for (const auto& c : cases) EXPECT_EQ(lastError(home.run(c.args)), c.message) << c.args[0] << " " << c.args.back();
}

TEST_F(ComparisonCommands, SavedTextComparisonRoad) {
    json saved = home.reply({"document-compare", a.string(), "--against", b.string(), "--mode", "text", "--save"});
    EXPECT_EQ(saved["summary"]["deleted"], 1);
    EXPECT_FALSE(saved.contains("comparison"));
    EXPECT_FALSE(saved.contains("sources"));
    std::string id = saved["session"]["id"];
    EXPECT_EQ(saved["session"]["sourceCheck"], "verified");
    EXPECT_EQ(saved["session"]["revision"], 0);
    fs::path folder = home.data() / "Comparisons" / id;
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const char* name : {"session.json", "summary.json", "before.pdf", "after.pdf"}) {
        ASSERT_EQ(::stat((folder / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(session({"resume", "--id", id})["session"]["sourceCheck"], "verified");
    json shown = session({"show", "--id", id});
    EXPECT_EQ(shown["session"]["sourceCheck"], "notChecked");
    EXPECT_EQ(shown["session"]["difference"], 1);
    EXPECT_FALSE(shown.contains("privateSession"));

    json list = session({});
    ASSERT_EQ(list["entries"].size(), 1u);
    EXPECT_FALSE(list["entries"][0].contains("beforeName"));
    EXPECT_EQ(session({"list", "--include-private"})["entries"][0]["beforeName"], "A.pdf");

    json moved = session({"position", "--id", id, "--revision", "0", "--difference", "none"});
    EXPECT_TRUE(moved["session"]["difference"].is_null());
    EXPECT_EQ(moved["session"]["revision"], 1);
    EXPECT_EQ(lastError(home.run({"comparison-session", "position", "--id", id, "--revision", "0", "--before-page", "1"})),
              "比較工作已更新，請先 show 並使用目前 revision。");
    EXPECT_EQ(lastError(home.run({"comparison-session", "position", "--id", id, "--revision", "1"})),
              "請指定要更新的閱讀位置或差異。");
    EXPECT_EQ(lastError(home.run({"comparison-session", "position", "--id", id, "--revision", "1", "--difference", "2"})),
              "差異編號超出範圍。");
    json paged = session({"position", "--id", id, "--revision", "001", "--difference", "1", "--before-page", "1"});
    EXPECT_EQ(paged["session"]["beforePage"], 1);
    EXPECT_EQ(paged["session"]["difference"], 1);
    EXPECT_EQ(lastError(home.run({"comparison-session", "pair", "--id", id, "--revision", "2", "--before-page", "1",
                                  "--after-page", "1"})),
              "人工配對僅適用於外觀比較。");

    fs::copy_file(a, home.path() / "A-moved.pdf");
    json relocated = session({"relocate", "--id", id, "--revision", "2", "--side", "before", "--file",
                              (home.path() / "A-moved.pdf").string(), "--include-private"});
    EXPECT_EQ(relocated["session"]["sourceCheck"], "notChecked");
    EXPECT_EQ(relocated["privateSession"]["before"]["originalPath"], (home.path() / "A-moved.pdf").string());
}

TEST_F(ComparisonCommands, SavedVisualComparisonPairAndAutomatic) {
    json saved = home.reply({"document-compare", a.string(), "--against", b.string(), "--save", "--include-private"});
    ASSERT_TRUE(saved.contains("comparison"));
    ASSERT_TRUE(saved.contains("sources"));
    std::string id = saved["session"]["id"];
    EXPECT_EQ(saved["session"]["differences"], 1);
    json paired = session({"pair", "--id", id, "--revision", "0", "--before-page", "2", "--after-page", "2"});
    EXPECT_EQ(paired["session"]["manualPairs"], 1);
    EXPECT_EQ(paired["session"]["revision"], 1);
    EXPECT_EQ(lastError(home.run({"comparison-session", "pair", "--id", id, "--revision", "1", "--before-page", "4",
                                  "--after-page", "1"})),
              "配對頁碼超出範圍。");
    json automatic = session({"automatic", "--id", id, "--revision", "1"});
    EXPECT_EQ(automatic["session"]["manualPairs"], 0);
    EXPECT_EQ(automatic["session"]["sourceCheck"], "verified");
}

}  // namespace
