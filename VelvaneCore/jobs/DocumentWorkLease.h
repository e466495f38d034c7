#pragma once
// One worker per document: an exclusive, non-blocking flock on DocumentWork/<file key>.lock in
// the data folder. Everything that works under a lease passes the same object on; stores run
// their writes as transactions of it and refuse once it has ended or belongs elsewhere.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/FileLock.h"

namespace velvane::core {

// Another window, worker or command-line run holds the document.
class DocumentWorkBusy : public RedactError {
public:
    static constexpr const char* text =
        "這份文件正在另一個視窗或 CLI 中處理。請先暫停或等待完成，再重試；已保存的進度與人工決定不會被覆蓋。";
    DocumentWorkBusy() : RedactError(text) {}
};

class DocumentWorkLease : public std::enable_shared_from_this<DocumentWorkLease> {
    struct Passkey {};

public:
    static constexpr const char* staleLeaseMessage = "文件工作已結束或識別不符，未保存過期結果。";

    // Takes the lease: RedactError for a bad fingerprint or lock file, DocumentWorkBusy when held.
    static std::shared_ptr<DocumentWorkLease> open(const std::string& fingerprint,
                                                   const std::filesystem::path& directory);
    // The data folder of a store folder: the parent of "progress" or "jobs" (any case), else itself.
    static std::filesystem::path rootDirectory(const std::filesystem::path& folder);
    // The lock file of a fingerprint inside a (resolved) data folder.
    static std::filesystem::path lockFilePath(const std::filesystem::path& directory,
                                              const std::string& fingerprint);

    DocumentWorkLease(Passkey, std::string fingerprint, std::filesystem::path directory, FileLock lock);
    ~DocumentWorkLease();
    DocumentWorkLease(const DocumentWorkLease&) = delete;
    DocumentWorkLease& operator=(const DocumentWorkLease&) = delete;

    const std::string& fingerprint() const { return fingerprint_; }
    const std::filesystem::path& directory() const { return directory_; }
    int descriptor() const;
    bool closing() const;
    int64_t transactions() const;

    // The checks of commit without running anything.
    void validate(const std::string& fingerprint, const std::filesystem::path& directory);

    // Runs the body as a transaction of the lease (one at a time; nested on the same thread).
    template <typename Body>
    auto commit(const std::string& fingerprint, const std::filesystem::path& directory, Body&& body)
        -> std::invoke_result_t<Body, const std::shared_ptr<DocumentWorkLease>&> {
        using Result = std::invoke_result_t<Body, const std::shared_ptr<DocumentWorkLease>&>;
        std::shared_ptr<DocumentWorkLease> self = shared_from_this();
        beginTransaction(fingerprint, directory);
        try {
            if constexpr (std::is_void_v<Result>) {
                std::forward<Body>(body)(self);
                endTransaction();
            } else {
                Result result = std::forward<Body>(body)(self);
                endTransaction();
                return result;
            }
        } catch (...) {
            endTransaction();
            throw;
        }
    }

    // With a lease: a transaction of it. Without: a lease taken for this call, closed after it.
    template <typename Body>
    static auto withLease(const std::string& fingerprint, const std::filesystem::path& directory,
                          const std::shared_ptr<DocumentWorkLease>& lease, Body&& body)
        -> std::invoke_result_t<Body, const std::shared_ptr<DocumentWorkLease>&> {
        if (lease) return lease->commit(fingerprint, directory, std::forward<Body>(body));
        std::shared_ptr<DocumentWorkLease> own = open(fingerprint, directory);
        struct Closer {
            DocumentWorkLease* lease;
            ~Closer() { lease->close(); }
        } closer{own.get()};
        return own->commit(fingerprint, directory, std::forward<Body>(body));
    }

    // Ends the lease; idempotent. Inside a running transaction it only marks the lease closing.
    void close();
    // Closes `inUse` when the caller handed in no lease (the operation opened it itself).
    static void closeIfOwned(const std::shared_ptr<DocumentWorkLease>& inUse,
                             const std::shared_ptr<DocumentWorkLease>& given);

private:
    void beginTransaction(const std::string& fingerprint, const std::filesystem::path& directory);
    void endTransaction();
    bool usableFor(const std::string& fingerprint, const std::filesystem::path& directory) const;
    void releaseDescriptor();

    std::string fingerprint_;
    std::filesystem::path directory_;
    mutable std::recursive_mutex gate_;
    std::optional<FileLock> lock_;
    bool closing_ = false;
    int64_t transactions_ = 0;
};

}  // namespace velvane::core
