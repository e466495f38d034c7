#include "VelvaneCore/page-assembly/PageArrangementState.h"

#include <algorithm>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

using nlohmann::json;
using Item = PDFPageArrangement::Item;
using Edit = PageArrangementState::Edit;

namespace {

const char* const historyMessage = "頁面整理歷史格式或大小無效。";
const char* const chainMessage = "頁面整理復原紀錄與目前方案不符。";

size_t itemsIn(const std::vector<Edit>& edits) {
    size_t total = 0;
    for (const auto& edit : edits) total += edit.before.size() + edit.after.size();
    return total;
}

void requirePlanOf(const PDFPageArrangement& plan, const std::vector<Item>& pages) {
    PDFPageArrangement candidate = plan;
    candidate.pages = pages;
    candidate.validate();
}

// Walks the chain from the newest edit back; `from` is the side that must meet the current list.
void checkChain(const PDFPageArrangement& plan, const std::vector<Edit>& edits, bool undoChain) {
    const std::vector<Item>* current = &plan.pages;
    for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit) {
        const auto& meets = undoChain ? edit->after : edit->before;
        const auto& leads = undoChain ? edit->before : edit->after;
        if (meets != *current) throw RedactError(chainMessage);
        requirePlanOf(plan, leads);
        current = &leads;
    }
}

json itemsJSON(const std::vector<Item>& items) {
    json array = json::array();
    for (const auto& item : items) array.push_back(item.toJSON());
    return array;
}

std::vector<Item> itemsFrom(const json& object, const char* key) {
    const json& value = jsonfields::require(object, key);
    if (!value.is_array()) throw JSONFieldError(std::string("key \"") + key + "\": expected an array");
    std::vector<Item> items;
    items.reserve(value.size());
    for (const auto& item : value) items.push_back(Item::fromJSON(item));
    return items;
}

json editsJSON(const std::vector<Edit>& edits) {
    json array = json::array();
    for (const auto& edit : edits) array.push_back(json{{"before", itemsJSON(edit.before)}, {"after", itemsJSON(edit.after)}});
    return array;
}

std::vector<Edit> editsFrom(const json& object, const char* key) {
    const json& value = jsonfields::require(object, key);
    if (!value.is_array()) throw JSONFieldError(std::string("key \"") + key + "\": expected an array");
    std::vector<Edit> edits;
    for (const auto& edit : value) edits.push_back(Edit{itemsFrom(edit, "before"), itemsFrom(edit, "after")});
    return edits;
}

}  // namespace

PageArrangementState::PageArrangementState(PDFPageArrangement plan_) : plan(std::move(plan_)) {}

void PageArrangementState::validate() const {
    plan.validate();
    bool sized = version == 1 && revision >= 0 && revision <= maximumRevision &&
                 undo.size() + redo.size() <= maximumEdits && itemsIn(undo) + itemsIn(redo) <= maximumHistoryItems;
    if (!sized) throw RedactError(historyMessage);
    checkChain(plan, undo, true);
    checkChain(plan, redo, false);
}

PageArrangementState PageArrangementState::replacing(const PDFPageArrangement& next) const {
    validate();
    next.validate();
    if (next.fingerprint != plan.fingerprint || next.pageCount != plan.pageCount)
        throw RedactError("頁面安排與來源文件不符。");
    if (next.version <= plan.version && next.pages == plan.pages) return *this;
    PageArrangementState result = *this;
    result.undo.push_back(Edit{plan.pages, next.pages});
    result.redo.clear();
    result.plan.version = std::max(plan.version, next.version);
    result.plan.pages = next.pages;
    size_t items = itemsIn(result.undo);
    size_t drop = 0;
    while (result.undo.size() - drop > maximumEdits || items > maximumHistoryItems) {
        items -= result.undo[drop].before.size() + result.undo[drop].after.size();
        ++drop;
    }
    result.undo.erase(result.undo.begin(), result.undo.begin() + std::ptrdiff_t(drop));
    result.validate();
    return result;
}

PageArrangementState PageArrangementState::stepping(bool forward) const {
    validate();
    if ((forward ? redo : undo).empty()) return *this;
    PageArrangementState result = *this;
    auto& source = forward ? result.redo : result.undo;
    auto& target = forward ? result.undo : result.redo;
    Edit edit = std::move(source.back());
    source.pop_back();
    result.plan.pages = forward ? edit.after : edit.before;
    target.push_back(std::move(edit));
    result.validate();
    return result;
}

json PageArrangementState::toJSON() const {
    return json{{"version", version}, {"revision", revision}, {"plan", plan.toJSON()},
                {"undo", editsJSON(undo)}, {"redo", editsJSON(redo)}};
}

PageArrangementState PageArrangementState::fromJSON(const json& value) {
    if (!value.is_object()) throw JSONFieldError("expected an object");
    PageArrangementState state;
    state.version = jsonfields::requireInt(value, "version");
    state.revision = jsonfields::requireInt(value, "revision");
    state.plan = PDFPageArrangement::fromJSON(jsonfields::require(value, "plan"));
    state.undo = editsFrom(value, "undo");
    state.redo = editsFrom(value, "redo");
    return state;
}

}  // namespace velvane::core
