#pragma once
// The case catalog Projects/projects.json: the only reader and writer of the file. Every change
// is one locked read-modify-write (update), written atomically and only when the bytes change.
// Lock order: the new-document gate (shared, never waits), then Projects/.lock (exclusive, waits).
// A step run inside update must not call the store again: the catalog lock would wait for itself.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/cases/CaseProject.h"
#include "VelvaneCore/cases/ProjectDocument.h"
#include "VelvaneCore/intake/DocumentInitialization.h"
#include "VelvaneCore/platform/SafeFiles.h"

namespace velvane::core {

struct SavedDocumentReview;

class ProjectStore {
public:
    static constexpr int64_t catalogLimit = 67'108'864;  // 64 MiB, both reading and writing

    struct Catalog {
        int64_t version = 1;
        std::vector<CaseProject> projects;

        nlohmann::json toJSON() const;
        static Catalog fromJSON(const nlohmann::json& value);  // throws JSONFieldError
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
