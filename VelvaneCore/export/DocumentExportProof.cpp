#include "VelvaneCore/export/DocumentExportProof.h"

#include <map>
#include <unordered_map>

#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/records/DocumentJob.h"
#include "VelvaneCore/page-assembly/CopiedPageResolver.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/FileDigest.h"

namespace velvane::core::DocumentExportProof {

namespace fs = std::filesystem;

namespace {

bool isPDFJob(const DocumentJob& job) { return !job.isText && job.key.sourceExtension() == "pdf"; }

bool hasPastedPages(const PDFPageArrangement& plan) {
    for (const auto& item : plan.pages)
        if (item.copied) return true;
    return false;
}

// The pending keys and bound tokens of one pasted page's name marks.
void countIdentities(const CopiedPDFPage& page, CopiedStatus& status) {
    std::map<std::string, const CopiedIdentityDecision*> decisions;
    if (page.identityDecisions)
        for (const auto& decision : *page.identityDecisions) decisions.emplace(decision.groupKey, &decision);
    std::set<std::string> pending;
    for (const auto& mask : page.masks) {
        if (!mask.enabled || mask.kind != "name" || !mask.replacement) continue;
        if (!mask.originalText || mask.originalText->empty()) {
            pending.insert("mask:" + mask.id);
            continue;
        }
        std::string key = mask.entityId ? "entity:" + *mask.entityId : "mask:" + mask.id;
        auto found = decisions.find(key);
        if (found != decisions.end() && found->second->state == "project" && found->second->token)
            status.tokens.insert(*found->second->token);
        else
            pending.insert(key);
    }
    status.pendingIdentities += int64_t(pending.size());
}

void requirePages(const std::set<int64_t>& pages, int64_t pageCount) {
    for (int64_t page : pages)
        if (page < 0 || page >= pageCount) throw RedactError("處理紀錄的頁碼無效。");
}

void requirePage(int64_t page, int64_t pageCount) {
    if (page < 0 || page >= pageCount) throw RedactError("處理紀錄的頁碼無效。");
}

int64_t countIn(const std::set<int64_t>& pages, const std::set<int64_t>& kept) {
    int64_t count = 0;
    for (int64_t page : pages) count += kept.count(page) ? 1 : 0;
    return count;
}

}  // namespace

json Proof::toJSON() const { return json{{"review", review}, {"revision", revision}, {"plan", plan.toJSON()}}; }

std::string Proof::canonicalJSON() const { return CanonicalJSON::write(toJSON()); }

std::string signature(const DocumentJob& job, const SavedDocumentReview& review, const PageArrangementStore& store) {
    if (!(review.key == job.key)) throw RedactError("輸出證明與文件設定不符。");
    std::string reviewSignature = ProjectStore::reversibleOutputRecord(review);
    if (!isPDFJob(job)) return reviewSignature;
    PageArrangementState state = store.load(job.key.fingerprint, job.pageCount);
    if (hasPastedPages(state.plan)) CopiedPageResolver(state.plan, PageTransferStore(store.root())).resolve();
    PageArrangementState original(PDFPageArrangement::identity(job.key.fingerprint, job.pageCount));
    if (state == original) return reviewSignature;
    Proof proof{reviewSignature, state.revision, state.plan};
    return arrangementPrefix + FileDigest::sha256Hex(proof.canonicalJSON());
}

void verify(const std::string& recorded, const DocumentJob& job, const SavedDocumentReview& review,
            const PageArrangementStore& store) {
    if (signature(job, review, store) != recorded) throw RedactError("頁面安排或人工決定已變更，請重新匯出最新副本。");
}

CopiedStatus countCopiedPages(const std::optional<PDFPageArrangement>& plan, const fs::path& root) {
    CopiedStatus status;
    if (!plan || !hasPastedPages(*plan)) return status;
    CopiedPageResolver resolver(*plan, PageTransferStore(root));
    std::unordered_map<std::string, PageTransferSnapshot> snapshots;
    for (const auto& item : plan->pages) {
        if (!item.copied) continue;
        const CopiedPDFPage& page = *item.copied;
        auto found = snapshots.find(page.snapshot);
        if (found == snapshots.end()) found = snapshots.emplace(page.snapshot, resolver.snapshot(page).snapshot).first;
        status.units += 1;
        status.candidateCount += int64_t(page.masks.size());
        if (page.removed) continue;
        status.retained += 1;
        status.analyzed += found->second.analyzed ? 1 : 0;
        status.reviewed += page.reviewed ? 1 : 0;
        for (const auto& issue : page.issues) status.pendingIssues += issue.resolution == "pending" ? 1 : 0;
        countIdentities(page, status);
    }
    resolver.resolve();
    return status;
}

bool needsIdentityConfirmation(const ReviewGroup& group, const SavedDocumentReview& saved) {
    const DocumentReview& review = saved.review;
    if (auto binding = review.binding(group.id); binding && binding->needsConfirmation) return true;
    if (review.identityState(group.id) != InheritedIdentityState::pending) return false;
    for (const Mask& mask : group.occurrences)
        if (mask.enabled && mask.replacement && !saved.removedPages.count(mask.page)) return true;
    return false;
}

AgentHandoffStatus copiedStatus(const DocumentJob& job, const SavedDocumentReview& review,
                                const PageArrangementStore& store) {
    if (!(review.key == job.key) || job.pageCount <= 0) throw RedactError("人工確認與文件設定不符。");
    requirePages(job.analyzedPages, job.pageCount);
    requirePages(review.reviewed, job.pageCount);
    requirePages(review.removedPages, job.pageCount);
    for (const auto& issue : review.issues) requirePage(issue.page, job.pageCount);
    for (const auto& mask : review.review.masks) requirePage(mask.page, job.pageCount);

    std::optional<PDFPageArrangement> plan;
    if (isPDFJob(job))
        plan = store.load(job.key.fingerprint, job.pageCount).plan;
    else if (!review.removedPages.empty())
        throw RedactError("只有 PDF 可以移除頁面。");
    CopiedStatus copied = countCopiedPages(plan, store.root());

    std::set<int64_t> kept;
    for (int64_t page = 0; page < job.pageCount; ++page)
        if (!review.removedPages.count(page)) kept.insert(page);
    int64_t blank = 0;
    if (plan)
        for (const auto& item : plan->pages) blank += item.sourcePage < 0 && !item.copied ? 1 : 0;
    int64_t confirm = 0;
    for (const auto& group : review.review.groups()) confirm += needsIdentityConfirmation(group, review) ? 1 : 0;
    int64_t pendingOriginal = 0;
    for (const auto& issue : review.issues)
        pendingOriginal += kept.count(issue.page) && issue.resolution == AnalysisIssue::Resolution::pending ? 1 : 0;

    AgentHandoffStatus status;
    status.units = plan ? int64_t(plan->pages.size()) : job.pageCount;
    status.retainedUnits = int64_t(kept.size()) + copied.retained + blank;
    status.reviewedUnits = countIn(review.reviewed, kept) + copied.reviewed;
    status.blankUnits = blank;
    status.analyzedUnits = countIn(job.analyzedPages, kept) + copied.analyzed;
    status.pendingIssues = pendingOriginal + copied.pendingIssues;
    status.pendingIdentities = confirm + copied.pendingIdentities;
    status.candidateCount = int64_t(review.review.masks.size()) + copied.candidateCount;
    status.copiedUnits = copied.units;
    status.retainedCopiedUnits = copied.retained;
    status.reviewedCopiedUnits = copied.reviewed;
    status.pendingCopiedIssues = copied.pendingIssues;
    status.pendingCopiedIdentities = copied.pendingIdentities;
    status.retainedOriginalPages = std::move(kept);
    status.copiedTokens = std::move(copied.tokens);
    return status;
}

}  // namespace velvane::core::DocumentExportProof
