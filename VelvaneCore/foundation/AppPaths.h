#pragma once
// The three folders every store and worker asks for, computed from the environment on every
// call so that a parent can hand its folders to a worker child.
#include <filesystem>

namespace velvane::core {

struct AppPaths {
    // VELVANE_DATA_DIR when it is an absolute path, else $XDG_DATA_HOME/Velvane
    // (~/.local/share/Velvane). Not created here.
    static std::filesystem::path dataRoot();
    // dataRoot() standardised with symbolic links resolved (as given when that fails); for the
    // stores that compare folders.
    static std::filesystem::path resolvedDataRoot();
    // VELVANE_SHARED_DATA_DIR when absolute, else dataRoot().
    static std::filesystem::path sharedDataRoot();
    // VELVANE_PRIVATE_SCRATCH when absolute (used as given, not created); else
    // $XDG_RUNTIME_DIR/Velvane, or "PrivateScratch" in the data folder: owner-only folders that
    // are created when missing, never the shared /tmp.
    static std::filesystem::path privateScratch();
};

}  // namespace velvane::core
