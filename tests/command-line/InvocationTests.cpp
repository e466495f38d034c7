// The argument parser and the option helpers, in process.
#include <gtest/gtest.h>
#include <unistd.h>

#include "command-line/dispatcher/CommandInvocation.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "command-line/dispatcher/Replies.h"
#include "tests/support/TestFolder.h"

using namespace velvane::cli;
using velvane::testsupport::thrownMessage;

namespace {

CommandInvocation parse(std::vector<std::string> arguments) { return parseInvocation(arguments); }

TEST(Invocation, ShapesTheArguments) {
    EXPECT_EQ(parse({}).command, "help");
    auto invocation = parse({"review", "--page", "3", "a.pdf", "--include-text", "--start", "-5"});
    EXPECT_EQ(invocation.command, "review");
    EXPECT_EQ(invocation.file, "a.pdf");
    EXPECT_EQ(invocation.options, (std::map<std::string, std::string>{{"--page", "3"}, {"--start", "-5"}}));
    EXPECT_EQ(invocation.flags, (std::set<std::string>{"--include-text"}));
    // The command word is never parsed: "--help" first is a word, "=" joins nothing.
    EXPECT_EQ(parse({"--help", "--yes"}).command, "--help");
    EXPECT_EQ(parse({"x", "--page=3", "4"}).options.at("--page=3"), "4");
    EXPECT_EQ(parse({"x", "-"}).file, "-");
}

TEST(Invocation, RefusesMalformedLists) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"review", "a.pdf", "--page"}, "參數缺少值：--page"},
        {{"review", "a.pdf", "--page=3"}, "參數缺少值：--page=3"},
        {{"keyword-search", "--query", "--include-private"}, "參數缺少值：--query"},
        {{"x", "--yes", "--yes"}, "重複參數：--yes"},
        {{"x", "--page", "1", "--page", "1"}, "重複參數：--page"},
        {{"analyze", "a.pdf", "b.pdf"}, "一次只能處理一份文件。"},
    };
    for (const auto& c : cases) EXPECT_EQ(thrownMessage([&] { parse(c.arguments); }), c.message);
}

TEST(Invocation, OptionHelpers) {
    auto invocation = parse({"x", "--project", "", "--bogus", "1", "--yes"});
    EXPECT_EQ(requiredOption("--project", invocation.options), "");
    EXPECT_EQ(thrownMessage([&] { requiredOption("--name", invocation.options); }), "缺少 --name。");
    EXPECT_EQ(thrownMessage([&] { rejectUnsupportedOptions({"--project", "--yes"}, invocation); }),
              "不支援的參數，請執行 velvane help。");
    EXPECT_EQ(thrownMessage([&] { rejectUnsupportedOptions({"--project", "--bogus"}, invocation); }),
              "不支援的參數，請執行 velvane help。");
    EXPECT_EQ(thrownMessage([&] { requiredFileURL(invocation); }), "請指定檔案路徑。");
}

TEST(Invocation, StandardisesPathsWithoutResolvingLinks) {
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(standardizedPath("~/a/./b/../c.pdf"), "/home/someone/a/c.pdf");
    EXPECT_EQ(standardizedPath("/x/y/"), "/x/y");
    EXPECT_EQ(standardizedPath("rel.pdf"), std::filesystem::current_path() / "rel.pdf");
}

TEST(Invocation, ValueLists) {
    EXPECT_EQ(splitList("a,,b", ',', true), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(splitList("a,,b,", ',', false), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(commaSeparatedSet("a,,a,b"), (std::set<std::string>{"a", "", "b"}));
    EXPECT_EQ(decimalList({"0.1", "x", "-2", "1e3", "+0.5", "+-1", ""}), (std::vector<double>{0.1, -2, 0.5}));
    EXPECT_EQ(integerList({"+7", "-3", "1.0", "9223372036854775808", "+-1", "12"}), (std::vector<int64_t>{7, -3, 12}));
    EXPECT_TRUE(isAllDigits("12"));
    for (const char* piece : {"+1", "1.0", " 1", ""}) EXPECT_FALSE(isAllDigits(piece)) << piece;
    EXPECT_TRUE(isWholeList({}));
    EXPECT_FALSE(isWholeList({"1", ""}));
    EXPECT_FALSE(isWholeList({"99999999999999999999"}));
}

TEST(Invocation, ItemIdentifiers) {
    const std::string id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    EXPECT_EQ(requiredItemIDs({{"--items", id + "," + id}}).size(), 1u);
    for (std::string value : {id + ",", std::string(""), std::string("x")})
        EXPECT_EQ(thrownMessage([&] { requiredItemIDs({{"--items", value}}); }), "請指定工作清單的識別碼，以逗號分隔。");
    EXPECT_EQ(thrownMessage([&] { requiredItemIDs({}); }), "缺少 --items。");
}

// The password arrives on a pipe; exactly 4,096 bytes pass, one more is refused.
std::string passwordFrom(const std::string& bytes, std::set<std::string> flags = {"--password-stdin"}) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    std::string result;
    try {
        result = readPasswordFromStandardInput(flags, fds[0]);
    } catch (...) {
        ::close(fds[0]);
        throw;
    }
    ::close(fds[0]);
    return result;
}

TEST(Invocation, PasswordFromStandardInput) {
    EXPECT_EQ(passwordFrom(std::string(4096, 'p')).size(), 4096u);
    EXPECT_EQ(thrownMessage([] { passwordFrom(std::string(4096, 'p') + "\n"); }), "密碼輸入過長或格式錯誤。");
    EXPECT_EQ(passwordFrom(" 密碼 \n"), " 密碼 ");
    EXPECT_EQ(passwordFrom("a\n\n"), "a\n");
    EXPECT_EQ(passwordFrom(""), "");
    EXPECT_EQ(thrownMessage([] { passwordFrom("\xff\xfe"); }), "密碼輸入過長或格式錯誤。");
    EXPECT_EQ(thrownMessage([] { passwordFrom("a", {}); }),
              "請用 --password-stdin 從標準輸入提供還原密碼；不接受命令列密碼參數。");
}

TEST(Replies, ErrorObjectFollowsTheFirstWord) {
    auto error = std::make_exception_ptr(velvane::core::RedactError("真正的訊息"));
    EXPECT_EQ(errorReply({"review", "x"}, error), (nlohmann::json{{"error", "真正的訊息"}}));
    EXPECT_EQ(errorReply({"agent-bogus"}, error), blockedReply());
    EXPECT_EQ(errorReply({"mcp"}, error), blockedReply());
    EXPECT_EQ(errorReply({"internal-mcp-agent"}, error), blockedReply());
    EXPECT_EQ(errorReply({"table-session", "x"}, error),
              (nlohmann::json{{"error", "無法檢查表格，請在本機介面檢查來源或參數。"}}));
    EXPECT_EQ(errorReply({"table-extract", "--include-private"}, error), (nlohmann::json{{"error", "真正的訊息"}}));
    EXPECT_EQ(errorReply({"pdf-content"}, error),
              (nlohmann::json{{"error", "操作未完成，請在本機介面檢查來源或參數；內容編輯請先show確認草稿進度。"}}));
    EXPECT_EQ(errorReply({}, error), (nlohmann::json{{"error", "真正的訊息"}}));
}

}  // namespace
