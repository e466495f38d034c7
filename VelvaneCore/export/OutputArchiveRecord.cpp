#include "VelvaneCore/export/OutputArchiveRecord.h"

#include <system_error>

#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

namespace fs = std::filesystem;

ExportArchiveRecord outputArchiveRecord(const fs::path& source, const std::string& sourceHash,
                                        const std::optional<CaseProject>& project, const fs::path& output,
                                        const std::string& kind, const std::string& reviewStatus,
                                        const std::optional<std::string>& proof) {
    ExportArchiveRecord record;
    record.id = UUID::random().lowercaseString();
    record.createdAt = ExportArchiveRecord::timestamp(clock::referenceDateNow() + clock::referenceDateOffset);
    record.source = source.string();
    record.sourceHash = sourceHash;
    if (project) {
        record.projectID = project->id.lowercaseString();
        record.projectName = project->name;
    }
    record.output = output.string();
    record.outputHash = FileDigest::sha256(output);
    std::error_code error;
    auto bytes = fs::file_size(output, error);
    record.bytes = error ? -1 : int64_t(bytes);
    record.kind = kind;
    record.reviewStatus = reviewStatus;
    record.proof = proof;
    return record;
}

}  // namespace velvane::core
