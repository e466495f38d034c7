// Reading and changing a case's citation journal.
#include "VelvaneCore/case-search/CaseReferenceStore.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/case-search/TextCoordinateOwnership.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/foundation/StoreRootCheck.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/platform/FileLock.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

void checkStop(std::stop_token stop) {
    if (stop.stop_requested()) throw OperationCancelled();
}

// Leases of the cited text documents, released in reverse order however the save ends.
struct HeldDocuments {
    std::vector<std::shared_ptr<DocumentWorkLease>> leases;
    ~HeldDocuments() { TextCoordinateOwnership::closeLeases(leases); }
};

// Every text anchor must still be read under the text version its document's work uses now.
void holdCitedTextDocuments(const CaseReferenceStore& store, const CaseReference& reference, HeldDocuments& held) {
    std::vector<const CaseReferenceAnchor*> anchors;
    for (const CaseReferenceAnchor* anchor : {&reference.from, &reference.to})
        if (anchor->coordinateKind.value == "text") anchors.push_back(anchor);
    std::set<std::string> fingerprints;
    for (const CaseReferenceAnchor* anchor : anchors) fingerprints.insert(anchor->fingerprint);
    for (const std::string& fingerprint : fingerprints) {
        std::shared_ptr<DocumentWorkLease> lease = DocumentWorkLease::open(fingerprint, store.root);
        held.leases.push_back(lease);
        std::optional<DocumentJob> job = DocumentJobStore(store.root / "Jobs", lease).job(fingerprint);
        for (const CaseReferenceAnchor* anchor : anchors) {
            if (anchor->fingerprint != fingerprint) continue;
            TextExtractionVersion now = TextCoordinateOwnership::resolve(fs::path("/") / anchor->sourceName,
                                                                        fingerprint, job, store.root, std::nullopt, lease);
            if (now != anchor->coordinateKind.version) throw RedactError(CaseReferenceStore::versionChangedMessage);
        }
    }
}

// The one change cycle of every changing operation. `apply` changes the journal copy; a save or
// removal that changes nothing writes nothing.
template <typename Apply>
CaseReferenceJournal changeJournal(const CaseReferenceStore& store, const UUID& project, int64_t expectedRevision,
                                   std::stop_token stop, bool unchangedIsFine, const CaseReference* saved,
                                   Apply&& apply) {
    checkStop(stop);
    fs::path file = store.fileURL(project);
    createOwnerOnlyDirectories(file.parent_path());
    file = store.fileURL(project);
    const fs::path lockPath = file.parent_path() / (project.lowercaseString() + ".lock");
    std::optional<FileLock> lock;
    try {
        lock = FileLock::tryAcquire(lockPath, LockMode::exclusive, true);
    } catch (const std::exception&) {
        throw RedactError(CaseReferenceStore::lockFailedMessage);
    }
    if (!lock) throw RedactError(CaseReferenceStore::busyMessage);

    const CaseReferenceJournal stored = store.journal(project, stop);
    if (expectedRevision > CaseReferenceStore::expectedRevisionLimit || expectedRevision != stored.revision)
        throw RedactError(CaseReferenceStore::conflictMessage);
    CaseReferenceJournal changed = stored;
    apply(changed);
    if (unchangedIsFine && changed == stored) return stored;
    changed.revision += 1;
    changed.validate();
    const std::string bytes = changed.encode();
    if (int64_t(bytes.size()) > CaseReferenceStore::fileLimit) throw RedactError(CaseReferenceStore::oversizeMessage);
    checkStop(stop);
    file = store.fileURL(project);
    HeldDocuments held;
    if (saved) holdCitedTextDocuments(store, *saved, held);
    LocalStateFiles::write(bytes, file);
    return changed;
}

}  // namespace

fs::path CaseReferenceStore::fileURL(const UUID& project) const {
    const fs::path requested = storeroot::standardized(root);
    storeroot::validate(requested);
    const fs::path folder = storeroot::resolvedLinks(requested) / "CaseReferences";
    const fs::path file = folder / (project.lowercaseString() + ".json");
    if (storeroot::resolvedLinks(folder) != folder || storeroot::resolvedLinks(file) != file)
        throw RedactError(linkMessage);
    return file;
}

CaseReferenceJournal CaseReferenceStore::journal(const UUID& project, std::stop_token stop) const {
    checkStop(stop);
    ProjectStore(root / "Projects").project(project);
    const fs::path file = fileURL(project);
    std::error_code ignored;
    if (!fs::exists(fs::symlink_status(file, ignored))) return CaseReferenceJournal::empty(project);
    const std::string bytes = PrivateFiles::read(file, fileLimit);
    CaseReferenceJournal journal;
    try {
        journal = CaseReferenceJournal::decode(bytes);
    } catch (const RedactError&) {
        throw;
    } catch (const std::exception&) {
        // The reader's own wording is not for users; the file is simply not a journal.
        throw RedactError(CaseReferenceJournal::invalidMessage);
    }
    if (journal.project != project.lowercaseString()) throw RedactError(otherCaseMessage);
    journal.validate();
    return journal;
}

CaseReferenceJournal CaseReferenceStore::save(const CaseReference& reference, const UUID& project,
                                              int64_t expectedRevision, std::stop_token stop) const {
    reference.validate();
    return changeJournal(*this, project, expectedRevision, stop, true, &reference, [&](CaseReferenceJournal& journal) {
        resolve(reference.from, project, stop);
        resolve(reference.to, project, stop);
        journal.recordSave(reference);
    });
}

CaseReferenceJournal CaseReferenceStore::remove(const std::string& id, const UUID& project, int64_t expectedRevision,
                                                std::stop_token stop) const {
    return changeJournal(*this, project, expectedRevision, stop, true, nullptr,
                         [&](CaseReferenceJournal& journal) { journal.recordRemoval(id); });
}

CaseReferenceJournal CaseReferenceStore::undo(const UUID& project, int64_t expectedRevision,
                                              std::stop_token stop) const {
    return changeJournal(*this, project, expectedRevision, stop, false, nullptr, [](CaseReferenceJournal& journal) {
        if (journal.cursor < 1) throw RedactError(nothingToUndoMessage);
        journal.cursor -= 1;
    });
}

CaseReferenceJournal CaseReferenceStore::redo(const UUID& project, int64_t expectedRevision,
                                              std::stop_token stop) const {
    return changeJournal(*this, project, expectedRevision, stop, false, nullptr, [](CaseReferenceJournal& journal) {
        if (journal.cursor >= int64_t(journal.edits.size())) throw RedactError(nothingToRedoMessage);
        journal.cursor += 1;
    });
}

}  // namespace velvane::core
