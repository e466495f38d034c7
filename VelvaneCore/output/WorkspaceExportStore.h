#pragma once
// The folder of workspace export records: "WorkspaceExports" under the data folder, one file
// per record named by its lower-case id, created new once and replaced once when published.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "VelvaneCore/output/WorkspaceExportRecord.h"

namespace velvane::core {

class WorkspaceExportStore {
public:
    static constexpr int64_t recordLimit = 33554432;  // 32 MiB

    // root is kept standardised with its symbolic links resolved.
    explicit WorkspaceExportStore(const std::filesystem::path& root);
    const std::filesystem::path& root() const { return root_; }

    // "WorkspaceExports" under root, created 0700 when needed; refuses a folder reached
    // through a symbolic link with "文件來源紀錄不可使用連結。".
    std::filesystem::path folder() const;
    // createNew: the first write (fails when the file exists); otherwise an atomic replacement.
    void save(const WorkspaceExportRecord& record, bool createNew) const;
    void remove(const WorkspaceExportRecord& record) const;
    // Every record listing an output with the file's content, newest first.
    std::vector<WorkspaceExportRecord> records(const std::filesystem::path& output) const;
    // The record in the file when it lists the digest (and, unpublished, all its outputs are
    // still in place with their recorded content); nothing otherwise.
    std::optional<WorkspaceExportRecord> record(const std::filesystem::path& file, const std::string& digest) const;

private:
    std::filesystem::path root_;
};

}  // namespace velvane::core
