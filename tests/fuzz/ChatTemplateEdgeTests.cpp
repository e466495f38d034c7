// Chat templates at their limits: nesting just below and above each bound, exact and checked
// integer arithmetic, bounded range() and repetition, and values that would grow without end.
#include <gtest/gtest.h>

#include <chrono>

#include "VelvaneCore/foundation/RedactError.h"
#include "analysis/llm/ChatTemplate.h"

namespace velvane::ai::llm {
namespace {

using core::RedactError;

// The rendered text, or the refusal's sentence.
std::string outcome(const std::string& source, const nlohmann::json& context = nlohmann::json::object()) {
    try {
        return ChatTemplate(source).render(context);
    } catch (const RedactError& e) {
        return e.what();
    }
}

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

const std::string unreadable = "聊天範本無法解讀：";
const std::string failed = "聊天範本執行失敗：";

TEST(ChatTemplateLimits, NestingJustBelowAndAboveEachBound) {
    struct Case {
        const char* name;
        std::string source;
        std::string expected;
    };
    const std::string tooDeep = unreadable + "運算式的巢狀層數過多。";
    const std::string blocksTooDeep = unreadable + "區塊的巢狀層數過多。";
    const std::vector<Case> cases = {
        {"parentheses", "{{ " + repeat("(", 127) + "1" + repeat(")", 127) + " }}", "1"},
        {"parentheses", "{{ " + repeat("(", 128) + "1" + repeat(")", 128) + " }}", tooDeep},
        {"sum chain", "{{ 1" + repeat(" + 1", 127) + " }}", "128"},
        {"sum chain", "{{ 1" + repeat(" + 1", 128) + " }}", tooDeep},
        {"negations", "{{ " + repeat("-", 126) + "1 }}", "1"},
        {"negations", "{{ " + repeat("-", 128) + "1 }}", tooDeep},
        {"not chain", "{{ " + repeat("not ", 127) + "false }}", "True"},
        {"not chain", "{{ " + repeat("not ", 128) + "false }}", tooDeep},
        {"filter chain", "{{ 'a'" + repeat(" | upper", 127) + " }}", "A"},
        {"filter chain", "{{ 'a'" + repeat(" | upper", 128) + " }}", tooDeep},
        {"lists", "{{ " + repeat("[", 63) + "1" + repeat("]", 63) + " | length }}", "1"},
        {"if blocks", repeat("{% if 1 %}", 63) + "x" + repeat("{% endif %}", 63), "x"},
        {"if blocks", repeat("{% if 1 %}", 64) + "x" + repeat("{% endif %}", 64), blocksTooDeep},
        {"for blocks", repeat("{% for i in [1] %}", 63) + "x" + repeat("{% endfor %}", 63), "x"},
        {"for blocks", repeat("{% for i in [1] %}", 64) + "x" + repeat("{% endfor %}", 64), blocksTooDeep},
        {"value nesting", "{{ " + repeat("[", 64) + "1" + repeat("]", 64) + " | length }}", "1"},
        {"value nesting", "{{ " + repeat("[", 65) + "1" + repeat("]", 65) + " | length }}", failed + "值的巢狀層數過多。"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.source), c.expected) << c.name << " " << c.source.size();
}

TEST(ChatTemplateLimits, IntegersAreExactAndChecked) {
    struct Case {
        std::string source, expected;
    };
    const std::string overflow = failed + "整數溢位。";
    const std::vector<Case> cases = {
        {"{{ 9007199254740993 + 0 }}", "9007199254740993"},  // beyond double precision
        {"{{ 9223372036854775807 + 0 }}", "9223372036854775807"},
        {"{{ 9223372036854775807 + 1 }}", overflow},
        {"{{ -9223372036854775807 - 1 }}", "-9223372036854775808"},
        {"{{ -9223372036854775807 - 2 }}", overflow},
        {"{{ 4294967296 * 2147483648 }}", overflow},
        {"{{ -(-9223372036854775807 - 1) }}", overflow},
        {"{{ (-9223372036854775807 - 1) // -1 }}", overflow},
        {"{{ (-9223372036854775807 - 1) % -1 }}", "0"},
        {"{{ -9223372036854775807 % -1 }}", "0"},
        {"{{ -7 // 2 }} {{ -7 % 3 }} {{ 7 % -3 }} {{ 7 // -2 }}", "-4 2 -2 -4"},
        {"{{ true + 1 }} {{ 7 / 2 }} {{ 7.5 // 2 }}", "2 3.5 3.0"},
        {"{{ 1 // 0 }}", failed + "除以零。"},
        {"{{ 9223372036854775808 }}", unreadable + "整數超出範圍。"},
        {"{{ 99999999999999999999.5 | int }}", failed + "數值無法轉成整數。"},
        {"{{ 2.9 | int }} {{ '12' | int }} {{ '99999999999999999999' | int }}", "2 12 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.source), c.expected) << c.source;
}

TEST(ChatTemplateLimits, RangesRepetitionAndSlicesStayBounded) {
    struct Case {
        std::string source, expected;
    };
    const std::vector<Case> cases = {
        {"{{ range(5, 0, -2) | list }}", "[5, 3, 1]"},
        {"{{ range(131071) | length }}", "131071"},
        {"{{ range(131072) | length }}", failed + "range 的項目過多。"},
        {"{{ range(-9223372036854775807 - 1, 9223372036854775807) | length }}", failed + "range 的項目過多。"},
        {"{{ range(0, 9223372036854775807, 4611686018427387904) | list }}", "[0, 4611686018427387904]"},
        {"{{ range(9223372036854775807, -9223372036854775807 - 1, -9223372036854775807) | list }}",
         "[9223372036854775807, 0, -9223372036854775807]"},
        {"{{ 'ab' * 3 }}|{{ 'ab' * 0 }}|{{ 'ab' * -2 }}", "ababab||"},
        {"{{ ('a' * 4194304) | length }}", "4194304"},
        {"{{ 'a' * 4194305 }}", failed + "字串過長。"},
        {"{{ 'ab' * 9223372036854775807 }}", failed + "字串過長。"},
        {"{{ 'abc'[1::9223372036854775807] }}|{{ 'abc'[::-9223372036854775807] }}|{{ 'abc'[-9223372036854775807:] }}",
         "b|c|abc"},
        {"{{ [1, 2, 3][::-1] }}", "[3, 2, 1]"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.source), c.expected) << c.source;
}

TEST(ChatTemplateLimits, GrowthThroughNamespacesAndLoopsIsRefused) {
    struct Case {
        const char* name;
        std::string source, expected;
    };
    const std::vector<Case> cases = {
        {"counter", "{% set ns = namespace(n=0) %}{% for i in range(3) %}{% set ns.n = ns.n + i %}{% endfor %}{{ ns.n }}", "3"},
        {"doubling string",
         "{% set ns = namespace(s='ab') %}{% for i in range(40) %}{% set ns.s = ns.s ~ ns.s %}{% endfor %}{{ ns.s | length }}",
         failed + "字串過長。"},
        {"doubling list",
         "{% set ns = namespace(l=[1]) %}{% for i in range(40) %}{% set ns.l = ns.l + ns.l %}{% endfor %}{{ ns.l | length }}",
         failed + "值過大。"},
        {"wrapping list",
         "{% set ns = namespace(l=[]) %}{% for i in range(100) %}{% set ns.l = [ns.l] %}{% endfor %}{{ ns.l }}",
         failed + "值的巢狀層數過多。"},
        {"shared list doubling",
         "{% set ns = namespace(l=[]) %}{% for i in range(60) %}{% set ns.l = [ns.l, ns.l] %}{% endfor %}{{ ns.l }}",
         failed + "值過大。"},
        {"namespace in itself", "{% set ns = namespace(a=1) %}{% set ns.a = ns %}{{ ns }}", failed + "命名空間不能放進清單或字典。"},
        {"namespace in a list", "{% set ns = namespace(a=1) %}{{ [ns] }}", failed + "命名空間不能放進清單或字典。"},
        {"attribute of a dict", "{% set d = {'a': 1} %}{% set d.a = 2 %}{{ d.a }}", failed + "只能設定命名空間的屬性。"},
        {"output", "{% set ns = namespace(s='a' * 4000000) %}{% for i in range(3) %}{{ ns.s }}{% endfor %}", failed + "輸出過長。"},
        {"nested loops", "{% for a in range(100000) %}{% for b in range(100000) %}{% endfor %}{% endfor %}",
         failed + "範本執行步驟過多。"},
        {"wide tojson indent", "{{ [1] | tojson(indent=1000) }}", failed + "tojson 的縮排過大。"},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(outcome(c.source), c.expected) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << c.name;
    }
}

TEST(ChatTemplateLimits, LibraryErrorsBecomeTheTemplateError) {
    // A key that is not UTF-8 is written with a replacement character, not a JSON library error.
    EXPECT_EQ(outcome("{{ {'\xff': 1} | tojson }}"), "{\"\xEF\xBF\xBD\": 1}");
    EXPECT_EQ(outcome("{{ x | tojson(indent=2) }}", {{"x", {{"k", "\xff"}}}}), "{\n  \"k\": \"\xEF\xBF\xBD\"\n}");
    EXPECT_EQ(outcome("{{ 1" + repeat("0", 400) + ".5 }}"), unreadable + "數字超出範圍。");
}

}  // namespace
}  // namespace velvane::ai::llm
