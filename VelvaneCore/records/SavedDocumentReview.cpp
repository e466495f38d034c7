#include "VelvaneCore/records/SavedDocumentReview.h"

#include <algorithm>
#include <array>
#include <map>

#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

using nlohmann::json;

namespace {

json pageSetJSON(const std::set<int64_t>& pages) {
    json list = json::array();
    for (int64_t page : pages) list.push_back(page);
    return list;
}

std::set<int64_t> pageSetFrom(const json& array, const char* key) {
    if (!array.is_array()) throw JSONFieldError(std::string("key \"") + key + "\": expected an array");
    std::set<int64_t> pages;
    for (const json& entry : array) pages.insert(jsonfields::requireInt(json{{key, entry}}, key));
    return pages;
}

// Keeps a history only when it fits the state; reports whether one was dropped.
bool keepFittingHistory(std::optional<MaskEditHistory>& history, const AnalysisCheckpointKey& key,
                        const DocumentReview& review, const std::set<int64_t>& removedPages) {
    if (!history) return false;
    if (history->matches(key, review, removedPages)) return false;
    history.reset();
    return true;
}

}  // namespace

SavedDocumentReview::SavedDocumentReview(AnalysisCheckpointKey key, DocumentReview review,
                                         std::vector<AnalysisIssue> issues, std::set<int64_t> reviewed,
                                         std::set<int64_t> removedPages, std::optional<MaskEditHistory> maskHistory,
                                         bool maskHistoryWasDiscarded)
    : key(std::move(key)),
      review(std::move(review)),
      issues(std::move(issues)),
      reviewed(std::move(reviewed)),
      removedPages(std::move(removedPages)),
      maskHistory(std::move(maskHistory)) {
    bool dropped = keepFittingHistory(this->maskHistory, this->key, this->review, this->removedPages);
    this->maskHistoryWasDiscarded = maskHistoryWasDiscarded || dropped;
}

SavedDocumentReview SavedDocumentReview::relocated(const std::filesystem::path& source) const {
    return SavedDocumentReview(key.withSource(source), review, issues, reviewed, removedPages, maskHistory,
                               maskHistoryWasDiscarded);
}

SavedDocumentReview SavedDocumentReview::withStorageToken(const UUID& token) const {
    DocumentReview stamped = review;
    stamped.storageToken = token;
    return SavedDocumentReview(key, std::move(stamped), issues, reviewed, removedPages, maskHistory,
                               maskHistoryWasDiscarded);
}

std::string SavedDocumentReview::revision() const {
    json state{{"review", review.stateDigest()}, {"decisions", decisionDigest()}};
    if (maskHistory) state["history"] = maskHistory->toJSON();
    return FileDigest::sha256Hex(CanonicalJSON::write(state));
}

std::string SavedDocumentReview::signature() const { return FileDigest::sha256Hex(CanonicalJSON::write(toJSON())); }

std::string SavedDocumentReview::decisionDigest() const {
    std::vector<const Mask*> masks;
    for (const Mask& mask : review.masks) masks.push_back(&mask);
    std::sort(masks.begin(), masks.end(),
              [](const Mask* a, const Mask* b) { return a->id.uuidString() < b->id.uuidString(); });
    json maskList = json::array();
    for (const Mask* mask : masks) maskList.push_back(mask->toJSON());

    std::vector<std::array<std::string, 3>> rows;
    for (const ReviewGroup& group : review.groups()) {
        std::array<std::string, 3> row{group.id.uuidString(), "", ""};
        if (review.projectBindings) {
            if (auto it = review.projectBindings->find(group.id); it != review.projectBindings->end()) {
                row[1] = it->second.token;
                row[2] = it->second.original;
            }
        }
        rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
    json bindings = json::array();
    for (const auto& row : rows) bindings.push_back(json::array({row[0], row[1], row[2]}));

    std::vector<const AnalysisIssue*> sortedIssues;
    for (const AnalysisIssue& issue : issues) sortedIssues.push_back(&issue);
    std::sort(sortedIssues.begin(), sortedIssues.end(), [](const AnalysisIssue* a, const AnalysisIssue* b) {
        return a->id.uuidString() < b->id.uuidString();
    });
    json issueList = json::array();
    for (const AnalysisIssue* issue : sortedIssues) issueList.push_back(issue->toJSON());

    json record{{"masks", std::move(maskList)}, {"bindings", std::move(bindings)}, {"reviewed", pageSetJSON(reviewed)},
                {"removed", pageSetJSON(removedPages)}, {"issues", std::move(issueList)}};
    std::map<std::string, std::string> states = review.identityStates();
    if (!states.empty()) record["identityStates"] = states;
    if (review.reversibleOutput) record["reversibleOutput"] = *review.reversibleOutput;
    if (review.readableScope) {
        record["readableScope"] = *review.readableScope;
        record["retainNameEnding"] = review.retainNameEnding.value_or(true);
    }
    return FileDigest::sha256Hex(CanonicalJSON::write(record));
}

std::set<int64_t> SavedDocumentReview::pendingIssuePages() const {
    std::set<int64_t> pages;
    for (const AnalysisIssue& issue : issues) {
        if (issue.resolution != AnalysisIssue::Resolution::pending) continue;
        if (issue.kind == AnalysisIssue::Kind::pageSuggestion) continue;
        if (removedPages.count(issue.page)) continue;
        pages.insert(issue.page);
    }
    return pages;
}

int64_t SavedDocumentReview::envelopeVersion() const {
    if (review.initializationID) return 4;
    if (!review.identityStates().empty()) return 3;
    return 2;
}

json SavedDocumentReview::toJSON() const {
    json issueList = json::array();
    for (const AnalysisIssue& issue : issues) issueList.push_back(issue.toJSON());
    json object{{"key", key.toJSON()},
                {"review", review.toJSON()},
                {"issues", std::move(issueList)},
                {"reviewed", pageSetJSON(reviewed)},
                {"removedPages", pageSetJSON(removedPages)}};
    if (maskHistory) object["maskHistory"] = maskHistory->toJSON();
    return object;
}

SavedDocumentReview SavedDocumentReview::fromJSON(const json& value) {
    AnalysisCheckpointKey key = AnalysisCheckpointKey::fromJSON(jsonfields::require(value, "key"));
    DocumentReview review = DocumentReview::fromJSON(jsonfields::require(value, "review"));
    const json& issueList = jsonfields::require(value, "issues");
    if (!issueList.is_array()) throw JSONFieldError("key \"issues\": expected an array");
    std::vector<AnalysisIssue> issues;
    for (const json& entry : issueList) issues.push_back(AnalysisIssue::fromJSON(entry));
    std::set<int64_t> reviewed = pageSetFrom(jsonfields::require(value, "reviewed"), "reviewed");
    std::set<int64_t> removed;
    if (auto it = value.find("removedPages"); it != value.end() && !it->is_null())
        removed = pageSetFrom(*it, "removedPages");

    std::optional<MaskEditHistory> history;
    bool stored = false;
    if (auto it = value.find("maskHistory"); it != value.end() && !it->is_null()) {
        stored = true;
        try {
            history = MaskEditHistory::fromJSON(*it);
        } catch (const std::exception&) {
            history.reset();  // an unreadable history never fails the review
        }
    }
    SavedDocumentReview saved(std::move(key), std::move(review), std::move(issues), std::move(reviewed),
                              std::move(removed), std::move(history));
    saved.maskHistoryWasDiscarded = stored && !saved.maskHistory;
    return saved;
}

}  // namespace velvane::core
