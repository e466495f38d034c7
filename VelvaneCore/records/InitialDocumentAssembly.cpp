#include "VelvaneCore/records/InitialDocumentAssembly.h"

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/records/DocumentFileKey.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

using nlohmann::json;

json AssemblyPageOrigin::toJSON() const {
    return json{{"fingerprint", fingerprint}, {"page", page}, {"namespace", ns}, {"blank", blank}};
}

AssemblyPageOrigin AssemblyPageOrigin::fromJSON(const json& value) {
    AssemblyPageOrigin origin;
    origin.fingerprint = jsonfields::requireString(value, "fingerprint");
    origin.page = jsonfields::requireInt(value, "page");
    origin.ns = jsonfields::requireString(value, "namespace");
    origin.blank = jsonfields::requireBool(value, "blank");
    return origin;
}

void InitialDocumentAssembly::validate(const std::string& fingerprint, int64_t pageCount) const {
    const RedactError invalid("新工作的來源頁紀錄無效。");
    if (pageCount < 1 || int64_t(pages.size()) != pageCount) throw invalid;
    for (const AssemblyPageOrigin& origin : pages) {
        if (!digest::isSHA256HexDigest(origin.fingerprint)) throw invalid;
        if (origin.fingerprint == fingerprint) throw invalid;
        if (!UUID::parse(origin.ns)) throw invalid;
        if (origin.blank ? origin.page != -1 : (origin.page < 0 || origin.page > 99999)) throw invalid;
    }
}

json InitialDocumentAssembly::toJSON() const {
    json list = json::array();
    for (const AssemblyPageOrigin& origin : pages) list.push_back(origin.toJSON());
    return json{{"id", id.uuidString()}, {"pages", std::move(list)}};
}

InitialDocumentAssembly InitialDocumentAssembly::fromJSON(const json& value) {
    InitialDocumentAssembly assembly;
    auto id = UUID::parse(jsonfields::requireString(value, "id"));
    if (!id) throw JSONFieldError("key \"id\": not a UUID");
    assembly.id = *id;
    const json& list = jsonfields::require(value, "pages");
    if (!list.is_array()) throw JSONFieldError("key \"pages\": expected an array");
    for (const json& entry : list) assembly.pages.push_back(AssemblyPageOrigin::fromJSON(entry));
    return assembly;
}

}  // namespace velvane::core
