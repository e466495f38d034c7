#include "VelvaneCore/records/MaskEdit.h"

#include <cmath>

#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

using nlohmann::json;
using namespace jsonfields;

namespace {
json statesJSON(const std::map<UUID, MaskEdit::State>& states) {
    json array = json::array();
    for (const auto& [id, state] : states) array.push_back(state.toJSON());
    return array;
}

std::map<UUID, MaskEdit::State> statesFrom(const json& object, const char* key) {
    const json& array = require(object, key);
    if (!array.is_array()) throw JSONFieldError(std::string("key \"") + key + "\": expected an array");
    std::map<UUID, MaskEdit::State> states;
    for (const json& item : array) {
        auto state = MaskEdit::State::fromJSON(item);
        const UUID id = state.mask.id;
        if (!states.emplace(id, std::move(state)).second) throw JSONFieldError("Duplicate history IDs");
    }
    return states;
}
}  // namespace

json MaskEdit::State::toJSON() const {
    json object{{"mask", mask.toJSON()}};
    putOptional(object, "decision", decision);
    if (group) object["group"] = group->uuidString();
    putOptional(object, "inherited", inherited);
    return object;
}

MaskEdit::State MaskEdit::State::fromJSON(const json& value) {
    State state;
    state.mask = Mask::fromJSON(require(value, "mask"));
    state.decision = optionalBool(value, "decision");
    if (auto group = optionalString(value, "group")) {
        auto id = UUID::parse(*group);
        if (!id) throw JSONFieldError("key \"group\": not an identifier");
        state.group = *id;
    }
    // A stored false reads as absent.
    if (optionalBool(value, "inherited") == true) state.inherited = true;
    return state;
}

bool MaskEdit::isValid() const {
    if (ids.empty()) return false;
    std::set<UUID> stateIDs;
    std::set<int64_t> statePages;
    for (const auto* side : {&before, &after}) {
        for (const auto& [id, state] : *side) {
            stateIDs.insert(id);
            statePages.insert(state.mask.page);
            if (state.mask.page < 0 || !geometry::isValidRect(state.mask.bounds) || !std::isfinite(state.mask.padding) ||
                state.mask.padding < 0 || !state.group)
                return false;
        }
    }
    return stateIDs == ids && statePages == pages;
}

json MaskEdit::toJSON() const {
    json idArray = json::array();
    for (const auto& id : ids) idArray.push_back(id.uuidString());
    return json{{"ids", idArray},
                {"pages", std::vector<int64_t>(pages.begin(), pages.end())},
                {"before", statesJSON(before)},
                {"after", statesJSON(after)}};
}

MaskEdit MaskEdit::fromJSON(const json& value) {
    MaskEdit edit;
    const json& idArray = require(value, "ids");
    const json& pageArray = require(value, "pages");
    if (!idArray.is_array() || !pageArray.is_array()) throw JSONFieldError("mask edit: expected arrays");
    for (const json& id : idArray) {
        auto parsed = id.is_string() ? UUID::parse(id.get<std::string>()) : std::nullopt;
        if (!parsed) throw JSONFieldError("key \"ids\": not an identifier");
        edit.ids.insert(*parsed);
    }
    for (const json& page : pageArray) {
        if (!page.is_number_integer()) throw JSONFieldError("key \"pages\": expected integers");
        edit.pages.insert(page.get<int64_t>());
    }
    edit.before = statesFrom(value, "before");
    edit.after = statesFrom(value, "after");
    if (!edit.isValid()) throw JSONFieldError("Invalid history edit");
    return edit;
}

}  // namespace velvane::core
