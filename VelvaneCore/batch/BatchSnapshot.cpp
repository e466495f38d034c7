#include "VelvaneCore/batch/BatchSnapshot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace jf = jsonfields;

namespace batchmove {
namespace {
const std::array<std::string, 3>& names() {
    static const std::array<std::string, 3> all = {"up", "down", "first"};
    return all;
}
}  // namespace
const std::string& rawValue(BatchMove move) { return names()[static_cast<size_t>(move)]; }
std::optional<BatchMove> fromRawValue(std::string_view raw) {
    for (size_t i = 0; i < names().size(); ++i)
        if (names()[i] == raw) return static_cast<BatchMove>(i);
    return std::nullopt;
}
}  // namespace batchmove

namespace batchitem {

std::optional<std::filesystem::path> sourcePath(const BatchItem& item) { return fileurl::decode(item.source); }

namespace {
bool isLowerHex64(const std::string& text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}
bool isFileURL(const std::string& url) { return fileurl::decode(url).has_value(); }
}  // namespace

bool isValid(const BatchItem& item, int64_t version) {
    if (!isLowerHex64(item.fingerprint) || !isFileURL(item.source)) return false;
    if (item.attempts < 0 || item.attempts > 999999) return false;
    if (!std::isfinite(item.fraction) || item.fraction < 0 || item.fraction > 1) return false;
    if (!std::isfinite(item.elapsedSeconds) || item.elapsedSeconds < 0) return false;
    if (unicode::graphemeCount(item.message) > batchTextLimit) return false;
    if (item.output && !isFileURL(*item.output)) return false;
    if (item.exportError && unicode::graphemeCount(*item.exportError) > batchTextLimit) return false;
    if (version == 1 && (item.conversion || item.excludedByScope)) return false;
    if (version == 2 && item.excludedByScope) return false;
    if (item.state == BatchState::cancelled && !item.conversion) return false;
    if (item.conversion) {
        auto source = sourcePath(item);
        if (!source || !batchconversion::acceptsSource(*source, *item.conversion)) return false;
    }
    if (item.conversionPhase && !(item.state == BatchState::running && item.conversion)) return false;
    return item.attempt.has_value() == (item.state == BatchState::running);
}

bool canCancelConversion(const BatchItem& item) {
    return item.conversion && !item.conversionPhase &&
           (item.state == BatchState::queued || item.state == BatchState::paused || item.state == BatchState::running);
}

}  // namespace batchitem

BatchSnapshot BatchSnapshot::fresh(const UUID& project) {
    BatchSnapshot snapshot;
    snapshot.projectID = project;
    snapshot.updatedAt = clock::referenceDateNow();
    return snapshot;
}

void BatchSnapshot::validate(const UUID& project) const {
    auto structural = [&] {
        if (version < 1 || version > 3 || projectID != project || items.size() > itemLimit) return false;
        if (lastReportScopeSignature &&
            (version != 3 || lastReportScopeSignature->size() != 64 ||
             !std::all_of(lastReportScopeSignature->begin(), lastReportScopeSignature->end(),
                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })))
            return false;
        std::set<UUID> ids;
        std::unordered_set<std::string> fingerprints;
        int running = 0;
        for (const auto& item : items) {
            if (!ids.insert(item.id).second || !fingerprints.insert(item.fingerprint).second) return false;
            if (item.state == BatchState::running) ++running;
        }
        if (running > 1) return false;
        return std::all_of(items.begin(), items.end(), [&](const BatchItem& item) { return batchitem::isValid(item, version); });
    };
    if (!structural()) throw RedactError(formatMessage);
    for (const auto& item : items)
        if (item.settings) item.settings->validate();
}

BatchSnapshot BatchSnapshot::scoped(const std::set<std::string>& fingerprints) const {
    BatchSnapshot copy = *this;
    copy.version = 3;
    for (auto& item : copy.items) item.excludedByScope = !fingerprints.count(item.fingerprint);
    return copy;
}

BatchItem* BatchSnapshot::find(const UUID& id) {
    auto it = std::find_if(items.begin(), items.end(), [&](const BatchItem& item) { return item.id == id; });
    return it == items.end() ? nullptr : &*it;
}

const BatchItem* BatchSnapshot::find(const UUID& id) const { return const_cast<BatchSnapshot*>(this)->find(id); }

nlohmann::json BatchSnapshot::toJSON() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& item : items) list.push_back(nlohmann::json(item.toJSON()));
    nlohmann::json j = {{"version", version},
                        {"projectID", projectID.uuidString()},
                        {"items", std::move(list)},
                        {"pauseRequested", pauseRequested},
                        {"updatedAt", updatedAt}};
    if (autoExport) j["autoExport"] = *autoExport;
    if (lastReportScopeSignature) j["lastReportScopeSignature"] = *lastReportScopeSignature;
    return j;
}

BatchSnapshot BatchSnapshot::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) throw JSONFieldError("the batch queue is not an object");
    BatchSnapshot snapshot;
    snapshot.version = jf::requireInt(value, "version");
    snapshot.projectID = jf::requireUUID(value, "projectID");
    const nlohmann::json& list = jf::require(value, "items");
    if (!list.is_array()) throw JSONFieldError("key \"items\": expected an array");
    snapshot.items.reserve(list.size());
    for (const auto& item : list) snapshot.items.push_back(BatchItem::fromJSON(item));
    snapshot.autoExport = jf::optionalBool(value, "autoExport");
    snapshot.lastReportScopeSignature = jf::optionalString(value, "lastReportScopeSignature");
    snapshot.pauseRequested = jf::requireBool(value, "pauseRequested");
    snapshot.updatedAt = jf::requireDouble(value, "updatedAt");
    return snapshot;
}

std::string BatchSnapshot::encoded() const { return CanonicalJSON::write(toJSON()); }

}  // namespace velvane::core
