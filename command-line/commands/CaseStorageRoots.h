#pragma once
// Where commands that keep private records may store them: the data folder and, when the
// environment names one, the case root they must stay inside.
#include <filesystem>
#include <optional>
#include <utility>

namespace velvane::cli {

struct CaseStorageRoots {
    std::filesystem::path dataRoot;
    std::optional<std::filesystem::path> caseRoot;
};

// Reads VELVANE_CASE_ROOT and the data and shared folders; creates nothing. Throws RedactError.
CaseStorageRoots resolveCaseStorageRoots();

}  // namespace velvane::cli
