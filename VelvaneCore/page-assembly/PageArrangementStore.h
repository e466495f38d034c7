#pragma once
// One JSON file per arranged document, PageArrangements/<fingerprint>.json under a root folder.
// Readers take no lock (the file is replaced atomically); writers hold the document's work lease
// and name the revision they loaded, so a write prepared on an older state is refused.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "VelvaneCore/page-assembly/PageArrangementState.h"

namespace velvane::core {

class DocumentWorkLease;

class PageArrangementStore {
public:
    static constexpr int64_t recordLimit = 33'554'432;  // 32 MiB, reading and writing
    static constexpr const char* folderName = "PageArrangements";
    static constexpr const char* staleRevisionMessage = "頁面安排已由另一個視窗修改，請重新載入。";

    // Expected case person-list signature: absent = no check; holding nullopt = a document in
    // no case (or a case without a signature).
    using PersonListCondition = std::optional<std::optional<std::string>>;
    using Transform = std::function<PageArrangementState(const PageArrangementState&)>;

    // The root is kept standardised with its links resolved. Touches nothing on disk.
    explicit PageArrangementStore(const std::filesystem::path& root);
    const std::filesystem::path& root() const { return root_; }

    // The stored state, or the identity state when none is stored. Writes nothing.
    PageArrangementState load(const std::string& fingerprint, int64_t pageCount) const;
    // The state file of a fingerprint; refuses a linked folder or file.
    std::filesystem::path fileURL(const std::string& fingerprint) const;

    // The caller holds the document's work lease. Returns the state as stored afterwards.
    PageArrangementState update(const std::filesystem::path& source, const std::string& fingerprint,
                                int64_t pageCount, int64_t expectedRevision, const PersonListCondition& condition,
                                const Transform& transform, std::stop_token stop = {}) const;
    // Records the plan as an edit, under the given lease or one taken for this call.
    PageArrangementState save(const std::filesystem::path& source, const PDFPageArrangement& plan,
                              int64_t expectedRevision, const std::shared_ptr<DocumentWorkLease>& lease = nullptr,
                              const PersonListCondition& condition = std::nullopt, std::stop_token stop = {}) const;
    // One undo or redo step, under the given lease or one taken for this call.
    PageArrangementState step(bool redo, const std::filesystem::path& source, const std::string& fingerprint,
                              int64_t pageCount, int64_t expectedRevision,
                              const std::shared_ptr<DocumentWorkLease>& lease = nullptr,
                              std::stop_token stop = {}) const;

    // The stored bytes of a state: compact canonical JSON.
    static std::string encode(const PageArrangementState& state);

private:
    std::filesystem::path root_;
};

}  // namespace velvane::core
