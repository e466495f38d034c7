#include "VelvaneCore/jobs/NewDocumentRollForward.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include "VelvaneCore/export-records/ExportArchiveStore.h"
#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/jobs/DocumentInitialization.h"
#include "VelvaneCore/jobs/NewDocumentJournalValidation.h"
#include "VelvaneCore/foundation/StoreRootCheck.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/platform/SafeFiles.h"

namespace velvane::core {

namespace fs = std::filesystem;

// The gate completes an interrupted commit through here.
void DocumentInitialization::recoverPending(const fs::path& root, const std::shared_ptr<DocumentWorkLease>& lease) {
    initialization::recoverPending(root, lease);
}

namespace initialization {

namespace {

void phase(const PhaseHook& hook, const std::string& name) {
    if (hook) hook(name);
}

fs::path resolvedStandard(const fs::path& path) {
    fs::path standard = storeroot::standardized(path);
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(standard, ec);
    return ec ? standard : resolved;
}

bool lexists(const fs::path& path) {
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0;
}

bool isLink(const fs::path& path) {
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The current content of a record file, or nothing when there is none.
std::optional<std::string> currentContent(const fs::path& file, int64_t limit) {
    if (!lexists(file)) return std::nullopt;
    return PrivateFiles::read(file, limit);
}

// The fingerprint of a regular file reached without a link; nothing for anything else.
std::optional<std::string> fingerprintOf(const fs::path& file) {
    if (isLink(file) || !lexists(file)) return std::nullopt;
    try {
        return FileDigest::sha256(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

void copyFileFlushed(const fs::path& from, const fs::path& to) {
    files::FileDescriptor source = files::openNoFollow(from, files::OpenMode::read);
    files::FileDescriptor target = files::openNoFollow(to, files::OpenMode::createExclusive, 0600);
    std::string chunk(1'048'576, '\0');
    for (;;) {
        ssize_t got = ::read(source.get(), chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "read " + from.string());
        }
        if (got == 0) break;
        files::writeAll(target.get(), std::string_view(chunk.data(), static_cast<size_t>(got)));
    }
    files::syncFile(target.get());
}

namespace {

void moveNoReplace(const fs::path& from, const fs::path& to) {
    if (!files::renameNoReplace(from, to))
        throw std::system_error(EEXIST, std::generic_category(), "move " + to.string());
    files::syncDirectory(to.parent_path());
}

void removeIfPresent(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw std::system_error(errno, std::generic_category(), "remove " + path.string());
}

struct StoreLocks {
    InitializationAccess projects;
    InitializationAccess outlines;
    ~StoreLocks() {
        outlines.close();
        projects.close();
    }
};

std::unique_ptr<StoreLocks> takeStoreLocks(const fs::path& root) {
    auto locks = std::make_unique<StoreLocks>();
    locks->projects = DocumentInitialization::openGateFile(root / "Projects" / ".lock", true);
    locks->outlines = DocumentInitialization::openGateFile(root / "Outlines" / ".lock", true);
    return locks;
}

void precheck(const std::vector<InitializationWrite>& writes, const fs::path& root, const char* changedMessage) {
    for (const InitializationWrite& write : writes) {
        fs::path file = recordURL(write.path, root);
        std::optional<std::string> current = currentContent(file, recordReadLimit);
        if (current == write.before || current == write.after) continue;
        throw RedactError(changedMessage);
    }
}

std::string lowercasedFirstComponent(const std::string& path) {
    std::string first = path.substr(0, path.find('/'));
    for (char& c : first) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return first;
}

void writeRecords(const std::vector<InitializationWrite>& writes, const fs::path& root, const PhaseHook& hook,
                  const char* changedMessage) {
    for (const InitializationWrite& write : writes) {
        if (write.after) {
            fs::path file = recordURL(write.path, root);
            std::optional<std::string> current = currentContent(file, recordReadLimit);
            if (current != write.after) {
                if (write.before) {
                    LocalStateFiles::write(*write.after, file);
                } else {
                    // A record that did not exist never replaces anything.
                    createOwnerOnlyDirectories(file.parent_path());
                    if (!files::createFileNoReplace(file, *write.after)) throw RedactError(changedMessage);
                }
            }
        }
        phase(hook, lowercasedFirstComponent(write.path));
    }
}

void archiveReceipt(const ExportArchiveRecord& receipt, const fs::path& document, const fs::path& root,
                    const PhaseHook& hook) {
    struct stat info{};
    if (::stat(document.c_str(), &info) != 0)
        throw std::system_error(errno, std::generic_category(), "size of " + document.string());
    if (static_cast<int64_t>(info.st_size) != receipt.bytes) throw RedactError("新工作歸檔大小與原文不符。");
    phase(hook, "archive-before");
    try {
        ExportArchiveStore archive(resolvedStandard(root / ExportArchiveStore::archiveFolderName));
        ExportArchiveStore pending(resolvedStandard(root / ExportArchiveStore::pendingFolderName));
        receipt.validate();
        bool pendingSaved = false;
        try {
            pending.save(receipt);
            pendingSaved = true;
        } catch (const std::exception&) {
        }
        if (!pendingSaved) {
            archive.save(receipt);
        } else {
            archive.save(receipt);
            pending.removePending(receipt);
        }
    } catch (const std::exception&) {
        // Once the size matched, the archive never fails the commit: a pending copy waits for
        // the archive's own retry.
    }
    phase(hook, "archive");
}

// The last steps of every roll-forward: the journal, then every staged original it left.
void finish(const std::vector<Intent>& intents, const fs::path& root) {
    clearJournal(root);
    removeStagedParts(false, intents, root);
    removeUnreferencedStagedOriginals(root);
}

}  // namespace

fs::path partialCopyURL(const fs::path& target, const UUID& id) {
    return target.parent_path() / (".new-document-" + id.uuidString() + ".partial");
}

fs::path groupStagingURL(const fs::path& folder, const UUID& group) {
    return storeroot::standardized(folder).parent_path() / (".new-document-group-" + group.uuidString());
}

fs::path recordURL(std::string_view path, const fs::path& root) {
    const RedactError invalid("新工作紀錄路徑無效。");
    if (path.empty() || path.front() == '/') throw invalid;
    size_t start = 0;
    while (true) {
        size_t slash = path.find('/', start);
        std::string_view piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (piece.empty() || piece == "." || piece == ".." || piece.find('\\') != std::string_view::npos) throw invalid;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    fs::path url = root / fs::path(std::string(path));
    fs::path folder = storeroot::standardized(url.parent_path());
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(folder, ec);
    storeroot::validate(folder, ec ? folder : resolved);
    return url;
}

void withWorkLeases(const std::vector<std::string>& sortedFingerprints, size_t index, const fs::path& root,
                    const std::shared_ptr<DocumentWorkLease>& lease, const std::function<void()>& body) {
    if (index >= sortedFingerprints.size()) {
        body();
        return;
    }
    const std::string& fingerprint = sortedFingerprints[index];
    std::shared_ptr<DocumentWorkLease> reuse = lease && lease->fingerprint() == fingerprint ? lease : nullptr;
    DocumentWorkLease::withLease(fingerprint, root, reuse, [&](const std::shared_ptr<DocumentWorkLease>&) {
        withWorkLeases(sortedFingerprints, index + 1, root, lease, body);
    });
}

void recoverPending(const fs::path& root, const std::shared_ptr<DocumentWorkLease>& lease) {
    std::string bytes = PrivateFiles::read(pendingJournalURL(root), journalLimit);
    nlohmann::json value = parseJournal(bytes);
    if (Header::fromJSON(value).version == 2) {
        GroupIntent group = GroupIntent::fromJSON(value);
        validateGroup(group);
        std::vector<std::string> fingerprints;
        for (const Intent& part : group.parts) fingerprints.push_back(part.job.key.fingerprint);
        std::sort(fingerprints.begin(), fingerprints.end());
        withWorkLeases(fingerprints, 0, root, lease, [&] { rollForwardGroup(group, root); });
        return;
    }
    Intent intent = Intent::fromJSON(value);
    validateIntent(intent);
    withWorkLeases({intent.job.key.fingerprint}, 0, root, lease, [&] { rollForward(intent, root); });
}

void rollForward(const Intent& intent, const fs::path& root, const PhaseHook& hook) {
    validateIntent(intent);
    std::unique_ptr<StoreLocks> locks = takeStoreLocks(root);
    const char* changed = "既有工作或案件紀錄已變更，未覆寫；請保留交易紀錄以便核對。";
    precheck(intent.files, root, changed);

    const std::string& fingerprint = intent.job.key.fingerprint;
    fs::path target = *fileurl::decode(intent.job.key.source);
    fs::path staged = stagedOriginalURL(root, intent.id);
    if (!lexists(target)) {
        if (fingerprintOf(staged) != fingerprint) throw RedactError("新工作原文暫存不符。");
        fs::path partial = partialCopyURL(target, intent.id);
        removeIfPresent(partial);
        copyFileFlushed(staged, partial);
        if (fingerprintOf(partial) != fingerprint) throw RedactError("原文寫入校驗失敗。");
        moveNoReplace(partial, target);
        phase(hook, "pdf");
    } else if (fingerprintOf(target) != fingerprint) {
        throw RedactError("輸出位置已有其他文件，未覆寫。");
    }

    writeRecords(intent.files, root, hook, changed);
    if (intent.archive) archiveReceipt(*intent.archive, target, root, hook);
    finish({intent}, root);
}

void rollForwardGroup(const GroupIntent& group, const fs::path& root, const PhaseHook& hook) {
    validateGroup(group);
    std::unique_ptr<StoreLocks> locks = takeStoreLocks(root);
    std::vector<InitializationWrite> writes = groupWrites(group);
    const char* changed = "拆分工作或案件紀錄已變更，未覆寫；請保留交易紀錄以便核對。";
    precheck(writes, root, changed);

    fs::path folder = storeroot::standardized(*group.folderPath());
    std::set<std::string> names;
    for (const Intent& part : group.parts) names.insert(fileurl::decode(part.job.key.source)->filename().string());

    if (lexists(folder)) {
        std::set<std::string> present;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) present.insert(entry.path().filename());
        if (present != names) throw RedactError("拆分資料夾已有其他內容，未覆寫。");
        for (const Intent& part : group.parts) {
            if (fingerprintOf(*fileurl::decode(part.job.key.source)) != part.job.key.fingerprint)
                throw RedactError("拆分文件已變更，未覆寫。");
        }
    } else {
        fs::path staging = groupStagingURL(folder, group.id);
        std::error_code ec;
        fs::path resolved = fs::weakly_canonical(staging, ec);
        storeroot::validate(staging, ec ? staging : resolved);
        if (!lexists(staging)) {
            if (::mkdir(staging.c_str(), 0700) != 0 && errno != EEXIST)
                throw std::system_error(errno, std::generic_category(), "create " + staging.string());
        }
        std::set<std::string> allowed = names;
        for (const std::string& name : names) allowed.insert("." + name + ".partial");
        for (const fs::directory_entry& entry : fs::directory_iterator(staging)) {
            if (!allowed.count(entry.path().filename())) throw RedactError("拆分暫存資料夾含有其他檔案，未覆寫。");
        }
        for (const Intent& part : group.parts) {
            const std::string& fingerprint = part.job.key.fingerprint;
            std::string name = fileurl::decode(part.job.key.source)->filename().string();
            fs::path placed = staging / name;
            fs::path partial = staging / ("." + name + ".partial");
            if (fingerprintOf(stagedOriginalURL(root, part.id)) != fingerprint) throw RedactError("拆分原文暫存不符。");
            if (isLink(placed) || isLink(partial)) throw RedactError("拆分暫存檔不可使用連結。");
            removeIfPresent(partial);
            if (!lexists(placed)) {
                copyFileFlushed(stagedOriginalURL(root, part.id), partial);
                if (fingerprintOf(partial) != fingerprint) throw RedactError("拆分原文寫入校驗失敗。");
                moveNoReplace(partial, placed);
            }
            if (fingerprintOf(placed) != fingerprint) throw RedactError("拆分原文寫入校驗失敗。");
            phase(hook, "part");
        }
        moveNoReplace(staging, folder);
        phase(hook, "pdf");
    }

    writeRecords(writes, root, hook, changed);
    for (const Intent& part : group.parts) {
        if (part.archive) archiveReceipt(*part.archive, *fileurl::decode(part.job.key.source), root, hook);
    }
    finish(group.parts, root);
}

}  // namespace initialization
}  // namespace velvane::core
