#include "command-line/encoders/ComparisonEncoders.h"

#include "VelvaneCore/comparison/ComparisonSessionStore.h"
#include "VelvaneCore/platform/CanonicalJSON.h"

namespace velvane::cli {

using nlohmann::json;

namespace {

json plusOne(const std::optional<int64_t>& value) { return value ? json(*value + 1) : json(); }

}  // namespace

json comparisonSessionSummaryJSON(const core::ComparisonSession& s, const std::string& sourceCheck) {
    int64_t differences = 0, manual = 0;
    if (s.visual) {
        // The current page list: the one the difference number counts in, manual pairs included.
        const auto& pages = s.pairedPages ? *s.pairedPages : s.visual->pages;
        for (const auto& p : pages) differences += p.kind != "same-preview";
        for (const auto& p : pages) manual += p.pair.alignment == "manual";
    } else if (s.text) {
        differences = static_cast<int64_t>(s.text->differences.size());
    }
    return json{{"id", s.id},
                {"revision", s.revision},
                {"mode", s.mode},
                {"createdAt", s.createdAt},
                {"updatedAt", s.updatedAt},
                {"beforePages", s.before.pages},
                {"afterPages", s.after.pages},
                {"beforePage", plusOne(s.beforePage)},
                {"afterPage", plusOne(s.afterPage)},
                {"difference", plusOne(s.selectedIndex)},
                {"differences", differences},
                {"manualPairs", manual},
                {"sourceCheck", sourceCheck},
                {"redacted", false}};
}

json comparisonSessionReply(const core::ComparisonSession& session, const std::string& sourceCheck,
                            bool includePrivate) {
    json reply{{"session", comparisonSessionSummaryJSON(session, sourceCheck)}};
    if (includePrivate)
        reply["privateSession"] = core::CanonicalJSON::parse(core::ComparisonSessionStore::encode(session.toJSON()));
    return reply;
}

json comparisonHistoryEntryJSON(const core::ComparisonHistoryEntry& e, bool includePrivate) {
    json out{{"id", e.id},
             {"mode", e.mode},
             {"createdAt", e.createdAt},
             {"beforePages", e.beforePages},
             {"afterPages", e.afterPages}};
    if (includePrivate) {
        out["beforeName"] = e.beforeName;
        out["afterName"] = e.afterName;
    }
    return out;
}

}  // namespace velvane::cli
