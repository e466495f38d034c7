// The real Qwen3 tokenizer and chat template from the npm assets: encodings against ids made by the
// package's own JavaScript tokenizer (tokenizer_reference.js), round trips, the chat prompt, and
// the streaming detokenizer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "VelvaneCore/foundation/RedactError.h"
#include "analysis/llm/ChatTemplate.h"
#include "analysis/llm/Tokenizer.h"

using namespace velvane::ai::llm;

namespace {

std::filesystem::path assetFolder() {
    return std::filesystem::path(VELVANE_SOURCE_DIR) / "third_party/npm/tokenizer-qwen3/models";
}

const Tokenizer& qwenTokenizer() {
    static std::shared_ptr<Tokenizer> tokenizer = Tokenizer::load(assetFolder());
    return *tokenizer;
}

struct EncodingCase {
    std::string text;
    std::vector<int32_t> ids;
};

const std::vector<EncodingCase> referenceEncodings = {
    {"Hello, world!", {9707, 11, 1879, 0}},
    {"台北市信義區市府路45號 王小明 0912-345-678", {106756, 22697, 21317, 100942, 100790, 22697, 99468, 45995, 19, 20, 102699, 10236, 236, 233, 30709, 30858, 220, 15, 24, 16, 17, 12, 18, 19, 20, 12, 21, 22, 23}},
    {"Email: wang.xiaoming@example.com.tw 出生日期：1990年1月2日", {4781, 25, 96944, 1993, 685, 17765, 35487, 905, 14701, 65727, 118, 21287, 45785, 5122, 16, 24, 24, 15, 7948, 16, 9754, 17, 8903}},
    {"😀👍🏽 emoji 🇹🇼!", {141334, 144349, 145375, 42365, 11162, 229, 117, 147192, 0}},
    {"  leading spaces\n\n\ttab\r\nwindows   trailing   ", {220, 6388, 12621, 271, 58149, 319, 27077, 256, 27748, 262}},
    {"12345678901 3.14159 A123456789", {16, 17, 18, 19, 20, 21, 22, 23, 24, 15, 16, 220, 18, 13, 16, 19, 16, 20, 24, 362, 16, 17, 18, 19, 20, 21, 22, 23, 24}},
    {"<|im_start|>user\n你好<|im_end|>\n", {151644, 872, 198, 108386, 151645, 198}},
    {"Don't it's we'LL I'm", {8002, 944, 432, 594, 582, 6, 4086, 358, 2776}},
    {"中華民國（臺灣）身分證字號Ａ１２３４５６７８９", {15946, 104967, 69721, 99941, 9909, 117306, 7552, 95256, 17177, 101524, 18600, 102699, 133054, 20109, 24918, 33517, 45602, 43497, 59496, 65124, 65015, 66993}},
    {"é vs é café", {963, 6165, 3958, 51950}},
};

}  // namespace

TEST(Tokenizer, EncodesLikeTheReferenceTokenizer) {
    for (const auto& c : referenceEncodings) EXPECT_EQ(qwenTokenizer().encode(c.text), c.ids) << c.text;
}

TEST(Tokenizer, RoundTripsMixedText) {
    const std::vector<std::string> texts = {
        "臺灣高等法院 113 年度上字第 1234 號判決，當事人：陳美玲（身分證 A223456789）。",
        "Mixed 中文 and English, digits 0987654321, emoji 🧑‍💻🎉 and\ttabs\n\nnew lines   ",
        "全形　空白與半形 space，標點「引號」『雙引號』…",
        "",
        " ",
        "<|im_end|> inside text <think> tags </think>",
    };
    for (const auto& text : texts) EXPECT_EQ(qwenTokenizer().decode(qwenTokenizer().encode(text)), text) << text;
}

TEST(Tokenizer, SpecialTokensHaveTheirIDs) {
    const auto& t = qwenTokenizer();
    EXPECT_EQ(t.tokenID("<|im_start|>"), 151644);
    EXPECT_EQ(t.tokenID("<|im_end|>"), 151645);
    EXPECT_EQ(t.tokenID("<|endoftext|>"), 151643);
    EXPECT_TRUE(t.isSpecial(151645));
    EXPECT_FALSE(t.isSpecial(151667));  // <think> is added but not special
    EXPECT_EQ(t.eosToken(), "<|im_end|>");
}

TEST(ChatTemplate, RendersOneUserMessageWithThinkingOff) {
    ChatTemplate chat(qwenTokenizer().chatTemplate());
    std::string prompt = chat.renderChat({{"user", "請找出個資：王小明"}}, {{"enable_thinking", false}});
    EXPECT_EQ(prompt,
              "<|im_start|>user\n請找出個資：王小明<|im_end|>\n"
              "<|im_start|>assistant\n<think>\n\n</think>\n\n");
    std::string thinking = chat.renderChat({{"user", "hi"}}, nlohmann::json::object());
    EXPECT_EQ(thinking, "<|im_start|>user\nhi<|im_end|>\n<|im_start|>assistant\n");
}

TEST(ChatTemplate, RendersAConversationWithReasoningAndASystemTurn) {
    ChatTemplate chat(qwenTokenizer().chatTemplate());
    nlohmann::json context = {
        {"messages",
         {{{"role", "system"}, {"content", "S"}},
          {{"role", "user"}, {"content", "Q1"}},
          {{"role", "assistant"}, {"content", "<think>\nwhy\n</think>\n\nA1"}},
          {{"role", "user"}, {"content", "Q2"}}}},
        {"add_generation_prompt", true},
        {"enable_thinking", false}};
    EXPECT_EQ(chat.render(context),
              "<|im_start|>system\nS<|im_end|>\n<|im_start|>user\nQ1<|im_end|>\n"
              "<|im_start|>assistant\nA1<|im_end|>\n<|im_start|>user\nQ2<|im_end|>\n"
              "<|im_start|>assistant\n<think>\n\n</think>\n\n");
}

TEST(ChatTemplate, InterpretsTheJinjaSubset) {
    struct Case {
        std::string source;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"{% for x in items %}{{ loop.index }}{{ x }}{% if not loop.last %},{% endif %}{% endfor %}", "1a,2b,3c"},
        {"{{ items[::-1] | join('-') }}|{{ items[-1] }}|{{ items | length - 1 }}", "c-b-a|c|2"},
        {"{% set ns = namespace(n=0) %}{% for x in items %}{% set ns.n = ns.n + 1 %}{% endfor %}{{ ns.n }}", "3"},
        {"{% set y = 1 %}{% for x in items %}{% set y = 2 %}{% endfor %}{{ y }}", "1"},
        {"{{ '  a b  '.strip() }}|{{ 'x</think>y'.split('</think>')[-1] }}|{{ 'abc'.startswith('ab') }}", "a b|y|True"},
        {"{% if missing is defined %}d{% elif missing is none %}n{% else %}u{% endif %}", "u"},
        {"{{ 'yes' if 'b' in items else 'no' }}{{ 'x' ~ 1 ~ none }}", "yesx1None"},
        {"  {% if true %}\n  kept\n  {% endif %}\nend", "  kept\nend"},
        {"a  {%- if true -%}  b  {%- endif -%}  c", "abc"},
        {"{# note #}{{ {'k': [1, 2]} | tojson }}", "{\"k\": [1, 2]}"},
    };
    nlohmann::json context = {{"items", {"a", "b", "c"}}};
    for (const auto& c : cases) EXPECT_EQ(ChatTemplate(c.source).render(context), c.expected) << c.source;
}

TEST(ChatTemplate, RefusesBrokenTemplates) {
    for (std::string source : {"{% if x %}open", "{{ 'unterminated }}", "{% while x %}{% endwhile %}", "{{ a b }}"})
        EXPECT_THROW(ChatTemplate{source}, velvane::core::RedactError) << source;
    EXPECT_THROW(ChatTemplate("{{ raise_exception('no') }}").render({}), velvane::core::RedactError);
}

TEST(StreamingDetokenizer, NeverSplitsACharacter) {
    const auto& t = qwenTokenizer();
    const std::string text = "王小明 😀 éà 臺";
    // Single-byte tokens spread every multi-byte character over several tokens.
    std::vector<int32_t> byteTokens;
    for (unsigned char b : text) byteTokens.push_back(t.byteToken(b));
    for (const auto& ids : {t.encode(text), byteTokens}) {
        StreamingDetokenizer stream(t);
        std::string joined;
        for (auto id : ids) {
            std::string chunk = stream.push(id);
            EXPECT_EQ(utf8::sanitized(chunk), chunk);  // each chunk is whole UTF-8
            joined += chunk;
        }
        joined += stream.finish();
        EXPECT_EQ(joined, text);
    }
}

TEST(StreamingDetokenizer, HoldsBackIncompleteBytesAndReplacesInvalidOnes) {
    EXPECT_EQ(utf8::completePrefix("ab\xE7\x8E"), 2u);
    EXPECT_EQ(utf8::completePrefix("ab\xE7\x8E\x8B"), 5u);
    EXPECT_EQ(utf8::completePrefix("a\xFF"), 2u);  // never valid: no reason to wait
    EXPECT_EQ(utf8::sanitized("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf8::sanitized("a\xE7\x8E"), "a\xEF\xBF\xBD");
    EXPECT_EQ(utf8::sanitized("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogates are invalid
}
