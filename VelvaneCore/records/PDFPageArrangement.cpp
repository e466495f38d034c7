#include "VelvaneCore/records/PDFPageArrangement.h"

#include <cmath>
#include <unordered_set>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

using nlohmann::json;
using namespace jsonfields;

namespace {

constexpr int64_t maximumPages = 100'000;
constexpr int64_t lowestInsertedID = -1'000'000;

const char* const formatMessage = "頁面安排格式或來源識別無效。";
const char* const itemMessage =
    "頁面安排需完整保留原頁身分；插入空白頁需有獨立識別與有效尺寸，旋轉只能為90度倍數。";
const char* const completenessMessage = "頁面安排需完整保留原頁身分。";
const char* const pasteIdentityMessage = "複製頁面需有獨立的貼上識別。";
const char* const outlineVersionMessage = "貼入目錄需要新版頁面安排格式。";
const char* const personVersionMessage = "人物對應需要新版頁面安排格式。";

bool isASCIIHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool validRotation(int64_t degrees) {
    return degrees == 0 || degrees == 90 || degrees == 180 || degrees == 270;
}

void checkForm(const PDFPageArrangement& plan) {
    bool versionOK = plan.version >= 1 && plan.version <= 5;
    bool countOK = plan.pageCount >= 1 && plan.pageCount <= maximumPages;
    int64_t items = int64_t(plan.pages.size());
    bool itemsOK = items >= plan.pageCount && items <= maximumPages;
    bool fingerprintOK = plan.fingerprint.size() == 64;
    for (char c : plan.fingerprint) fingerprintOK = fingerprintOK && isASCIIHex(c);
    if (!versionOK || !countOK || !itemsOK || !fingerprintOK) throw RedactError(formatMessage);
}

// Returns the number of original pages.
int64_t checkItems(const PDFPageArrangement& plan) {
    std::unordered_set<int64_t> seen;
    seen.reserve(plan.pages.size());
    int64_t originals = 0;
    for (const auto& item : plan.pages) {
        if (!seen.insert(item.sourcePage).second) throw RedactError(itemMessage);
        if (!validRotation(item.clockwiseDegrees)) throw RedactError(itemMessage);
        if (item.sourcePage >= 0) {
            if (item.sourcePage >= plan.pageCount || item.blank || item.copied) throw RedactError(itemMessage);
            ++originals;
            continue;
        }
        if (item.sourcePage < lowestInsertedID || plan.version < 2) throw RedactError(itemMessage);
        bool blankPage = item.blank && item.blank->valid() && !item.copied;
        bool pastedPage = !item.blank && plan.version >= 3 && item.copied;
        if (!blankPage && !pastedPage) throw RedactError(itemMessage);
    }
    return originals;
}

void checkPasteIdentities(const PDFPageArrangement& plan) {
    std::unordered_set<std::string> occurrences;
    for (const auto& item : plan.pages)
        if (item.copied && !occurrences.insert(item.copied->occurrence).second)
            throw RedactError(pasteIdentityMessage);
}

void checkPastedPage(const PDFPageArrangement& plan, const CopiedPDFPage& page) {
    if (plan.version <= 4 && page.navigation) throw RedactError(outlineVersionMessage);
    if (plan.version <= 3 && page.identityDecisions) throw RedactError(personVersionMessage);
    page.validate();
}

}  // namespace

bool PDFPageArrangement::Blank::valid() const {
    auto ok = [](double v) { return std::isfinite(v) && v >= 36 && v <= 14400; };
    return ok(width) && ok(height);
}

PDFPageArrangement::PDFPageArrangement(std::string fingerprint_, int64_t pageCount_, std::vector<Item> pages_)
    : version(1), fingerprint(std::move(fingerprint_)), pageCount(pageCount_), pages(std::move(pages_)) {}

PDFPageArrangement PDFPageArrangement::identity(const std::string& fingerprint, int64_t pageCount) {
    std::vector<Item> items;
    items.reserve(size_t(std::max<int64_t>(pageCount, 0)));
    for (int64_t page = 0; page < pageCount; ++page) items.push_back(Item{page, 0, std::nullopt, std::nullopt});
    return PDFPageArrangement(fingerprint, pageCount, std::move(items));
}

void PDFPageArrangement::validate() const {
    checkForm(*this);
    if (checkItems(*this) != pageCount) throw RedactError(completenessMessage);
    checkPasteIdentities(*this);
    for (const auto& item : pages)
        if (item.copied) checkPastedPage(*this, *item.copied);
}

json PDFPageArrangement::Item::toJSON() const {
    json object{{"sourcePage", sourcePage}, {"clockwiseDegrees", clockwiseDegrees}};
    if (blank) object["blank"] = json{{"width", blank->width}, {"height", blank->height}};
    if (copied) object["copied"] = copied->toJSON();
    return object;
}

PDFPageArrangement::Item PDFPageArrangement::Item::fromJSON(const json& value) {
    Item item;
    item.sourcePage = requireInt(value, "sourcePage");
    item.clockwiseDegrees = requireInt(value, "clockwiseDegrees");
    if (auto it = value.find("blank"); it != value.end() && !it->is_null())
        item.blank = Blank{requireDouble(*it, "width"), requireDouble(*it, "height")};
    if (auto it = value.find("copied"); it != value.end() && !it->is_null())
        item.copied = CopiedPDFPage::fromJSON(*it);
    return item;
}

json PDFPageArrangement::toJSON() const {
    json items = json::array();
    for (const auto& item : pages) items.push_back(item.toJSON());
    return json{{"version", version}, {"fingerprint", fingerprint}, {"pageCount", pageCount}, {"pages", items}};
}

PDFPageArrangement PDFPageArrangement::fromJSON(const json& value) {
    PDFPageArrangement plan;
    plan.version = requireInt(value, "version");
    plan.fingerprint = requireString(value, "fingerprint");
    plan.pageCount = requireInt(value, "pageCount");
    const json& items = require(value, "pages");
    if (!items.is_array()) throw JSONFieldError("key \"pages\": expected an array");
    plan.pages.reserve(items.size());
    for (const auto& item : items) plan.pages.push_back(Item::fromJSON(item));
    return plan;
}

}  // namespace velvane::core
