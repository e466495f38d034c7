#include "VelvaneCore/records/PDFAnalysisProgress.h"

#include <algorithm>
#include <charconv>

#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

using nlohmann::json;

namespace {

template <typename T>
json arrayJSON(const std::vector<T>& items) {
    json list = json::array();
    for (const T& item : items) list.push_back(item.toJSON());
    return list;
}

const json& requireArray(const json& object, const char* key) {
    const json& value = jsonfields::require(object, key);
    if (!value.is_array()) throw JSONFieldError(std::string("key \"") + key + "\": expected an array");
    return value;
}

// An optional member: absent or null gives nullptr.
const json* optionalMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

template <typename T>
std::vector<T> listFrom(const json& array) {
    std::vector<T> items;
    items.reserve(array.size());
    for (const json& entry : array) items.push_back(T::fromJSON(entry));
    return items;
}

json pageSetJSON(const std::set<int64_t>& pages) {
    json list = json::array();
    for (int64_t page : pages) list.push_back(page);
    return list;
}

std::set<int64_t> pageSetFrom(const json& array, const char* key) {
    if (!array.is_array()) throw JSONFieldError(std::string("key \"") + key + "\": expected an array");
    std::set<int64_t> pages;
    for (const json& entry : array) pages.insert(jsonfields::requireInt(json{{"page", entry}}, "page"));
    return pages;
}

int64_t decimalPage(const std::string& name) {
    int64_t value = 0;
    const char* begin = name.data();
    const char* end = name.data() + name.size();
    if (begin != end && *begin == '+') ++begin;
    auto [ptr, error] = std::from_chars(begin, end, value);
    if (begin == end || error != std::errc() || ptr != end)
        throw JSONFieldError("key \"warnings\": \"" + name + "\" is not a page index");
    return value;
}

}  // namespace

json PDFAnalysisProgress::PendingPage::toJSON() const {
    json groups = json::array();
    for (const auto& batch : batches) groups.push_back(arrayJSON(batch));
    json object{{"regions", arrayJSON(regions)}, {"batches", std::move(groups)}, {"masks", arrayJSON(masks)},
                {"nextBatch", nextBatch}};
    if (warning) object["warning"] = *warning;
    return object;
}

PDFAnalysisProgress::PendingPage PDFAnalysisProgress::PendingPage::fromJSON(const json& value) {
    if (!value.is_object()) throw JSONFieldError("key \"pending\": expected an object");
    PendingPage page;
    page.regions = listFrom<TextRegion>(requireArray(value, "regions"));
    for (const json& group : requireArray(value, "batches")) {
        if (!group.is_array()) throw JSONFieldError("key \"batches\": expected arrays of regions");
        page.batches.push_back(listFrom<TextRegion>(group));
    }
    page.warning = jsonfields::optionalString(value, "warning");
    page.masks = listFrom<Mask>(requireArray(value, "masks"));
    page.nextBatch = jsonfields::requireInt(value, "nextBatch");
    return page;
}

PDFAnalysisProgress::PDFAnalysisProgress(AnalysisCheckpointKey key, int64_t firstPage)
    : key_(std::move(key)), nextPage_(firstPage), firstPage_(firstPage) {}

PDFAnalysisProgress PDFAnalysisProgress::allPagesUnrecognized(AnalysisCheckpointKey key, int64_t pageCount) {
    PDFAnalysisProgress progress(std::move(key), 0);
    int64_t count = std::max<int64_t>(pageCount, 0);  // a negative count covers no page
    progress.nextPage_ = count;
    progress.unavailableRegionPages_ = std::set<int64_t>();
    for (int64_t page = 0; page < count; ++page) progress.unavailableRegionPages_->insert(page);
    return progress;
}

PDFAnalysisProgress PDFAnalysisProgress::withSource(const std::filesystem::path& source) const {
    PDFAnalysisProgress copy = *this;
    copy.key_ = key_.withSource(source);
    return copy;
}

void PDFAnalysisProgress::beginPage(std::vector<TextRegion> regions, std::vector<std::vector<TextRegion>> batches,
                                    std::vector<Mask> masks, std::optional<std::string> warning,
                                    std::vector<AnalysisIssue> issues) {
    const RedactError mismatch("分析進度與頁碼不符。");
    if (pending_) throw mismatch;
    for (const TextRegion& region : regions)
        if (region.page != nextPage_) throw mismatch;
    for (const AnalysisIssue& issue : issues)
        if (issue.page != nextPage_) throw mismatch;

    issues_.insert(issues_.end(), std::make_move_iterator(issues.begin()), std::make_move_iterator(issues.end()));
    PendingPage page;
    page.regions = std::move(regions);
    page.batches = std::move(batches);
    page.warning = std::move(warning);
    if (carriedMasks_) page.masks = std::move(*carriedMasks_);
    page.masks.insert(page.masks.end(), std::make_move_iterator(masks.begin()), std::make_move_iterator(masks.end()));
    page.nextBatch = 0;
    pending_ = std::move(page);
    carriedMasks_.reset();
}

void PDFAnalysisProgress::completeBatch(std::vector<Mask> masks, std::vector<AnalysisIssue> issues) {
    const RedactError mismatch("分析進度與區段不符。");
    if (!pending_ || pending_->nextBatch < 0 || pending_->nextBatch >= int64_t(pending_->batches.size()))
        throw mismatch;
    for (const Mask& mask : masks)
        if (mask.page != nextPage_) throw mismatch;
    for (const AnalysisIssue& issue : issues)
        if (issue.page != nextPage_) throw mismatch;

    pending_->masks.insert(pending_->masks.end(), std::make_move_iterator(masks.begin()),
                           std::make_move_iterator(masks.end()));
    pending_->nextBatch += 1;
    issues_.insert(issues_.end(), std::make_move_iterator(issues.begin()), std::make_move_iterator(issues.end()));
}

void PDFAnalysisProgress::finishPage() {
    if (!pending_ || pending_->nextBatch != int64_t(pending_->batches.size()))
        throw RedactError("這一頁還有未完成的分析區段。");
    PendingPage page = std::move(*pending_);
    pending_.reset();
    regions_.insert(regions_.end(), std::make_move_iterator(page.regions.begin()),
                    std::make_move_iterator(page.regions.end()));
    masks_.insert(masks_.end(), std::make_move_iterator(page.masks.begin()), std::make_move_iterator(page.masks.end()));
    if (page.warning) warnings_[nextPage_] = std::move(*page.warning);
    nextPage_ += 1;
}

void PDFAnalysisProgress::fallBackCurrentPage() {
    if (!fallbackPages_) fallbackPages_ = std::set<int64_t>();
    fallbackPages_->insert(nextPage_);
    if (!carriedMasks_) carriedMasks_ = std::vector<Mask>();
    if (pending_)
        carriedMasks_->insert(carriedMasks_->end(), std::make_move_iterator(pending_->masks.begin()),
                              std::make_move_iterator(pending_->masks.end()));
    pending_.reset();
}

void PDFAnalysisProgress::failCurrentPage(const std::string& reason) {
    if (!pending_) beginPage({}, {}, {}, reason, {});
    AnalysisIssue issue;
    issue.kind = AnalysisIssue::Kind::processingFailure;
    issue.id = UUID::random();
    issue.page = nextPage_;
    issue.bounds = geometry::unit;
    issue.text = wholePageIssueText;
    issue.reason = reason;
    issue.resolution = AnalysisIssue::Resolution::pending;
    mergeIssues({issue});
    pending_->nextBatch = int64_t(pending_->batches.size());
    finishPage();
}

void PDFAnalysisProgress::mergeIssues(const std::vector<AnalysisIssue>& issues) {
    for (const AnalysisIssue& candidate : issues) {
        bool known = std::any_of(issues_.begin(), issues_.end(), [&](const AnalysisIssue& existing) {
            return existing.page == candidate.page && existing.bounds == candidate.bounds &&
                   existing.text == candidate.text && existing.reason == candidate.reason;
        });
        if (!known) issues_.push_back(candidate);
    }
}

bool PDFAnalysisProgress::currentPageIsFallback() const {
    return fallbackPages_ && fallbackPages_->count(nextPage_) > 0;
}

bool PDFAnalysisProgress::regionsAvailable(int64_t page) const {
    if (!isFinishedPage(page)) return false;
    return !(unavailableRegionPages_ && unavailableRegionPages_->count(page) > 0);
}

void PDFAnalysisProgress::markRegionsUnavailable(int64_t page) {
    const RedactError mismatch("缺少 OCR 的頁面紀錄不符。");
    if (!isFinishedPage(page)) throw mismatch;
    for (const TextRegion& region : regions_)
        if (region.page == page) throw mismatch;
    if (!unavailableRegionPages_) unavailableRegionPages_ = std::set<int64_t>();
    unavailableRegionPages_->insert(page);
}

void PDFAnalysisProgress::applyRetry(int64_t page, std::vector<TextRegion> regions,
                                     std::optional<std::string> warning) {
    const RedactError mismatch("重試文字結果的頁碼或位置不符。");
    if (!isFinishedPage(page)) throw mismatch;
    for (const TextRegion& region : regions)
        if (region.page != page || !geometry::isValidRect(region.bounds)) throw mismatch;

    std::erase_if(regions_, [page](const TextRegion& region) { return region.page == page; });
    regions_.insert(regions_.end(), std::make_move_iterator(regions.begin()), std::make_move_iterator(regions.end()));
    if (warning) {
        warnings_[page] = std::move(*warning);
    } else {
        warnings_.erase(page);
    }
    if (unavailableRegionPages_) unavailableRegionPages_->erase(page);
}

json PDFAnalysisProgress::toJSON() const {
    json warnings = json::object();
    for (const auto& [page, text] : warnings_) warnings[std::to_string(page)] = text;
    json object{{"key", key_.toJSON()},
                {"nextPage", nextPage_},
                {"firstPage", firstPage_},
                {"issues", arrayJSON(issues_)},
                {"regions", arrayJSON(regions_)},
                {"masks", arrayJSON(masks_)},
                {"warnings", std::move(warnings)}};
    if (pending_) object["pending"] = pending_->toJSON();
    if (fallbackPages_) object["fallbackPages"] = pageSetJSON(*fallbackPages_);
    if (unavailableRegionPages_) object["unavailableRegionPages"] = pageSetJSON(*unavailableRegionPages_);
    if (carriedMasks_) object["carriedMasks"] = arrayJSON(*carriedMasks_);
    return object;
}

namespace {

template <typename T>
void appendList(std::string& out, const std::vector<T>& items) {
    out.push_back('[');
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(',');
        out += CanonicalJSON::write(items[i].toJSON());
    }
    out.push_back(']');
}

void appendMember(std::string& out, const char* name) {
    if (out.back() != '{') out.push_back(',');
    out.push_back('"');
    out += name;
    out += "\":";
}

}  // namespace

std::string PDFAnalysisProgress::canonicalJSON() const {
    json warnings = json::object();
    for (const auto& [page, text] : warnings_) warnings[std::to_string(page)] = text;
    // Members in the writer's order.
    std::string out = "{";
    if (carriedMasks_) appendMember(out, "carriedMasks"), appendList(out, *carriedMasks_);
    if (fallbackPages_) appendMember(out, "fallbackPages"), out += CanonicalJSON::write(pageSetJSON(*fallbackPages_));
    appendMember(out, "firstPage"), out += std::to_string(firstPage_);
    appendMember(out, "issues"), appendList(out, issues_);
    appendMember(out, "key"), out += CanonicalJSON::write(key_.toJSON());
    appendMember(out, "masks"), appendList(out, masks_);
    appendMember(out, "nextPage"), out += std::to_string(nextPage_);
    if (pending_) appendMember(out, "pending"), out += CanonicalJSON::write(pending_->toJSON());
    appendMember(out, "regions"), appendList(out, regions_);
    if (unavailableRegionPages_)
        appendMember(out, "unavailableRegionPages"), out += CanonicalJSON::write(pageSetJSON(*unavailableRegionPages_));
    appendMember(out, "warnings"), out += CanonicalJSON::write(warnings);
    out.push_back('}');
    return out;
}

PDFAnalysisProgress PDFAnalysisProgress::fromJSON(const json& value) {
    PDFAnalysisProgress progress;
    progress.key_ = AnalysisCheckpointKey::fromJSON(jsonfields::require(value, "key"));
    progress.nextPage_ = jsonfields::requireInt(value, "nextPage");
    progress.firstPage_ = jsonfields::requireInt(value, "firstPage");
    progress.issues_ = listFrom<AnalysisIssue>(requireArray(value, "issues"));
    progress.regions_ = listFrom<TextRegion>(requireArray(value, "regions"));
    progress.masks_ = listFrom<Mask>(requireArray(value, "masks"));
    const json& warnings = jsonfields::require(value, "warnings");
    if (!warnings.is_object()) throw JSONFieldError("key \"warnings\": expected an object");
    for (const auto& [name, text] : warnings.items()) {
        if (!text.is_string()) throw JSONFieldError("key \"warnings\": expected texts");
        progress.warnings_[decimalPage(name)] = text.get<std::string>();
    }
    if (const json* pending = optionalMember(value, "pending")) progress.pending_ = PendingPage::fromJSON(*pending);
    if (const json* pages = optionalMember(value, "fallbackPages"))
        progress.fallbackPages_ = pageSetFrom(*pages, "fallbackPages");
    if (const json* pages = optionalMember(value, "unavailableRegionPages"))
        progress.unavailableRegionPages_ = pageSetFrom(*pages, "unavailableRegionPages");
    if (const json* masks = optionalMember(value, "carriedMasks")) {
        if (!masks->is_array()) throw JSONFieldError("key \"carriedMasks\": expected an array");
        progress.carriedMasks_ = listFrom<Mask>(*masks);
    }
    return progress;
}

}  // namespace velvane::core
