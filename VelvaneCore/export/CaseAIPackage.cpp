#include "VelvaneCore/export/CaseAIPackage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/export/DocumentExportProof.h"
#include "VelvaneCore/export/DocumentExporter.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/page-assembly/PageArrangementStore.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/platform/SafeFiles.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested()) throw OperationCancelled();
}

fs::path resolved(const fs::path& folder) {
    std::error_code error;
    fs::path path = fs::weakly_canonical(fs::absolute(folder), error);
    return error ? folder.lexically_normal() : path;
}

std::string notConfirmedMessage(size_t position) {
    return "第 " + std::to_string(position) + " 份文件尚未匯出最新確認版本，請先完成檢查與另存。";
}

const char* kindLabel(const std::optional<PIIKind>& kind) {
    if (!kind) return "內容";
    switch (*kind) {
        case PIIKind::name: return nullptr;
        case PIIKind::organization: return "組織／機構";
        case PIIKind::nationalID: return "身分證／居留證號";
        case PIIKind::address: return "地址";
        case PIIKind::phone: return "電話";
        case PIIKind::email: return "電子郵件";
        case PIIKind::birthDate: return "出生日期";
        case PIIKind::account: return "帳戶／卡號";
        case PIIKind::passport: return "護照號碼";
        case PIIKind::businessID: return "統一編號";
        case PIIKind::licensePlate: return "車牌";
        case PIIKind::location: return "地名";
    }
    return "內容";
}

// Every document lease of a run, released in reverse order of taking on every exit.
class LeaseTable {
public:
    LeaseTable() = default;
    LeaseTable(const LeaseTable&) = delete;
    LeaseTable& operator=(const LeaseTable&) = delete;
    ~LeaseTable() {
        for (auto lease = taken_.rbegin(); lease != taken_.rend(); ++lease) (*lease)->close();
    }
    void take(const fs::path& root, const std::string& fingerprint) {
        taken_.push_back(DocumentWorkLease::open(fingerprint, root));
        byKey_[key(root, fingerprint)] = taken_.back();
    }
    const std::shared_ptr<DocumentWorkLease>& at(const fs::path& root, const std::string& fingerprint) const {
        return byKey_.at(key(root, fingerprint));
    }

private:
    static std::string key(const fs::path& root, const std::string& fingerprint) {
        return root.string() + "|" + fingerprint;
    }
    std::vector<std::shared_ptr<DocumentWorkLease>> taken_;
    std::map<std::string, std::shared_ptr<DocumentWorkLease>> byKey_;
};

// The staging folder, removed with everything in it unless it was moved away.
struct StagingFolder {
    fs::path path;
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    explicit StagingFolder(const fs::path& destination)
        : path(destination / (std::string(CaseAIPackage::stagingPrefix) + UUID::random().uuidString())) {
        if (::mkdir(path.c_str(), 0700) != 0) throw std::system_error(errno, std::generic_category(), path.string());
        ::chmod(path.c_str(), 0700);
    }
    ~StagingFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

struct CopyEntry {
    std::string name;
    fs::path output;
    std::string outputHash;
};

struct Verification {
    DocumentJob job;
    SavedDocumentReview review;
    std::string signature;
    AnalysisProgressStore progress;  // bound to the document's lease
};

// Opens the copy's source without following a link and takes only a regular file.
files::FileDescriptor openRegularNoFollow(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP) throw RedactError(CaseAIPackage::linkedCopyMessage);
        throw std::system_error(errno, std::generic_category(), path.string());
    }
    files::FileDescriptor source(fd);
    struct stat st{};
    if (::fstat(source.get(), &st) != 0 || !S_ISREG(st.st_mode)) throw RedactError(CaseAIPackage::linkedCopyMessage);
    return source;
}

void copyIntoStaging(const CopyEntry& entry, const fs::path& staging) {
    files::FileDescriptor source = openRegularNoFollow(entry.output);
    fs::path target = staging / entry.name;
    files::FileDescriptor copy = files::openNoFollow(target, files::OpenMode::createExclusive, 0600);
    std::string buffer(1 << 20, '\0');
    for (;;) {
        ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category(), entry.output.string());
        if (n == 0) break;
        files::writeAll(copy.get(), std::string_view(buffer.data(), size_t(n)));
    }
    files::syncFile(copy.get());
    copy.reset();
    struct stat st{};
    if (::lstat(target.c_str(), &st) != 0) throw std::system_error(errno, std::generic_category(), target.string());
    if (!S_ISREG(st.st_mode)) throw RedactError(CaseAIPackage::linkedCopyMessage);
    if (::chmod(target.c_str(), 0600) != 0) throw std::system_error(errno, std::generic_category(), target.string());
    if (FileDigest::sha256(target) != entry.outputHash) throw RedactError(CaseAIPackage::copyChangedMessage);
}

std::string digestOrEmpty(const fs::path& path) {
    try {
        return FileDigest::sha256(path);
    } catch (const std::system_error&) {
        return "";
    }
}

// The tokens a document carries into the package: those of its copied pages, and the case token
// of every bound group with an enabled mask on a kept page.
void collectTokens(const SavedDocumentReview& saved, const AgentHandoffStatus& status, std::set<std::string>& tokens) {
    tokens.insert(status.copiedTokens.begin(), status.copiedTokens.end());
    for (const ReviewGroup& group : saved.review.groups()) {
        std::optional<ProjectBinding> binding = saved.review.binding(group.id);
        if (!binding) continue;
        bool kept = std::any_of(group.occurrences.begin(), group.occurrences.end(), [&](const Mask& mask) {
            return mask.enabled && status.retainedOriginalPages.contains(mask.page);
        });
        if (kept) tokens.insert(binding->token);
    }
}

struct Run {
    Run(const UUID& project, const DocumentJobStore& jobs, const AnalysisProgressStore& progress,
        const PageArrangementStore& arrangements, std::stop_token stop)
        : project(project), jobs(jobs), progress(progress), arrangements(arrangements), stop(std::move(stop)) {}

    const UUID& project;
    const DocumentJobStore& jobs;
    const AnalysisProgressStore& progress;
    const PageArrangementStore& arrangements;
    std::stop_token stop;

    fs::path jobRoot = resolved(jobs.leaseRoot());
    fs::path progressRoot = resolved(progress.leaseRoot());
    LeaseTable leases;
    std::vector<CopyEntry> copies;
    std::vector<Verification> verifications;
    std::set<std::string> tokens;

    void takeLeases(const std::vector<ProjectDocument>& chosen) {
        std::vector<fs::path> roots = {jobRoot, progressRoot, arrangements.root()};
        std::sort(roots.begin(), roots.end(), [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
        roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
        std::set<std::string> fingerprints;
        for (const ProjectDocument& document : chosen) fingerprints.insert(document.fingerprint);
        for (const fs::path& root : roots)
            for (const std::string& fingerprint : fingerprints) {
                checkStop(stop);
                leases.take(root, fingerprint);
            }
    }

    void check(const ProjectDocument& document, size_t position) {
        checkStop(stop);
        DocumentJobStore documentJobs = jobs.withLease(leases.at(jobRoot, document.fingerprint));
        AnalysisProgressStore documentProgress = progress.withLease(leases.at(progressRoot, document.fingerprint));
        std::optional<fs::path> source = fileurl::decode(document.source);
        if (!source) throw RedactError("找不到此內容的處理進度，請先 analyze。");
        // Changed content would be looked up under another fingerprint than the lease's.
        if (digestOrEmpty(*source) != document.fingerprint)
            throw RedactError(DocumentExporter::sourceChangedMessage);
        DocumentJob job = documentJobs.requireJob(*source);
        DocumentExporter::requireUnchangedSource(job.key, DocumentExporter::sourceChangedMessage);

        const std::string refused = notConfirmedMessage(position);
        if (job.key.fingerprint != document.fingerprint) throw RedactError(refused);
        std::optional<SavedDocumentReview> saved = documentProgress.loadSavedReview(job);
        if (!saved || !document.output || !document.outputHash) throw RedactError(refused);
        if (!saved->review.projectID || *saved->review.projectID != project) throw RedactError(refused);
        for (const ReviewGroup& group : saved->review.groups())
            if (auto binding = saved->review.binding(group.id); binding && binding->needsConfirmation)
                throw RedactError(refused);
        if (!document.reviewSignature ||
            DocumentExportProof::signature(job, *saved, arrangements) != *document.reviewSignature)
            throw RedactError(refused);

        AgentHandoffStatus status = DocumentExportProof::copiedStatus(job, *saved, arrangements);
        status.validate();
        collectTokens(*saved, status, tokens);

        std::optional<fs::path> output = fileurl::decode(*document.output);
        if (!output || digestOrEmpty(*output) != *document.outputHash)
            throw RedactError(CaseAIPackage::outputEditedMessage);
        copies.push_back({CaseAIPackage::packagedName(position, output->extension().string()), *output,
                          *document.outputHash});
        verifications.push_back({std::move(job), std::move(*saved), *document.reviewSignature, documentProgress});
    }

    void verifyAgain() {
        for (const Verification& entry : verifications) {
            checkStop(stop);
            DocumentExporter::requireUnchangedSource(entry.job.key, DocumentExporter::sourceChangedMessage);
            entry.progress.checkReviewRevisionUnderLock(entry.review);
            if (DocumentExportProof::signature(entry.job, entry.review, arrangements) != entry.signature)
                throw RedactError(DocumentExporter::decisionsChangedMessage);
            DocumentExportProof::copiedStatus(entry.job, entry.review, arrangements).validate();
        }
    }
};

}  // namespace

std::string CaseAIPackage::packagedName(size_t position, const std::string& extension) {
    char number[24];
    std::snprintf(number, sizeof number, "%03zu", position);
    std::string dotted = extension.empty() || extension.front() == '.' ? extension : "." + extension;
    return "文件" + std::string(number) + dotted;
}

std::string CaseAIPackage::codeSheet(const CaseProject& project, size_t chosen, const std::set<std::string>& tokens) {
    std::string text = "AI 文件處理說明（不含真實姓名或原始個資對照）\n本次包含案件選定的 " + std::to_string(chosen) +
                       " 份文件，另有 " + std::to_string(project.documents.size() - chosen) +
                       " 份未納入；本資料夾不代表完整案卷。\n請使用本資料夾的去識別化文件。PDF／圖片為不可回填的遮蔽；文字文件使用下列可讀或舊版代號。\n下列索引只用於對齊匿名人物。撰寫書狀時，請使用右側代號，逐字保留圓圈、括號、大小寫與數字，不得自行改寫。\n不要推測真實身分；無法對應的內容請標示待確認。不要把王○頭2改成王○頭，或將○改成O。短碼保留部分真名線索；同案才可共用對照。\n法律論證、事實與引用資料仍需由律師核對。\n\n";
    bool first = true;
    for (const ProjectIdentity& person : project.identities) {
        if (!tokens.contains(person.token)) continue;
        const char* label = kindLabel(person.kind);
        if (!first) text += "\n";
        text += (label ? std::string(label) : person.readableLabel()) + " → " + person.token;
        first = false;
    }
    return text;
}

fs::path CaseAIPackage::exportAIPackage(const ProjectStore& projects, const UUID& project, const fs::path& destination,
                                        const DocumentJobStore& jobs, const AnalysisProgressStore& progress,
                                        const PageArrangementStore& arrangements, std::stop_token stop,
                                        const BeforePublication& beforePublication) {
    checkStop(stop);
    CaseProject packed = projects.project(project);
    std::vector<ProjectDocument> chosen = packed.requireWorkingDocuments();
    if (chosen.empty()) throw RedactError(emptySelectionMessage);
    const std::string signature = packed.workspaceSignature();
    std::error_code error;
    if (!fs::is_directory(destination, error)) throw RedactError(missingDestinationMessage);

    Run run(project, jobs, progress, arrangements, stop);
    run.takeLeases(chosen);
    for (size_t index = 0; index < chosen.size(); ++index) run.check(chosen[index], index + 1);

    StagingFolder staging(destination);
    for (const CopyEntry& entry : run.copies) {
        checkStop(stop);
        copyIntoStaging(entry, staging.path);
    }
    PrivateFiles::writeNew(codeSheet(packed, chosen.size(), run.tokens), staging.path / codeSheetName);
    run.verifyAgain();

    fs::path published = destination / (std::string(folderPrefix) + UUID::random().uuidString().substr(0, 8));
    if (beforePublication) beforePublication(published);
    bool moved = false;
    try {
        projects.update([&](ProjectStore::Catalog& catalog) {
            auto current = std::find_if(catalog.projects.begin(), catalog.projects.end(),
                                        [&](const CaseProject& candidate) { return candidate.id == project; });
            if (current == catalog.projects.end() || current->workspaceSignature() != signature)
                throw RedactError(caseChangedMessage);
            checkStop(stop);
            // A folder at the final name, even an empty one, is never replaced.
            if (!files::renameNoReplace(staging.path, published))
                throw std::system_error(std::make_error_code(std::errc::file_exists), published.string());
            moved = true;
        });
    } catch (...) {
        if (moved) {
            std::error_code ignored;
            fs::remove_all(published, ignored);
        }
        throw;
    }
    return published;
}

}  // namespace velvane::core
