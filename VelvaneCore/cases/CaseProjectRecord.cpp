// The stored form, queries, signatures and person numbering of a case record.
#include <algorithm>

#include "VelvaneCore/records/CaseProject.h"
#include "VelvaneCore/cases/CasePersonTokens.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

using nlohmann::json;
using namespace jsonfields;

namespace {

bool isOfficeOriginal(const ProjectDocument& document) {
    std::string ext = document.sourceExtension();
    return ext == "docx" || ext == "xlsx" || ext == "pptx";
}

const json& requireArray(const json& object, const char* key) {
    const json& value = require(object, key);
    if (!value.is_array()) throw JSONFieldError(std::string("key \"") + key + "\": expected an array");
    return value;
}

const json& requireObjectValue(const json& object, const char* key) {
    const json& value = require(object, key);
    if (!value.is_object()) throw JSONFieldError(std::string("key \"") + key + "\": expected an object");
    return value;
}

// Present and not null.
const json* optionalValue(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string stringElement(const json& value, const char* key) {
    if (!value.is_string()) throw JSONFieldError(std::string("key \"") + key + "\": expected strings");
    return value.get<std::string>();
}

std::set<std::string> stringSet(const json& array, const char* key) {
    if (!array.is_array()) throw JSONFieldError(std::string("key \"") + key + "\": expected an array");
    std::set<std::string> result;
    for (const auto& element : array) result.insert(stringElement(element, key));
    return result;
}

}  // namespace

std::string CaseProject::assignmentKey(const std::string& fingerprint, const UUID& group) {
    return fingerprint + ":" + group.uuidString();
}

std::set<std::string> CaseProject::workingFingerprints() const {
    if (workingSelection) return *workingSelection;
    std::set<std::string> all;
    for (const auto& document : documents) all.insert(document.fingerprint);
    return all;
}

std::vector<ProjectDocument> CaseProject::requireWorkingDocuments() const {
    std::set<std::string> scope = workingFingerprints();
    std::set<std::string> present;
    for (const auto& document : documents) present.insert(document.fingerprint);
    for (const auto& fingerprint : scope)
        if (!present.count(fingerprint)) throw RedactError("案件選定範圍已不符，請重新選擇打包文件。");
    std::vector<ProjectDocument> result;
    for (const auto& document : documents)
        if (scope.count(document.fingerprint)) result.push_back(document);
    return result;
}

std::optional<ProjectDocument> CaseProject::officeWorkingCopy(const std::string& fingerprint) const {
    if (!officeWorkingCopies || officeWorkingCopies->empty()) return std::nullopt;
    auto entry = officeWorkingCopies->find(fingerprint);
    if (entry == officeWorkingCopies->end()) return std::nullopt;
    auto original = std::find_if(documents.begin(), documents.end(),
                                 [&](const ProjectDocument& d) { return d.fingerprint == fingerprint; });
    if (original == documents.end() || !isOfficeOriginal(*original)) return std::nullopt;
    for (const auto& document : documents)
        if (document.fingerprint == entry->second && document.sourceExtension() == "pdf") return document;
    return std::nullopt;
}

std::set<std::string> CaseProject::primaryFingerprints() const {
    std::set<std::string> workingCopies;
    for (const auto& document : documents)
        if (auto copy = officeWorkingCopy(document.fingerprint)) workingCopies.insert(copy->fingerprint);
    std::set<std::string> result;
    for (const auto& document : documents)
        if (!workingCopies.count(document.fingerprint)) result.insert(document.fingerprint);
    return result;
}

std::optional<std::string> CaseProject::officeWorkingCopyDescription(const std::string& fingerprint) const {
    if (auto copy = officeWorkingCopy(fingerprint))
        return "原始 Office · 工作副本：" + copy->sourceFileName();
    std::set<std::string> originals;
    if (officeWorkingCopies)
        for (const auto& [key, value] : *officeWorkingCopies)
            if (value == fingerprint) originals.insert(key);
    if (originals.empty()) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& document : documents) {
        if (!originals.count(document.fingerprint)) continue;
        auto copy = officeWorkingCopy(document.fingerprint);
        if (copy && copy->fingerprint == fingerprint) names.push_back(document.sourceFileName());
    }
    if (names.empty()) return std::nullopt;
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return unicode::toUTF32(a) < unicode::toUTF32(b);
    });
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i) joined += (i ? "、" : "") + names[i];
    return "Office 工作 PDF（保留原始內容） · 來源：" + joined;
}

bool CaseProject::isAssigned(const std::string& fingerprint, const UUID& group, const UUID& identity) const {
    std::string key = assignmentKey(fingerprint, group);
    if (ambiguous.count(key)) return false;
    auto it = assignments.find(key);
    return it != assignments.end() && it->second == identity;
}

std::vector<std::pair<std::string, std::string>> CaseProject::identityTokens() const {
    std::vector<std::pair<std::string, std::string>> result;
    for (const auto& person : identities) result.emplace_back(person.token, person.canonical);
    return result;
}

std::vector<RecoveryEntry> CaseProject::recoveryEntries() const {
    std::vector<RecoveryEntry> entries;
    for (const auto& person : identities) entries.push_back({person.token, person.canonical});
    return entries;
}

// The identity, documents, persons and their assignments: what the stored form and the
// contract signature share.
json CaseProject::contractFields() const {
    json documentArray = json::array();
    for (const auto& document : documents) documentArray.push_back(document.toJSON());
    json identityArray = json::array();
    for (const auto& person : identities) identityArray.push_back(person.toJSON());
    json assignmentObject = json::object();
    for (const auto& [key, person] : assignments) assignmentObject[key] = person.uuidString();
    return json{{"id", id.uuidString()},
                {"namespace", caseNamespace},
                {"documents", documentArray},
                {"identities", identityArray},
                {"assignments", assignmentObject},
                {"ambiguous", json(std::vector<std::string>(ambiguous.begin(), ambiguous.end()))}};
}

std::string CaseProject::contractSignature() const {
    json record = contractFields();
    record["readable"] = readableAliases ? json(*readableAliases) : json(nullptr);
    record["retainNameEnding"] = retainNameEnding ? json(*retainNameEnding) : json(nullptr);
    return FileDigest::sha256Hex(CanonicalJSON::write(record));
}

std::string CaseProject::scopeSignature() const {
    json copies = json::object();
    if (officeWorkingCopies)
        for (const auto& [key, value] : *officeWorkingCopies) copies[key] = value;
    json selection = workingSelection
                         ? json(std::vector<std::string>(workingSelection->begin(), workingSelection->end()))
                         : json(nullptr);
    json record{{"contract", contractSignature()}, {"officeWorkingCopies", copies}, {"workingSelection", selection}};
    return FileDigest::sha256Hex(CanonicalJSON::write(record));
}

ProjectIdentity CaseProject::appendIdentity(std::optional<PIIKind> kind, const std::string& text,
                                            const std::string& label) {
    int64_t number = 1;
    for (const auto& person : identities) number = std::max(number, person.number + 1);
    auto tokenTaken = [&](const std::string& token) {
        return std::any_of(identities.begin(), identities.end(),
                           [&](const ProjectIdentity& p) { return p.token == token; });
    };
    while (tokenTaken(casetokens::shortToken(caseNamespace, std::to_string(number)))) ++number;

    std::string token;
    if (readableAliases.value_or(false)) {
        std::set<std::string> used;
        std::vector<std::string> avoid;
        for (const auto& person : identities) {
            used.insert(person.token);
            avoid.insert(avoid.end(), person.aliases.begin(), person.aliases.end());
        }
        std::string kindText = kind ? piikind::rawValue(*kind) : label;
        token = casetokens::readableToken(kindText, text, used, avoid, retainNameEnding.value_or(true));
    } else {
        token = casetokens::shortToken(caseNamespace, std::to_string(number));
    }
    ProjectIdentity person;
    person.id = UUID::random();
    person.kind = kind;
    person.canonical = text;
    person.number = number;
    person.token = token;
    person.aliases = {text};
    identities.push_back(person);
    return person;
}

json CaseProject::toJSON() const {
    json object = contractFields();
    object["name"] = name;
    object["updatedAt"] = updatedAt;
    if (officeWorkingCopies) {
        json copies = json::object();
        for (const auto& [key, value] : *officeWorkingCopies) copies[key] = value;
        object["officeWorkingCopies"] = copies;
    }
    if (workingSelection)
        object["workingSelection"] = std::vector<std::string>(workingSelection->begin(), workingSelection->end());
    if (folders) object["folders"] = *folders;
    if (lastFolderImport) object["lastFolderImport"] = *lastFolderImport;
    putOptional(object, "readableAliases", readableAliases);
    putOptional(object, "retainNameEnding", retainNameEnding);
    return object;
}

CaseProject CaseProject::fromJSON(const json& value) {
    CaseProject project;
    auto id = UUID::parse(requireString(value, "id"));
    if (!id) throw JSONFieldError("key \"id\": not a UUID");
    project.id = *id;
    project.name = requireString(value, "name");
    project.caseNamespace = requireString(value, "namespace");
    project.updatedAt = requireDouble(value, "updatedAt");
    for (const auto& document : requireArray(value, "documents"))
        project.documents.push_back(ProjectDocument::fromJSON(document));
    if (const json* copies = optionalValue(value, "officeWorkingCopies")) {
        if (!copies->is_object()) throw JSONFieldError("key \"officeWorkingCopies\": expected an object");
        std::map<std::string, std::string> map;
        for (const auto& [key, target] : copies->items()) map[key] = stringElement(target, "officeWorkingCopies");
        project.officeWorkingCopies = std::move(map);
    }
    if (const json* selection = optionalValue(value, "workingSelection"))
        project.workingSelection = stringSet(*selection, "workingSelection");
    if (const json* folderList = optionalValue(value, "folders")) {
        if (!folderList->is_array()) throw JSONFieldError("key \"folders\": expected an array");
        std::vector<std::string> list;
        for (const auto& folder : *folderList) list.push_back(stringElement(folder, "folders"));
        project.folders = std::move(list);
    }
    if (const json* report = optionalValue(value, "lastFolderImport")) {
        if (!report->is_object()) throw JSONFieldError("key \"lastFolderImport\": expected an object");
        project.lastFolderImport = *report;
    }
    for (const auto& person : requireArray(value, "identities"))
        project.identities.push_back(ProjectIdentity::fromJSON(person));
    project.readableAliases = optionalBool(value, "readableAliases");
    project.retainNameEnding = optionalBool(value, "retainNameEnding");
    for (const auto& [key, person] : requireObjectValue(value, "assignments").items()) {
        auto personID = UUID::parse(stringElement(person, "assignments"));
        if (!personID) throw JSONFieldError("key \"assignments\": not a UUID");
        project.assignments[key] = *personID;
    }
    project.ambiguous = stringSet(require(value, "ambiguous"), "ambiguous");
    return project;
}

}  // namespace velvane::core
