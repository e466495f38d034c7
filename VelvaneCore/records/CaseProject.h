#pragma once
// A case: the fields that review and page transfer read. The case store extends this record.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/ProjectDocument.h"
#include "VelvaneCore/records/ProjectIdentity.h"
#include "VelvaneCore/records/RecoveryEntry.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

struct CaseProject {
    UUID id;
    std::string name;
    std::vector<ProjectIdentity> identities;

    // The stored case record (the case catalog's fields beyond the ones above).
    std::string caseNamespace;  // "namespace": the 8-character code plain tokens are formed from
    double updatedAt = 0;       // seconds since 2001-01-01 UTC
    std::vector<ProjectDocument> documents;
    std::optional<std::map<std::string, std::string>> officeWorkingCopies;  // original -> working PDF
    std::optional<std::set<std::string>> workingSelection;  // absent: every document
    std::optional<std::vector<std::string>> folders;        // file URL texts
    std::optional<nlohmann::json> lastFolderImport;         // the folder-import report as stored
    std::optional<bool> readableAliases;                    // absent reads as false
    std::optional<bool> retainNameEnding;                   // absent reads as true
    std::map<std::string, UUID> assignments;                // "<fingerprint>:<GROUP UUID>" -> person id
    std::set<std::string> ambiguous;                        // assignment keys awaiting confirmation

    bool operator==(const CaseProject&) const = default;

    static std::string assignmentKey(const std::string& fingerprint, const UUID& group);
    std::set<std::string> workingFingerprints() const;
    // Throws RedactError when the scope names a document no longer in the case.
    std::vector<ProjectDocument> requireWorkingDocuments() const;
    std::optional<ProjectDocument> officeWorkingCopy(const std::string& fingerprint) const;
    std::set<std::string> primaryFingerprints() const;
    std::optional<std::string> officeWorkingCopyDescription(const std::string& fingerprint) const;
    bool isAssigned(const std::string& fingerprint, const UUID& group, const UUID& identity) const;
    std::vector<std::pair<std::string, std::string>> identityTokens() const;  // (token, canonical)
    // One restore entry per person, in the order of identities: token and canonical text.
    std::vector<RecoveryEntry> recoveryEntries() const;
    // Digests that change whenever the case's persons, documents or assignments (contract), or
    // additionally its Office working copies or scope (scope), change.
    std::string contractSignature() const;
    std::string scopeSignature() const;
    std::string workspaceSignature() const { return scopeSignature(); }
    // Numbers a new person, draws its token and appends it. `label` stands in for an absent kind.
    ProjectIdentity appendIdentity(std::optional<PIIKind> kind, const std::string& text, const std::string& label);

    nlohmann::json toJSON() const;
    static CaseProject fromJSON(const nlohmann::json& value);  // throws JSONFieldError
    // The first person whose identifier, as lower-case text, equals the given text.
    const ProjectIdentity* identity(const std::string& lowercaseID) const;

private:
    nlohmann::json contractFields() const;
};

}  // namespace velvane::core
