#pragma once
// The case catalog Projects/projects.json: the only reader and writer of the file. Every change
// is one locked read-modify-write (update), written atomically and only when the bytes change.
// Lock order: the batch run lease of the queue folder beside it (never waits; only for a scope
// change), the new-document gate (shared, never waits), then Projects/.lock (exclusive, waits).
// A step run inside update must not call the store again: the catalog lock would wait for itself.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/CaseProject.h"
#include "VelvaneCore/records/ProjectBinding.h"
#include "VelvaneCore/records/ProjectDocument.h"
#include "VelvaneCore/jobs/DocumentInitialization.h"
#include "VelvaneCore/cases/FolderDiscovery.h"
#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/records/InitializationWrite.h"
#include "VelvaneCore/office/OfficeReviewImportResult.h"
#include "VelvaneCore/platform/SafeFiles.h"
#include "VelvaneCore/records/DocumentReview.h"

namespace velvane::core {

struct SavedDocumentReview;
struct ReviewGroup;

class ProjectStore {
public:
    static constexpr int64_t catalogLimit = 67'108'864;  // 64 MiB, both reading and writing

    struct Catalog {
        int64_t version = 1;
        std::vector<CaseProject> projects;

        nlohmann::json toJSON() const;
        static Catalog fromJSON(const nlohmann::json& value);  // throws JSONFieldError
        static Catalog decode(const std::string& bytes);        // throws JSONFieldError
        // Sorted keys, pretty; throws when over the 64 MiB limit.
        std::string encode() const;
    };

    // The case that holds a fingerprint and its contract signature; both absent for none.
    struct Ownership {
        std::optional<CaseProject> project;
        std::optional<std::string> contractSignature;
    };

    // Without a folder: Projects in the data folder. Touches nothing on disk.
    explicit ProjectStore(std::optional<std::filesystem::path> directory = std::nullopt);
    const std::filesystem::path& directory() const { return directory_; }

    // Runs the step on the locked catalog and writes it back when its encoding changed.
    template <typename Step>
    auto update(Step&& step) const -> std::invoke_result_t<Step, Catalog&> {
        using Result = std::invoke_result_t<Step, Catalog&>;
        Session session = begin();
        if constexpr (std::is_void_v<Result>) {
            std::forward<Step>(step)(session.catalog);
            finish(session);
        } else {
            Result result = std::forward<Step>(step)(session.catalog);
            finish(session);
            return result;
        }
    }

    // Every case, newest first (equal times keep catalog order).
    std::vector<CaseProject> projects() const;
    // Throws "找不到案件專案。".
    CaseProject project(const UUID& id) const;
    // The newest case holding a document with exactly that fingerprint.
    std::optional<CaseProject> project(const std::string& containingFingerprint) const;
    // Read-only lookup under the gate alone; never locks, creates or writes anything.
    Ownership projectOwning(const std::string& fingerprint) const;

    // What page transfer asks of the catalog for one document (read-only, gate only).
    struct TransferContext {
        std::optional<std::string> projectId;  // lower-case UUID text
        std::optional<std::string> signature;  // the case's contract signature
        std::map<UUID, std::string> roles;     // review group -> role of its case person ("" for none)
        bool operator==(const TransferContext&) const = default;
    };
    // The owning case of a pasted page's target document and its signature.
    Ownership copiedIdentityContext(const std::string& fingerprint) const;
    // The document's case, its signature and the roles of the persons its review is bound to;
    // refuses when the review and the case no longer agree.
    TransferContext transferContext(const std::string& fingerprint, const SavedDocumentReview* saved) const;
    CaseProject appendNewCase(const std::string& name, bool readableAliases, bool retainNameEnding) const;

    // A new case from a typed name (trimmed, 1 to 120 characters); without a retain-name-ending
    // flag the shared settings decide.
    CaseProject create(const std::string& name, bool readableAliases,
                       std::optional<bool> retainNameEnding = std::nullopt) const;
    // Enters files (file URL texts) into a case, one content in one case, exported copies refused;
    // the (standardised URL, fingerprint) pairs entered, in input order.
    std::vector<std::pair<std::string, std::string>> addDocuments(const std::vector<std::string>& urls,
                                                                  const UUID& caseID) const;
    // The membership step of addDocuments, run inside an update.
    static void addMembers(Catalog& catalog, const UUID& caseID,
                           const std::vector<std::pair<std::string, std::string>>& documents);
    // Enters an Office original and its working PDF into the case that owns the original, else
    // the preferred case; the id of the case holding the pair, or none.
    std::optional<UUID> linkOfficeWorkingCopy(const std::string& sourceURL, const OfficeReviewImportResult& copy,
                                              const std::optional<UUID>& preferredProject) const;
    // The catalog write of a new-document commit (run under its exclusive gate): the new documents
    // (job and review, in order) join the case as the caller read it, each person bound exactly to
    // a case person; with no case the catalog stays. Reads only; the commit writes the result.
    InitializationWrite registerNewDocuments(const std::vector<std::pair<DocumentJob, DocumentReview>>& documents,
                                             const std::optional<CaseProject>& project) const;
    // Scans a folder (limit 1 to 10,000; the catalog and data folders never imported) and settles
    // each ready file against the catalog of that moment; the report, also kept in the case.
    // A cancelled or failed import changes nothing.
    FolderImportReport importFolder(const std::filesystem::path& folder, const UUID& caseID, int64_t limit,
                                    const FolderDiscovery::Progress& progress = nullptr,
                                    std::stop_token stop = {}) const;
    // Chooses a case's processing-and-sharing scope (an empty set included) when the case still
    // has the scope signature the caller saw. Holds the batch run lease of the queue folder beside
    // the catalog folder for the whole edit, so a scope never changes under a running queue.
    static constexpr const char* scopeChangedMessage = "案件文件或範圍已變更，請重新開啟清單後選擇。";
    void setWorkingSelection(const UUID& caseID, const std::set<std::string>& documents,
                             const std::string& expectedScopeSignature) const;
    // The scope step of setWorkingSelection, run inside an update.
    static void selectScope(Catalog& catalog, const UUID& caseID, const std::set<std::string>& documents,
                            const std::string& expectedScopeSignature);
    // A person typed by the user from a document's text (kept exactly as typed), when the case
    // still holds the document and has the contract signature the caller saw. Returns the person
    // and the case's new contract signature.
    struct AddedPerson {
        ProjectIdentity person;
        std::string signature;
    };
    AddedPerson addPerson(const std::string& fingerprint, const UUID& caseID, const std::string& expectedSignature,
                          const std::string& text, std::stop_token stop = {}) const;
    // Binds a name group of a case document to a case person (a new one when none is given).
    void assignIdentity(const UUID& caseID, const std::string& fingerprint, const ReviewGroup& group,
                        const std::optional<std::string>& expectedSignature,
                        const std::optional<UUID>& personID) const;
    // Sets (or with "" clears) a person's litigation role; with a context, only when the group is
    // still bound to the person and the role is still the one the user saw.
    struct RoleContext {
        std::string fingerprint;
        UUID group;
        std::string expectedRole;
    };
    void setIdentityRole(const UUID& caseID, const UUID& personID, const std::string& role,
                         const std::optional<RoleContext>& context = std::nullopt) const;
    // The case person behind a hand-drawn box of that text (one person per text, no kind).
    ProjectBinding manualBoxBinding(const UUID& caseID, const std::string& text) const;
    // The case person without a kind for a value: (token, canonical).
    std::pair<std::string, std::string> kindlessPerson(const UUID& caseID, const std::string& text) const;

    // At a restart: the document loses its output link and person assignments in every case.
    // Without a catalog file nothing is touched or created.
    void resetDocument(const std::string& fingerprint) const;
    // Names the exported copy in the case's document (output file URL, its hash, the review
    // signature it was made from) and answers the document as it was before. Throws
    // "文件不屬於專案。" when the case holds no such document.
    ProjectDocument recordOutput(const UUID& caseID, const std::string& fingerprint, const std::string& output,
                                 const std::string& outputHash, const std::string& signature) const;
    // Puts a document's output record back as recordOutput found it.
    void restoreOutput(const UUID& caseID, const ProjectDocument& previous) const;

    // Brings one document's saved review in line with its case (persons, bindings, assignments)
    // and re-keys its mask history. Runs only inside update, on the catalog's cases.
    static SavedDocumentReview syncMaskHistory(std::vector<CaseProject>& cases, const SavedDocumentReview& saved);
    // Before an output of a case document leaves: the case's persons, synchronised once more (the
    // sync's changes to the case are kept), must give the same reversible-output record, and no
    // binding may still need confirmation. Passes at once without a case.
    static constexpr const char* casePersonsChangedMessage = "案件人物已變更，請重新確認後匯出。";
    void verifyReviewForExport(const SavedDocumentReview& saved) const;
    // The digest of everything a reversible output of the saved review depends on.
    static std::string reversibleOutputRecord(const SavedDocumentReview& saved);

private:
    struct Session {
        InitializationAccess gate;
        files::FileDescriptor lock;  // flock held; closing releases it
        std::optional<std::string> storedBytes;
        Catalog catalog;
        ~Session();
        Session() = default;
        Session(Session&&) noexcept = default;
    };

    Session begin() const;
    void finish(Session& session) const;
    std::filesystem::path catalogPath() const;

    std::filesystem::path directory_;
};

}  // namespace velvane::core
