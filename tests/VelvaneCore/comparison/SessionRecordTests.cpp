#include <gtest/gtest.h>

#include "VelvaneCore/comparison/ComparisonHistory.h"
#include "VelvaneCore/comparison/ComparisonSession.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "tests/support/RefusalMessage.h"

namespace {

using namespace velvane::core;

const std::string invalid = "比較工作紀錄無效，未套用舊位置。";

constexpr auto message = &velvane::testsupport::refusalMessage;

ComparisonSessionSource source(char fill, int64_t pages) {
    return {"/docs/report.pdf", std::string(64, fill), "pdf", std::string(64, fill), pages};
}

ComparisonSession textSession() {
    ComparisonSession s;
    s.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    s.createdAt = s.updatedAt = "2025-03-04T05:06:07Z";
    s.mode = "text";
    s.before = source('a', 2);
    s.after = source('b', 2);
    DocumentComparisonResult r;
    r.beforeFingerprint = s.before.previewFingerprint;
    r.afterFingerprint = s.after.previewFingerprint;
    r.beforePages = 2;
    r.afterPages = 2;
    r.differences.push_back({"difference-1", "changed", 0, 0, {{0, 0, "old", std::nullopt, false}},
                             {{0, 0, "new", std::nullopt, false}}, false});
    s.text = r;
    s.selectedIndex = 0;
    s.beforePage = 0;
    s.afterPage = 0;
    return s;
}

ComparisonSession visualSession() {
    ComparisonSession s = textSession();
    s.mode = "visual";
    s.text.reset();
    VisualComparisonResult v;
    v.beforeFingerprint = s.before.previewFingerprint;
    v.afterFingerprint = s.after.previewFingerprint;
    v.beforePages = 2;
    v.afterPages = 2;
    v.maxEdge = 1200;
    v.threshold = 8;
    v.pages = {{{0, 0, "ordered"}, "changed", 4, 100, false, {{0.5, 0.5, 0.5, 0.5}}},
               {{1, 1, "exact"}, "same-preview", 0, 100, false, {}}};
    s.visual = v;
    s.pairedPages = v.pages;
    return s;
}

struct SessionCase {
    const char* name;
    std::function<ComparisonSession()> make;
    std::string expected;
};

class SessionValidation : public ::testing::TestWithParam<SessionCase> {};

TEST_P(SessionValidation, Table) { EXPECT_EQ(message([&] { GetParam().make().validate(); }), GetParam().expected); }

template <typename F>
std::function<ComparisonSession()> text(F change) {
    return [change] {
        auto s = textSession();
        change(s);
        return s;
    };
}
template <typename F>
std::function<ComparisonSession()> visual(F change) {
    return [change] {
        auto s = visualSession();
        change(s);
        return s;
    };
}

INSTANTIATE_TEST_SUITE_P(
    Session, SessionValidation,
    ::testing::Values(
        SessionCase{"text_valid", text([](auto&) {}), ""},
        SessionCase{"visual_valid", visual([](auto&) {}), ""},
        SessionCase{"upper_case_id", text([](auto& s) { s.id = "0F8FAD5B-D9CB-469F-A165-70867728950E"; }), invalid},
        SessionCase{"fractional_time", text([](auto& s) { s.createdAt = "2025-03-04T05:06:07.000Z"; }), invalid},
        SessionCase{"offset_time", text([](auto& s) { s.updatedAt = "2025-03-04T13:06:07+08:00"; }), invalid},
        SessionCase{"revision_max", text([](auto& s) { s.revision = 2147483646; }), ""},
        SessionCase{"revision_over", text([](auto& s) { s.revision = 2147483647; }), invalid},
        SessionCase{"no_differences_with_selection",
                    text([](auto& s) { s.text->differences.clear(); }), invalid},
        SessionCase{"no_differences_pages_zero",
                    text([](auto& s) {
                        s.text->differences.clear();
                        s.selectedIndex.reset();
                    }),
                    ""},
        SessionCase{"changed_without_after", text([](auto& s) { s.text->differences[0].after.clear(); }), invalid},
        SessionCase{"inserted_without_after",
                    text([](auto& s) {
                        s.text->differences[0].kind = "inserted";
                        s.text->differences[0].before.clear();
                        s.text->differences[0].after.clear();
                    }),
                    invalid},
        SessionCase{"duplicate_ids",
                    text([](auto& s) { s.text->differences.push_back(s.text->differences[0]); }), invalid},
        SessionCase{"unit_blank_keeps_its_message",
                    text([](auto& s) { s.text->differences[0].before[0].text = "  "; }), "比較文字或來源位置無效。"},
        SessionCase{"only_same_preview_no_selection",
                    visual([](auto& s) {
                        s.visual->pages[0] = {{0, 0, "exact"}, "same-preview", 0, 100, false, {}};
                        s.pairedPages = s.visual->pages;
                    }),
                    invalid},
        SessionCase{"manual_in_result",
                    visual([](auto& s) { s.visual->pages[0].pair.alignment = "manual"; }), invalid},
        SessionCase{"manual_in_paired_pages",
                    visual([](auto& s) { (*s.pairedPages)[0].pair.alignment = "manual"; }), ""},
        SessionCase{"missing_before_page",
                    visual([](auto& s) { s.pairedPages->pop_back(); }), invalid},
        SessionCase{"region_outside",
                    visual([](auto& s) { (*s.pairedPages)[0].regions = {{0.6, 0, 0.5, 0.1}}; }), invalid},
        SessionCase{"max_edge_255", visual([](auto& s) { s.visual->maxEdge = 255; }), invalid},
        SessionCase{"max_edge_2049", visual([](auto& s) { s.visual->maxEdge = 2049; }), invalid},
        SessionCase{"threshold_65", visual([](auto& s) { s.visual->threshold = 65; }), invalid},
        SessionCase{"path_with_tab", text([](auto& s) { s.before.originalPath = "/a\tb.pdf"; }), invalid},
        SessionCase{"path_with_nel", text([](auto& s) { s.before.originalPath = "/a\xC2\x85" "b.pdf"; }), invalid},
        SessionCase{"path_32768_bytes", text([](auto& s) { s.before.originalPath = "/" + std::string(32767, 'x'); }), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionRecord, NullTextReadsAsAbsentAndRoundTripIsByteExact) {
    auto s = visualSession();
    auto j = s.toJSON();
    j["text"] = nullptr;
    auto back = ComparisonSession::fromJSON(j);
    EXPECT_EQ(message([&] { back.validate(); }), "");
    std::string bytes = CanonicalJSON::write(s.toJSON());
    EXPECT_EQ(bytes.substr(0, 9), "{\"after\":");
    EXPECT_EQ(CanonicalJSON::write(ComparisonSession::fromJSON(CanonicalJSON::parse(bytes)).toJSON()), bytes);
}

TEST(SessionRecord, NavigationsFromSessions) {
    EXPECT_EQ(message([] { visualSession().textNavigation(); }), "此紀錄不是文字比較。");
    EXPECT_EQ(message([] { textSession().visualNavigation(); }), "此紀錄不是外觀比較。");
    auto s = textSession();
    s.selectedIndex.reset();
    EXPECT_EQ(s.textNavigation().selectedIndex, std::nullopt);
}

TEST(HistoryEntry, ValidationTable) {
    ComparisonHistoryEntry ok(textSession());
    EXPECT_EQ(ok.beforeName, "report.pdf");
    EXPECT_EQ(message([&] { ok.validate(); }), "");
    std::vector<std::function<void(ComparisonHistoryEntry&)>> breaks{
        [](auto& e) { e.createdAt = "2025-03-04T05:06:07+00:00"; }, [](auto& e) { e.createdAt = "2025-03-04T05:06:07.123Z"; },
        [](auto& e) { e.id = "0F8FAD5B-D9CB-469F-A165-70867728950E"; }, [](auto& e) { e.mode = "Text"; },
        [](auto& e) { e.beforePages = 0; }, [](auto& e) { e.afterPages = 5001; },
        [](auto& e) { e.beforeName = std::string(32769, 'x'); }, [](auto& e) { e.afterName = "a\nb"; },
        [](auto& e) { e.afterName = ""; }};
    for (const auto& change : breaks) {
        auto e = ok;
        change(e);
        EXPECT_EQ(message([&] { e.validate(); }), "比較歷史摘要無效。");
    }
    auto longName = ok;
    longName.beforeName = std::string(32768, 'x');
    EXPECT_EQ(message([&] { longName.validate(); }), "");
}

}  // namespace
