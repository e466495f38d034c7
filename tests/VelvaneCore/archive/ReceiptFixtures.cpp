#include "ReceiptFixtures.h"

#include "ArchiveFixtures.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/UUID.h"

namespace archivetest {

using namespace velvane::core;
namespace fs = std::filesystem;

ExportArchiveRecord receiptFor(const fs::path& output, const fs::path& source, const std::string& createdAt,
                               std::optional<std::string> id) {
    ExportArchiveRecord record;
    record.id = id ? *id : UUID::random().lowercaseString();
    record.createdAt = createdAt;
    record.source = source.string();
    record.sourceHash = fs::exists(source) ? FileDigest::sha256(source) : std::string(64, 'a');
    record.output = output.string();
    record.outputHash = FileDigest::sha256(output);
    record.bytes = int64_t(fs::file_size(output));
    record.kind = "permanent";
    record.reviewStatus = "reviewed";
    record.proof = std::string(64, 'f');
    return record;
}

ExportArchiveRecord mergedReceiptFor(const fs::path& output, const fs::path& folder) {
    ExportArchiveRecord record = receiptFor(output, folder / "甲.pdf");
    record.version = 2;
    record.kind = "original";
    record.reviewStatus = "notApplicable";
    record.proof.reset();
    std::vector<ExportArchiveInput> inputs;
    for (const char* name : {"甲.pdf", "乙.pdf", "丙.pdf"}) {
        fs::path path = folder / name;
        writeFile(path, std::string("original ") + name);
        inputs.push_back(ExportArchiveInput{path.string(), FileDigest::sha256(path), 2});
    }
    record.sourceHash = inputs[0].sourceHash;
    record.inputs = inputs;
    return record;
}

}  // namespace archivetest
