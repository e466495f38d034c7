#pragma once
// Restore files, cases and documents on disk for the catalog, matching and exporter tests.
#include <filesystem>
#include <string>
#include <vector>

#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/codebook/RecoveryVault.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "tests/VelvaneCore/stores/StoreTestSupport.h"

namespace restoretest {

using namespace velvane::core;

inline std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const RedactError& error) {
        return error.description();
    }
    return "";
}

// A plain-text original, its coded output and the restore file written beside them.
struct Export {
    std::string original;
    std::string output;
    RecoveryPayload payload;
};

inline Export textExport(const std::vector<RecoveryEntry>& entries, const std::string& extension = "txt") {
    std::string original, output;
    for (const auto& entry : entries) {
        original += "聯絡人：" + entry.original + "\n";
        output += "聯絡人：" + entry.token + "\n";
    }
    return {original, output, RecoveryPayload(extension, original, output, entries)};
}

inline void writeRestoreFile(const std::filesystem::path& path, const RecoveryPayload& payload,
                             const std::string& password = "") {
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::remove(path);
    PrivateFiles::writeNew(RecoveryVault::seal(payload, password), path);
}

inline std::vector<RecoveryEntry> shortCodes(int count, char seed = 'A') {
    std::vector<RecoveryEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back({"〔R000000" + std::string(1, char(seed + i / 10)) + std::to_string(i % 10) + "〕",
                           "人名" + std::string(1, char(seed)) + std::to_string(i)});
    return entries;
}

// A case with one person per entry; returns its identifier.
inline UUID addCase(const std::filesystem::path& dataRoot, const std::string& name,
                    const std::vector<RecoveryEntry>& entries) {
    CaseProject project;
    project.id = UUID::random();
    project.name = name;
    project.caseNamespace = "ABCDEFGH";
    project.updatedAt = 100;
    int64_t number = 0;
    for (const auto& entry : entries) {
        ProjectIdentity identity;
        identity.id = UUID::random();
        identity.kind = PIIKind::name;
        identity.canonical = entry.original;
        identity.number = ++number;
        identity.token = entry.token;
        project.identities.push_back(identity);
    }
    ProjectStore(dataRoot / "Projects").update([&](ProjectStore::Catalog& catalog) {
        catalog.projects.push_back(project);
    });
    return project.id;
}

}  // namespace restoretest
