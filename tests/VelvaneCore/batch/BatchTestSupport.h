#pragma once
// Small queues for the batch tests: items with real source files in a temporary folder.
#include <fstream>
#include <string>

#include "VelvaneCore/batch/BatchQueueStore.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "tests/support/TestFolder.h"

namespace batchtest {

using namespace velvane::core;

// A queued item for `n`, its source a path that need not exist.
inline BatchItem item(int n, const std::string& extension = "pdf") {
    BatchItem made;
    made.id = UUID::random();
    made.fingerprint = FileDigest::sha256Hex(std::to_string(n));
    made.source = fileurl::encode("/documents/file" + std::to_string(n) + "." + extension);
    made.message = "等待辨識";
    return made;
}

// Writes a source file and returns the item that queues it.
inline BatchItem sourceItem(const std::filesystem::path& file, const std::string& content) {
    std::ofstream(file) << content;
    BatchItem made = item(0);
    made.fingerprint = FileDigest::sha256(file);
    made.source = fileurl::encode(file);
    return made;
}

inline std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace batchtest
