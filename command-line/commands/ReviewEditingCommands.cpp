// The commands that change a document's saved review: remove-page, mask, mark, set-mask, resolve,
// confirm and output-mode. Each loads the review, changes it in memory and writes it back with one
// save that refuses when another window or process saved meanwhile.
#include <algorithm>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/analysis-state/AnalysisReviewGate.h"
#include "VelvaneCore/detection/SpanMask.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/page-assembly/PageArrangementStore.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/review/MaskLocationKey.h"
#include "VelvaneCore/text-documents/TextDocument.h"
#include "command-line/dispatcher/CommandTable.h"
#include "command-line/dispatcher/Replies.h"
#include "command-line/encoders/ReviewEncoders.h"

namespace velvane::cli {

using core::RedactError;

namespace {

// The working copy of the reviewed-document context.
struct Working {
    const core::DocumentJob& job;
    const core::SavedDocumentReview& loaded;
    core::DocumentReview review;
    std::vector<core::AnalysisIssue> issues;
    std::set<int64_t> reviewed;
    std::set<int64_t> removedPages;
    std::optional<core::MaskHistoryEntry> pageRemoval;

    explicit Working(const CommandContext& context)
        : job(*context.job),
          loaded(*context.review),
          review(loaded.review),
          issues(loaded.issues),
          reviewed(loaded.reviewed),
          removedPages(loaded.removedPages) {}

    // The pages leave the reviewed set and their issues are pending again.
    void reopenPages(const std::set<int64_t>& pages) {
        for (int64_t page : pages) reviewed.erase(page);
        for (auto& issue : issues)
            if (pages.contains(issue.page)) issue.resolution = core::AnalysisIssue::Resolution::pending;
    }

    // One conflict-checked save; the reply is the status object of what was saved.
    void saveAndReply() {
        std::optional<core::MaskEditHistory> history = loaded.maskHistory;
        if (pageRemoval) {
            std::vector<core::MaskHistoryEntry> undo = history ? history->content.undo : std::vector<core::MaskHistoryEntry>{};
            std::vector<core::MaskHistoryEntry> redo;
            core::MaskEditHistory::record(*pageRemoval, undo, redo);
            history = core::MaskEditHistory::capture(job.key, review, removedPages, std::move(undo), {});
        }
        core::SavedDocumentReview next(job.key, review, issues, reviewed, removedPages, history);
        core::SavedDocumentReview saved = core::AnalysisProgressStore().saveReview(next);
        printJSON(reviewStatusJSON(job, saved));
    }
};

bool isPDF(const core::DocumentJob& job) {
    return !job.isText && core::unicode::lowercased(job.key.sourceExtension()) == "pdf";
}

bool onOff(const CommandInvocation& invocation) {
    const std::string& value = requiredOption("--enabled", invocation.options);
    if (value == "on") return true;
    if (value == "off") return false;
    throw RedactError("enabled 使用 on 或 off。");
}

void removePage(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    rejectUnsupportedOptions({"--page", "--enabled"}, invocation);
    Working work(context);
    if (!isPDF(work.job)) throw RedactError("只有 PDF 可以移除頁面。");
    int64_t page = requiredPageIndex(invocation.options, work.job);
    bool remove = onOff(invocation);
    bool removed = work.removedPages.contains(page);
    if (remove && !removed) {
        std::set<int64_t> next = work.removedPages;
        next.insert(page);
        auto state = core::PageArrangementStore(core::AppPaths::resolvedDataRoot())
                         .load(work.job.key.fingerprint, work.job.pageCount);
        core::AnalysisReviewGate::validatePageRecord(work.issues, work.job.analyzedPages, work.reviewed,
                                                     work.job.pageCount, next, state.plan);
        work.removedPages = std::move(next);
    } else if (!remove && removed) {
        work.removedPages.erase(page);
    }
    if (remove != removed)
        work.pageRemoval = core::MaskHistoryEntry::forPageRemoval({page, removed, remove});
    work.saveAndReply();
}

// Exactly four numbers (a piece that is not a number is refused, not dropped), forming a box on
// the page larger than 0.002 each way.
core::Rect rectangleFrom(const std::string& value) {
    std::vector<std::string> pieces = splitList(value, ',', false);
    std::vector<double> numbers = decimalList(pieces);
    if (pieces.size() != 4 || numbers.size() != 4) throw RedactError("rect 必須為四個數字。");
    core::Rect rect{numbers[0], numbers[1], numbers[2], numbers[3]};
    if (!core::geometry::isValidRect(rect) || rect.width <= 0.002 || rect.height <= 0.002)
        throw RedactError("無效的遮蔽座標。");
    return rect;
}

void mask(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    rejectUnsupportedOptions({"--page", "--rect"}, invocation);
    Working work(context);
    if (work.job.isText) throw RedactError("文字文件請使用 mark 精確補標。");
    const std::string& rectText = requiredOption("--rect", invocation.options);
    if (decimalList(splitList(rectText, ',', false)).size() != 4) throw RedactError("rect 必須為四個數字。");
    int64_t page = requiredPageIndex(invocation.options, work.job);
    core::Mask added;
    added.id = core::UUID::random();
    added.page = page;
    added.bounds = rectangleFrom(rectText);
    added.reason = "手動補框";
    added.enabled = true;
    added.padding = 5.0;
    work.review.add(added);
    work.reopenPages({page});
    work.saveAndReply();
}

// Every exact, non-overlapping occurrence of the text in one region, as UTF-16 ranges.
std::vector<core::TextRange> occurrences(const std::string& text, const std::string& needle) {
    std::vector<core::TextRange> ranges;
    int64_t needleLength = core::unicode::utf16Length(needle);
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ranges.push_back({core::unicode::utf16OffsetOfByte(text, at), needleLength});
    return ranges;
}

// The recognised regions of a PDF or image, or the units of a text document as regions.
std::vector<core::TextRegion> searchableRegions(const core::DocumentJob& job, const std::filesystem::path& file) {
    if (job.isText) {
        core::TextDocument document =
            core::TextDocuments::loadMatching(core::PrivateFiles::read(file, core::TextDocuments::sourceByteLimit), job);
        return core::TextDocuments::regions(document);
    }
    auto progress = core::AnalysisProgressStore().loadAnalysisProgress(job.key);
    if (!progress) throw RedactError("找不到辨識文字。");
    return progress->regions();
}

void mark(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    rejectUnsupportedOptions({"--page", "--all", "--text", "--kind"}, invocation);
    Working work(context);
    bool all = hasFlag("--all", invocation.flags);
    bool onePage = invocation.options.contains("--page");
    if (all == onePage) throw RedactError("請指定有效類別與 --page 或 --all。");
    auto kind = core::piikind::fromRawValue(requiredOption("--kind", invocation.options));
    if (!kind) throw RedactError("請指定有效類別與 --page 或 --all。");
    const std::string& needle = requiredOption("--text", invocation.options);
    if (needle.empty()) throw RedactError("補標文字不能空白。");
    std::vector<core::TextRegion> regions = searchableRegions(work.job, *context.file);
    std::optional<int64_t> page;
    if (onePage) page = requiredPageIndex(invocation.options, work.job);

    std::set<int64_t> touched;
    for (const auto& region : regions) {
        if (page && region.page != *page) continue;
        for (const auto& range : occurrences(region.text, needle)) {
            core::Mask candidate = core::SpanMask::masks(region, range, *kind, "人工補標");
            core::MaskLocationKey key(candidate);
            bool present = std::any_of(work.review.masks.begin(), work.review.masks.end(),
                                       [&](const core::Mask& m) { return core::MaskLocationKey(m) == key; });
            if (present) continue;
            work.review.add(candidate);
            touched.insert(candidate.page);
        }
    }
    if (touched.empty()) throw RedactError("沒有尚未標記的精確相符文字。");
    work.reopenPages(touched);
    work.saveAndReply();
}

void setMask(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    rejectUnsupportedOptions({"--id", "--enabled"}, invocation);
    Working work(context);
    auto id = core::UUID::parse(requiredOption("--id", invocation.options));
    bool known = id && std::any_of(work.review.masks.begin(), work.review.masks.end(),
                                   [&](const core::Mask& m) { return m.id == *id; });
    if (!known) throw RedactError("找不到遮蔽項目。");
    bool enabled = onOff(invocation);
    work.reopenPages(work.review.setMaskEnabled(*id, enabled));
    work.saveAndReply();
}

bool intersects(const core::Rect& a, const core::Rect& b) {
    core::Rect overlap = core::geometry::intersection(core::geometry::standardized(a), core::geometry::standardized(b));
    return overlap.width > 0 && overlap.height > 0;
}

// An enabled mask on the issue's page over its area: for a PDF or image a hand-drawn box only.
bool maskCoversIssue(const core::Mask& mask, const core::AnalysisIssue& issue, const core::DocumentJob& job) {
    return mask.page == issue.page && (job.isText || !mask.kind) && mask.enabled && intersects(mask.bounds, issue.bounds);
}

void resolve(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    rejectUnsupportedOptions({"--id", "--decision"}, invocation);
    Working work(context);
    auto id = core::UUID::parse(requiredOption("--id", invocation.options));
    auto issue = std::find_if(work.issues.begin(), work.issues.end(),
                              [&](const core::AnalysisIssue& candidate) { return id && candidate.id == *id; });
    if (issue == work.issues.end()) throw RedactError("找不到待確認問題。");
    const std::string& decision = requiredOption("--decision", invocation.options);
    using Resolution = core::AnalysisIssue::Resolution;
    Resolution resolution;
    if (decision == "keep") resolution = Resolution::noRedaction;
    else if (decision == "masked") resolution = Resolution::manuallyRedacted;
    else if (decision == "pending") resolution = Resolution::pending;
    else throw RedactError("decision 使用 keep、masked 或 pending。");
    if (resolution == Resolution::manuallyRedacted &&
        std::none_of(work.review.masks.begin(), work.review.masks.end(),
                     [&](const core::Mask& m) { return maskCoversIssue(m, *issue, work.job); }))
        throw RedactError("請先在問題區段內補框或補標，再確認。");
    issue->resolution = resolution;
    work.reviewed.erase(issue->page);
    work.saveAndReply();
}

void confirm(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    rejectUnsupportedOptions({"--page", "--all"}, invocation);
    Working work(context);
    bool all = hasFlag("--all", invocation.flags);
    if (all == invocation.options.contains("--page")) throw RedactError("請選擇 --page 或 --all。");
    std::set<int64_t> pages = all ? work.job.analyzedPages : std::set<int64_t>{requiredPageIndex(invocation.options, work.job)};
    for (int64_t removed : work.removedPages) pages.erase(removed);
    for (int64_t page : pages)
        if (!work.job.analyzedPages.contains(page)) throw RedactError("請先辨識指定頁面，再確認。");
    std::vector<core::AnalysisIssue> onPages;
    for (const auto& issue : work.issues)
        if (pages.contains(issue.page)) onPages.push_back(issue);
    core::AnalysisReviewGate::pendingIssueMessage(onPages);
    work.reviewed.insert(pages.begin(), pages.end());
    work.saveAndReply();
}

void outputMode(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    rejectUnsupportedOptions({"--mode"}, invocation);
    Working work(context);
    const std::string& mode = requiredOption("--mode", invocation.options);
    if (!work.job.isText || (mode != "reversible" && mode != "irreversible"))
        throw RedactError("文字文件模式請選 reversible 或 irreversible；PDF／圖片匯出為永久遮蔽。");
    work.review.reversibleOutput = mode == "reversible";
    work.reviewed.clear();
    work.saveAndReply();
}

const CommandRegistration removePageRegistration({"remove-page"}, removePage);
const CommandRegistration maskRegistration({"mask"}, mask);
const CommandRegistration markRegistration({"mark"}, mark);
const CommandRegistration setMaskRegistration({"set-mask"}, setMask);
const CommandRegistration resolveRegistration({"resolve"}, resolve);
const CommandRegistration confirmRegistration({"confirm"}, confirm);
const CommandRegistration outputModeRegistration({"output-mode"}, outputMode);

}  // namespace

}  // namespace velvane::cli
