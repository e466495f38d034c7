#include "VelvaneCore/records/CaseReferenceJournal.h"

#include <algorithm>
#include <unordered_map>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

namespace {

void checkHeader(const CaseReferenceJournal& journal) {
    std::optional<UUID> project = UUID::parse(journal.project);
    const int64_t count = int64_t(journal.edits.size());
    const bool valid = journal.version >= 1 && journal.version <= 3 && project &&
                       project->lowercaseString() == journal.project && journal.revision >= count &&
                       journal.revision <= CaseReferenceJournal::revisionLimit && journal.cursor >= 0 &&
                       journal.cursor <= count && journal.edits.size() <= CaseReferenceJournal::editLimit;
    if (!valid) throw RedactError(CaseReferenceJournal::invalidMessage);
}

void checkVersionGates(const CaseReference& reference, int64_t version) {
    for (const CaseReferenceAnchor* anchor : {&reference.from, &reference.to}) {
        if (version == 1 && anchor->pdfTable) throw RedactError(CaseReferenceJournal::tableVersionMessage);
        if (version <= 2 && anchor->coordinateKind.version != TextExtractionVersion::legacy)
            throw RedactError(CaseReferenceJournal::textVersionMessage);
    }
}

std::optional<CaseReference> optionalReference(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return CaseReference::fromJSON(*found);
}

int64_t integer(const nlohmann::json& object, const char* key) {
    const nlohmann::json& value = jsonfields::require(object, key);
    if (!value.is_number_integer()) throw JSONFieldError(std::string(key) + " is not an integer");
    return value.get<int64_t>();
}

}  // namespace

CaseReferenceJournal CaseReferenceJournal::empty(const UUID& project) {
    CaseReferenceJournal journal;
    journal.project = project.lowercaseString();
    return journal;
}

std::vector<CaseReference> CaseReferenceJournal::validate() const {
    checkHeader(*this);
    std::unordered_map<std::string, CaseReference> table;
    std::vector<CaseReference> snapshot;
    for (size_t index = 0; index < edits.size(); ++index) {
        const Edit& edit = edits[index];
        if (!edit.before && !edit.after) throw RedactError(chainMessage);
        if (edit.before && edit.after && (*edit.before == *edit.after || edit.before->id != edit.after->id))
            throw RedactError(chainMessage);
        const std::string& key = edit.before ? edit.before->id : edit.after->id;
        auto held = table.find(key);
        const bool chained = edit.before ? (held != table.end() && held->second == *edit.before) : held == table.end();
        if (!chained) throw RedactError(chainMessage);
        if (edit.before) edit.before->validate();
        if (edit.after) edit.after->validate();
        if (edit.before) checkVersionGates(*edit.before, version);
        if (edit.after) checkVersionGates(*edit.after, version);
        if (edit.after)
            table.insert_or_assign(key, *edit.after);
        else
            table.erase(key);
        if (table.size() > referenceLimit) throw RedactError(tooManyMessage);
        if (int64_t(index) == cursor - 1) {
            snapshot.clear();
            snapshot.reserve(table.size());
            for (const auto& entry : table) snapshot.push_back(entry.second);
        }
    }
    std::stable_sort(snapshot.begin(), snapshot.end(),
                     [](const CaseReference& a, const CaseReference& b) { return a.id < b.id; });
    return snapshot;
}

void CaseReferenceJournal::record(std::optional<CaseReference> before, std::optional<CaseReference> after) {
    if (cursor >= 0 && size_t(cursor) < edits.size()) edits.resize(size_t(cursor));
    edits.push_back(Edit{std::move(before), std::move(after)});
    cursor += 1;
}

void CaseReferenceJournal::raiseVersion(const CaseReference& reference) {
    auto newerText = [](const CaseReferenceAnchor& a) { return a.coordinateKind.version != TextExtractionVersion::legacy; };
    if (newerText(reference.from) || newerText(reference.to)) {
        version = 3;
    } else if ((reference.from.pdfTable || reference.to.pdfTable) && version == 1) {
        version = 2;
    }
}

void CaseReferenceJournal::recordSave(const CaseReference& reference) {
    std::vector<CaseReference> inForce = validate();
    auto prior = std::find_if(inForce.begin(), inForce.end(),
                              [&](const CaseReference& r) { return r.id == reference.id; });
    std::optional<CaseReference> before;
    if (prior != inForce.end()) {
        if (*prior == reference) return;
        before = *prior;
    }
    record(std::move(before), reference);
    raiseVersion(reference);
}

void CaseReferenceJournal::recordRemoval(const std::string& id) {
    std::vector<CaseReference> inForce = validate();
    auto prior = std::find_if(inForce.begin(), inForce.end(), [&](const CaseReference& r) { return r.id == id; });
    if (prior == inForce.end()) throw RedactError(notInForceMessage);
    record(*prior, std::nullopt);
}

std::string CaseReferenceJournal::encode() const {
    nlohmann::json list = nlohmann::json::array();
    for (const Edit& edit : edits) {
        nlohmann::json object = nlohmann::json::object();
        if (edit.after) object["after"] = nlohmann::json::parse(edit.after->toJSON().dump());
        if (edit.before) object["before"] = nlohmann::json::parse(edit.before->toJSON().dump());
        list.push_back(std::move(object));
    }
    return CanonicalJSON::write(
        {{"cursor", cursor}, {"edits", std::move(list)}, {"project", project}, {"revision", revision}, {"version", version}});
}

CaseReferenceJournal CaseReferenceJournal::decode(std::string_view bytes) {
    nlohmann::json value;
    try {
        value = CanonicalJSON::parse(bytes);
    } catch (const std::exception& error) {
        throw JSONFieldError(error.what());
    }
    if (!value.is_object()) throw JSONFieldError("journal is not an object");
    CaseReferenceJournal journal;
    journal.cursor = integer(value, "cursor");
    journal.project = jsonfields::requireString(value, "project");
    journal.revision = integer(value, "revision");
    journal.version = integer(value, "version");
    const nlohmann::json& edits = jsonfields::require(value, "edits");
    if (!edits.is_array()) throw JSONFieldError("edits is not an array");
    journal.edits.reserve(edits.size());
    for (const nlohmann::json& edit : edits) {
        if (!edit.is_object()) throw JSONFieldError("edit is not an object");
        journal.edits.push_back(Edit{optionalReference(edit, "before"), optionalReference(edit, "after")});
    }
    return journal;
}

}  // namespace velvane::core
