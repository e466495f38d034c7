#include "VelvaneCore/intake/InheritedDocumentWork.h"

#include <set>

#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace {

void checkCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) throw OperationCancelled();
}

bool isPDFLocation(const std::string& sourceURL) {
    if (!sourceURL.starts_with("file://")) return false;
    std::optional<std::filesystem::path> path = fileurl::decode(sourceURL);
    return path && unicode::lowercased(path->extension().string()) == ".pdf";
}

// A job namespace: eight upper-case hexadecimal digits of a fresh UUID.
std::string newNamespace() {
    std::string text = UUID::random().uuidString();
    std::string digits;
    for (char c : text) {
        if (c != '-') digits += c;
    }
    return digits.substr(0, 8);
}

AnalysisIssue notRecognizedNotice(int64_t page) {
    AnalysisIssue notice;
    notice.kind = AnalysisIssue::Kind::processingFailure;
    notice.id = UUID::random();
    notice.page = page;
    notice.bounds = {0, 0, 1, 1};
    notice.text = "此頁尚未辨識";
    notice.reason = "沿用來源頁面，尚未完成辨識；請補處理此頁。";
    notice.resolution = AnalysisIssue::Resolution::pending;
    return notice;
}

std::vector<AnalysisIssue> convertIssues(const PageTransferSnapshot& snapshot, int64_t page, std::set<UUID>& seen) {
    const RedactError refused("新工作需先重映提醒識別，且不能重複。");
    std::vector<AnalysisIssue> issues;
    for (const PageTransferSnapshot::Issue& issue : snapshot.issues) {
        std::optional<UUID> id = UUID::parse(issue.id);
        if (!id || !seen.insert(*id).second) throw refused;
        std::optional<AnalysisIssue::Resolution> resolution = AnalysisIssue::resolutionFromRawValue(issue.resolution);
        if (!resolution) throw refused;
        AnalysisIssue converted;
        if (issue.kind) converted.kind = AnalysisIssue::kindFromRawValue(*issue.kind);
        converted.id = *id;
        converted.page = page;
        converted.bounds = issue.bounds.rect();
        converted.text = issue.text;
        converted.reason = issue.reason;
        converted.resolution = *resolution;
        issues.push_back(std::move(converted));
    }
    return issues;
}

}  // namespace

TextRegion InheritedDocumentWork::region(const PageTransferTextLine& line, int64_t index, int64_t page) {
    TextRegion region;
    region.id = "assembled-" + std::to_string(page) + "-" + std::to_string(index);
    region.page = page;
    region.text = line.text;
    region.bounds = line.bounds.rect();
    region.confidence = static_cast<float>(line.confidence.value_or(0));
    for (const PageTransferTextLine::Glyph& glyph : line.glyphs)
        region.glyphs.push_back(TextGlyph{TextRange{glyph.start, glyph.length}, glyph.bounds.rect()});
    region.estimated = line.estimated;
    region.fieldLabel = line.fieldLabel;
    return region;
}

InheritedDocumentWork::Prepared InheritedDocumentWork::prepare(
    const AnalysisCheckpointKey& key, const std::vector<PageTransferSnapshot>& pages, const AppSettings& settings,
    const InitialDocumentAssembly& assembly, const std::optional<CaseProject>& project,
    const std::optional<DocumentReview>& sourceReview, std::stop_token stop) {
    checkCancelled(stop);
    settings.validate();
    const RedactError mismatch("新原文工作的文件或案件識別不符。");
    if (!isPDFLocation(key.source)) throw mismatch;
    if (pages.empty() || static_cast<int64_t>(pages.size()) > maximumPages) throw mismatch;
    std::optional<std::string> caseID;
    if (project) caseID = project->id.lowercaseString();
    for (const PageTransferSnapshot& snapshot : pages) {
        if (snapshot.sourceFingerprint != key.fingerprint || snapshot.projectId != caseID) throw mismatch;
    }
    const int64_t pageCount = static_cast<int64_t>(pages.size());
    assembly.validate(key.fingerprint, pageCount);

    bool retainNameEnding = true;
    if (sourceReview && sourceReview->retainNameEnding) retainNameEnding = *sourceReview->retainNameEnding;
    else if (settings.retainNameEnding) retainNameEnding = *settings.retainNameEnding;
    std::set<std::string> allowed = sourceReview ? sourceReview->allowedOrganizations : std::set<std::string>{};
    std::optional<bool> reversible = sourceReview ? sourceReview->reversibleOutput : std::nullopt;
    DocumentReview review =
        DocumentReview::newWork(pages, project ? &*project : nullptr, retainNameEnding, allowed, reversible, stop);

    PDFAnalysisProgress progress(key, 0);
    std::set<int64_t> analyzed, reviewed, removed;
    std::set<UUID> seen;
    std::vector<AnalysisIssue> allIssues;
    for (const PageTransferSnapshot& snapshot : pages) {
        checkCancelled(stop);
        const int64_t page = snapshot.sourcePage;
        if (snapshot.analyzed) analyzed.insert(page);
        if (snapshot.reviewed) reviewed.insert(page);
        if (snapshot.removed) removed.insert(page);

        std::vector<AnalysisIssue> issues = convertIssues(snapshot, page, seen);
        if (!snapshot.analyzed) {
            bool asksForProcessing = false;
            for (const AnalysisIssue& issue : issues) {
                bool failureOrUnset = !issue.kind || *issue.kind == AnalysisIssue::Kind::processingFailure;
                if (issue.resolution == AnalysisIssue::Resolution::pending && failureOrUnset) asksForProcessing = true;
            }
            if (!asksForProcessing) issues.push_back(notRecognizedNotice(page));
        }

        std::vector<TextRegion> regions;
        if (snapshot.textLines) {
            for (size_t i = 0; i < snapshot.textLines->size(); ++i)
                regions.push_back(region((*snapshot.textLines)[i], static_cast<int64_t>(i), page));
        }
        std::vector<Mask> masks;
        for (const Mask& mask : review.masks) {
            if (mask.page == page) masks.push_back(mask);
        }
        progress.beginPage(std::move(regions), {}, std::move(masks), std::nullopt, issues);
        progress.finishPage();
        if (!snapshot.textLines) progress.markRegionsUnavailable(page);
        allIssues.insert(allIssues.end(), issues.begin(), issues.end());
    }

    DocumentJob job(key, settings, pageCount, analyzed, false, newNamespace(), assembly);
    SavedDocumentReview saved(key, std::move(review), std::move(allIssues), reviewed, removed, std::nullopt);
    checkCancelled(stop);
    return Prepared{std::move(job), std::move(saved), std::move(progress)};
}

}  // namespace velvane::core
