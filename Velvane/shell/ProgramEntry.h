#pragma once
// The start of the Velvane process: native-process guard, isolated vault review or the application.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VelvaneCore/updates/InstallLease.h"

namespace velvane::desktop {

// Status of a vault-review request with the wrong number of arguments.
constexpr int vaultReviewUsageStatus = 64;

// Chooses the process mode from the arguments (program path first) and returns the exit status;
// startApplication runs the application mode. The guard mode never returns here.
int programEntry(const std::vector<std::string>& arguments, const std::function<int()>& startApplication);

// The isolated vault review; until the vault exists it ends by its failure path (status 1).
int runVaultReviewProcess(const std::filesystem::path& request);

// Takes the install lease shared in the runtime folder; on failure shows the modal alert
// "Ostrell 正在更新" and returns none (the caller ends with status 1).
std::optional<core::InstallLease> takeInstallLease(const std::filesystem::path& runtimeFolder);

}  // namespace velvane::desktop
