#include "VelvaneCore/records/DocumentReview.h"

#include <algorithm>
#include <cmath>

#include "VelvaneCore/records/ReadableLabel.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

using nlohmann::json;
using namespace jsonfields;

namespace {
const char* const manualCanonical = "手動框選範圍";

double minY(const Rect& r) { return std::min(r.y, r.y + r.height); }
double minX(const Rect& r) { return std::min(r.x, r.x + r.width); }

std::string kindText(const std::optional<PIIKind>& kind) { return kind ? piikind::rawValue(*kind) : std::string(); }

// Intersection area over the smaller area; 0 when they do not intersect or an area is 0.
double overlapRatio(const Rect& a, const Rect& b) {
    const double left = std::max(a.x, b.x), right = std::min(a.x + a.width, b.x + b.width);
    const double top = std::max(a.y, b.y), bottom = std::min(a.y + a.height, b.y + b.height);
    if (right <= left || bottom <= top) return 0;
    const double smaller = std::min(a.width * a.height, b.width * b.height);
    if (!(smaller > 0)) return 0;
    return (right - left) * (bottom - top) / smaller;
}

bool containsText(const std::set<std::string>& set, const std::string& text) {
    if (set.contains(text)) return true;
    const std::string normal = unicode::nfc(text);
    return std::any_of(set.begin(), set.end(), [&](const std::string& s) { return unicode::nfc(s) == normal; });
}

UUID parseUUID(const json& value, const char* what) {
    if (!value.is_string()) throw JSONFieldError(std::string(what) + ": expected an identifier");
    auto id = UUID::parse(value.get<std::string>());
    if (!id) throw JSONFieldError(std::string(what) + ": not an identifier");
    return *id;
}

const json* optionalMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

const json& arrayMember(const json& object, const char* key) {
    const json& value = require(object, key);
    if (!value.is_array()) throw JSONFieldError(std::string("key \"") + key + "\": expected an array");
    return value;
}

// Maps keyed by identifiers are stored as one flat array alternating key and value.
template <typename V, typename Read>
std::map<UUID, V> readPairs(const json& array, const char* key, Read readValue) {
    if (!array.is_array() || array.size() % 2 != 0)
        throw JSONFieldError(std::string("key \"") + key + "\": expected key and value pairs");
    std::map<UUID, V> map;
    for (size_t i = 0; i < array.size(); i += 2) map[parseUUID(array[i], key)] = readValue(array[i + 1]);
    return map;
}

template <typename V, typename Write>
json writePairs(const std::map<UUID, V>& map, Write writeValue) {
    json array = json::array();
    for (const auto& [key, value] : map) {
        array.push_back(key.uuidString());
        array.push_back(writeValue(value));
    }
    return array;
}
}  // namespace

bool sameText(const std::string& a, const std::string& b) { return a == b || unicode::nfc(a) == unicode::nfc(b); }

// MARK: Entity

std::optional<std::string> DocumentReview::Entity::readableLabel() const {
    if (inheritedReplacement) return inheritedReplacement;
    if (!number) return std::nullopt;
    return readablelabel::label(canonical, *number);
}

json DocumentReview::Entity::toJSON() const {
    json object{{"id", id.uuidString()}, {"canonical", canonical}};
    if (kind) object["kind"] = piikind::rawValue(*kind);
    putOptional(object, "number", number);
    putOptional(object, "inheritedReplacement", inheritedReplacement);
    return object;
}

DocumentReview::Entity DocumentReview::Entity::fromJSON(const json& value) {
    Entity entity;
    entity.id = parseUUID(require(value, "id"), "entity id");
    if (const json* kind = optionalMember(value, "kind")) entity.kind = piikind::decode(*kind);
    entity.canonical = requireString(value, "canonical");
    entity.number = optionalInt(value, "number");
    entity.inheritedReplacement = optionalString(value, "inheritedReplacement");
    return entity;
}

// MARK: Construction and adding

DocumentReview::DocumentReview(const std::vector<Mask>& initialMasks, std::set<std::string> organizations,
                               bool retain)
    : readableScope(UUID::random().uuidString()), retainNameEnding(retain),
      allowedOrganizations(std::move(organizations)) {
    std::vector<Mask> sorted = initialMasks;
    sortInMaskOrder(sorted);
    for (auto& mask : sorted) add(std::move(mask));
}

void DocumentReview::sortInMaskOrder(std::vector<Mask>& list) {
    std::stable_sort(list.begin(), list.end(), [](const Mask& a, const Mask& b) {
        if (a.page != b.page) return a.page < b.page;
        if (minY(a.bounds) != minY(b.bounds)) return minY(a.bounds) < minY(b.bounds);
        if (minX(a.bounds) != minX(b.bounds)) return minX(a.bounds) < minX(b.bounds);
        return kindText(a.kind) < kindText(b.kind);
    });
}

const DocumentReview::Entity* DocumentReview::entity(const UUID& id) const {
    for (const auto& e : entities)
        if (e.id == id) return &e;
    return nullptr;
}

Mask* DocumentReview::findMask(const UUID& id) {
    for (auto& mask : masks)
        if (mask.id == id) return &mask;
    return nullptr;
}

const Mask* DocumentReview::findMask(const UUID& id) const {
    for (const auto& mask : masks)
        if (mask.id == id) return &mask;
    return nullptr;
}

bool DocumentReview::isInUse(const UUID& entityID) const {
    return std::any_of(membership.begin(), membership.end(), [&](const auto& entry) { return entry.second == entityID; });
}

bool DocumentReview::isAllowedOrganization(const Mask& mask) const {
    return mask.kind == PIIKind::organization && mask.originalText &&
           containsText(allowedOrganizations, *mask.originalText);
}

void DocumentReview::add(Mask mask) {
    std::vector<UUID> candidates;
    if (mask.originalText) {
        for (const auto& e : entities)
            if (e.kind == mask.kind && sameText(e.canonical, *mask.originalText) && isInUse(e.id))
                candidates.push_back(e.id);
    }
    UUID entityID;
    if (candidates.size() == 1) {
        entityID = candidates.front();
    } else {
        entityID = makeEntity(mask, true).id;
        if (candidates.size() >= 2 && inheritedIdentityStates) {
            const bool inherited = std::any_of(candidates.begin(), candidates.end(),
                                               [&](const UUID& c) { return inheritedIdentityStates->contains(c); });
            if (inherited) (*inheritedIdentityStates)[entityID] = InheritedIdentityState::pending;
        }
    }
    if (projectBindings && projectBindings->contains(entityID))
        mask.replacement = projectBindings->at(entityID).display;
    else
        mask.replacement = entity(entityID)->readableLabel();
    if (!mask.enabled) explicitDecisions[mask.id] = false;
    auto decision = explicitDecisions.find(mask.id);
    mask.enabled = decision != explicitDecisions.end() ? decision->second : !isAllowedOrganization(mask);
    membership[mask.id] = entityID;
    masks.push_back(std::move(mask));
}

DocumentReview::Entity DocumentReview::makeEntity(const Mask& mask, bool numbered) {
    Entity e;
    e.id = UUID::random();
    e.kind = mask.kind;
    e.canonical = mask.originalText ? *mask.originalText : manualCanonical;
    if (e.kind == PIIKind::name && numbered) {
        std::set<std::string> taken;
        for (const auto& m : masks)
            if (m.replacement) taken.insert(*m.replacement);
        for (const auto& other : entities)
            if (auto label = other.readableLabel()) taken.insert(*label);
        // A number whose label is already in use is skipped for good. Numbering stops growing at
        // the largest integer rather than wrapping.
        int64_t n = nextPersonNumber;
        while (true) {
            e.number = n;
            const bool free = !taken.contains(*e.readableLabel());
            if (n == INT64_MAX) break;
            ++n;
            if (free) break;
        }
        nextPersonNumber = n;
    }
    entities.push_back(e);
    return e;
}

void DocumentReview::mergeRetriedMasks(const std::vector<Mask>& retried, int64_t page) {
    for (const auto& mask : retried) {
        if (mask.page != page || !geometry::isValidRect(mask.bounds) || !std::isfinite(mask.padding) || mask.padding < 0)
            throw RedactError("重試遮蔽結果的頁碼或位置不符。");
    }
    std::vector<Mask> sorted = retried;
    sortInMaskOrder(sorted);
    for (auto& incoming : sorted) {
        bool dropped = false;
        for (const auto& existing : masks) {
            if (existing.page != page) continue;
            if (existing.kind == incoming.kind && existing.bounds == incoming.bounds) {
                dropped = true;
                break;
            }
            if (overlapRatio(incoming.bounds, existing.bounds) > 0.5) {
                const bool sameValue = incoming.kind && incoming.kind == existing.kind && incoming.originalText &&
                                       existing.originalText && sameText(*incoming.originalText, *existing.originalText);
                if (!existing.kind || explicitDecisions.contains(existing.id) || sameValue) {
                    dropped = true;
                    break;
                }
            }
        }
        if (!dropped) add(std::move(incoming));
    }
}

void DocumentReview::setRetainNameEnding(bool value) {
    if (!readableScope) throw RedactError("舊工作保留原有代號；請以新工作選擇短代號。");
    if (!masks.empty()) throw RedactError("已有辨識結果，為避免改變已配置代號，請在新工作開始前選擇姓名格式。");
    retainNameEnding = value;
}

// MARK: Stored form

json DocumentReview::toJSON() const {
    json object;
    if (initializationID) object["initializationID"] = initializationID->uuidString();
    if (storageToken) object["storageToken"] = storageToken->uuidString();
    putOptional(object, "reversibleOutput", reversibleOutput);
    putOptional(object, "readableScope", readableScope);
    putOptional(object, "retainNameEnding", retainNameEnding);
    json maskArray = json::array();
    for (const auto& mask : masks) maskArray.push_back(mask.toJSON());
    object["masks"] = std::move(maskArray);
    object["allowedOrganizations"] = json(std::vector<std::string>(allowedOrganizations.begin(), allowedOrganizations.end()));
    json entityArray = json::array();
    for (const auto& e : entities) entityArray.push_back(e.toJSON());
    object["entities"] = std::move(entityArray);
    object["membership"] = writePairs(membership, [](const UUID& v) { return json(v.uuidString()); });
    object["explicitDecisions"] = writePairs(explicitDecisions, [](bool v) { return json(v); });
    if (inheritedDecisions) {
        json ids = json::array();
        for (const auto& id : *inheritedDecisions) ids.push_back(id.uuidString());
        object["inheritedDecisions"] = std::move(ids);
    }
    object["nextPersonNumber"] = nextPersonNumber;
    if (groupRoles) object["groupRoles"] = writePairs(*groupRoles, [](const std::string& v) { return json(v); });
    if (projectID) object["projectID"] = projectID->uuidString();
    if (projectBindings)
        object["projectBindings"] = writePairs(*projectBindings, [](const ProjectBinding& v) { return v.toJSON(); });
    if (inheritedIdentityStates)
        object["inheritedIdentityStates"] = writePairs(
            *inheritedIdentityStates, [](InheritedIdentityState v) { return json(inheritedidentitystate::rawValue(v)); });
    return object;
}

DocumentReview DocumentReview::fromJSON(const json& value) {
    if (!value.is_object()) throw JSONFieldError("review: expected an object");
    DocumentReview review;
    if (const json* v = optionalMember(value, "initializationID")) review.initializationID = parseUUID(*v, "initializationID");
    if (const json* v = optionalMember(value, "storageToken")) review.storageToken = parseUUID(*v, "storageToken");
    review.reversibleOutput = optionalBool(value, "reversibleOutput");
    review.readableScope = optionalString(value, "readableScope");
    review.retainNameEnding = optionalBool(value, "retainNameEnding");
    for (const json& mask : arrayMember(value, "masks")) review.masks.push_back(Mask::fromJSON(mask));
    for (const json& name : arrayMember(value, "allowedOrganizations")) {
        if (!name.is_string()) throw JSONFieldError("key \"allowedOrganizations\": expected strings");
        review.allowedOrganizations.insert(name.get<std::string>());
    }
    for (const json& e : arrayMember(value, "entities")) review.entities.push_back(Entity::fromJSON(e));
    review.membership = readPairs<UUID>(require(value, "membership"), "membership",
                                        [](const json& v) { return parseUUID(v, "membership"); });
    review.explicitDecisions = readPairs<bool>(require(value, "explicitDecisions"), "explicitDecisions", [](const json& v) {
        if (!v.is_boolean()) throw JSONFieldError("key \"explicitDecisions\": expected true or false");
        return v.get<bool>();
    });
    if (const json* v = optionalMember(value, "inheritedDecisions")) {
        if (!v->is_array()) throw JSONFieldError("key \"inheritedDecisions\": expected an array");
        std::set<UUID> ids;
        for (const json& id : *v) ids.insert(parseUUID(id, "inheritedDecisions"));
        review.inheritedDecisions = std::move(ids);
    }
    review.nextPersonNumber = requireInt(value, "nextPersonNumber");
    if (const json* v = optionalMember(value, "groupRoles"))
        review.groupRoles = readPairs<std::string>(*v, "groupRoles", [](const json& role) {
            if (!role.is_string()) throw JSONFieldError("key \"groupRoles\": expected strings");
            return role.get<std::string>();
        });
    if (const json* v = optionalMember(value, "projectID")) review.projectID = parseUUID(*v, "projectID");
    if (const json* v = optionalMember(value, "projectBindings"))
        review.projectBindings =
            readPairs<ProjectBinding>(*v, "projectBindings", [](const json& b) { return ProjectBinding::fromJSON(b); });
    if (const json* v = optionalMember(value, "inheritedIdentityStates"))
        review.inheritedIdentityStates =
            readPairs<InheritedIdentityState>(*v, "inheritedIdentityStates", [](const json& s) {
                auto state = s.is_string() ? inheritedidentitystate::fromRawValue(s.get<std::string>()) : std::nullopt;
                if (!state) throw JSONFieldError("key \"inheritedIdentityStates\": unknown state");
                return *state;
            });
    return review;
}

}  // namespace velvane::core
