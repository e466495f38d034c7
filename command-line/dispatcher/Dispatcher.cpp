#include <algorithm>
#include <map>
#include <memory>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "command-line/dispatcher/CommandTable.h"
#include "command-line/dispatcher/Replies.h"
#include "command-line/dispatcher/UsageText.h"

namespace velvane::cli {

using core::RedactError;

namespace {

std::map<std::string, CommandHandler>& handlers() {
    static std::map<std::string, CommandHandler> table;
    return table;
}

constexpr const char* unsupportedCommandMessage = "不支援的指令，請執行 velvane help。";

// Where a row stands relative to the two steps the dispatcher takes between rows.
enum class Stage { beforeFilePoint, agentPrefix, afterFilePoint, afterPrologue };

struct Row {
    int order;
    std::vector<std::string> words;
};

// Every row of the table, in comparison order. Row 52 is the "agent-" prefix.
const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {1, {"mcp"}},
        {2, {"internal-mcp-agent"}},
        {3, {"pdf-content"}},
        {4, {"markup-draft"}},
        {5, {"annotation-highlights"}},
        {6, {"comparison-session"}},
        {7, {"table-session"}},
        {8, {"table-extract"}},
        {9, {"office-import-pdf"}},
        {10, {"document-compare"}},
        {11, {"pdf-visual-compare"}},
        {12, {"pdf-compare"}},
        {13, {"pdf-annotations"}},
        {14, {"stamp-library"}},
        {15, {"pdf-markup"}},
        {16, {"pdf-flatten"}},
        {17, {"document-draft"}},
        {18, {"document-revise"}},
        {19, {"internal-document-revise-all"}},
        {20, {"internal-pdf-table-candidates"}},
        {21, {"internal-pdf-table-preview"}},
        {22, {"internal-pdf-table"}},
        {23, {"internal-document-revise"}},
        {24, {"document-assist"}},
        {25, {"internal-case-semantic-batch"}},
        {26, {"internal-document-assist"}},
        {27, {"work-recovery"}},
        {28, {"internal-copied-page"}},
        {29, {"internal-batch-file"}},
        {30, {"batch"}},
        {31, {"internal-ocr-page"}},
        {32, {"help", "--help"}},
        {33, {"vault-lock"}},
        {34, {"vault-create", "vault-add", "vault-list", "vault-index", "vault-documents", "vault-process", "vault-batch",
              "vault-artifacts", "vault-restore", "vault-deliver"}},
        {35, {"arrange"}},
        {36, {"outline"}},
        {37, {"office-engine"}},
        {38, {"archive"}},
        {39, {"update"}},
        {40, {"keyword-search", "keyword-apply"}},
        {41, {"project-import-folder"}},
        {42, {"project-reference"}},
        {43, {"project-search", "project-index"}},
        {44, {"project-selection"}},
        {45, {"project-create"}},
        {46, {"projects"}},
        {47, {"project-add", "project-show", "project-assign", "project-share", "project-restore"}},
        {48, {"environment"}},
        {49, {"settings"}},
        {50, {"pdf-merge", "images-to-pdf"}},
        {51, {"history"}},
        {52, {}},
        {53, {"pdf-searchable"}},
        {54, {"pdf-markdown", "pdf-prepare"}},
        {55, {"pdf-split"}},
        {56, {"analyze", "restart"}},
        {57, {"clear"}},
        {58, {"restore"}},
        {59, {"review"}},
        {60, {"remove-page"}},
        {61, {"mask"}},
        {62, {"mark"}},
        {63, {"set-mask"}},
        {64, {"resolve"}},
        {65, {"confirm"}},
        {66, {"output-mode"}},
        {67, {"pdf-to-word", "pdf-to-excel", "pdf-to-html", "pdf-to-epub", "pdf-to-pptx"}},
        {68, {"office-tables"}},
        {69, {"office-to-pdf"}},
        {70, {"compression-preview", "export-compressed"}},
        {71, {"export-marked"}},
        {72, {"export-numbered"}},
        {73, {"export"}},
    };
    return table;
}

Stage stageOf(int order) {
    if (order <= 51) return Stage::beforeFilePoint;
    if (order == 52) return Stage::agentPrefix;
    if (order <= 58) return Stage::afterFilePoint;
    return Stage::afterPrologue;
}

// A row matches when it holds the word and this program has its handler; row 52 by prefix.
const CommandHandler* matchRow(const Row& row, const std::string& word) {
    if (row.order == 52) return word.starts_with("agent-") ? registeredHandler("agent-") : nullptr;
    for (const auto& candidate : row.words)
        if (candidate == word) return registeredHandler(word);
    return nullptr;
}

void printUsage(CommandContext&) {
    writeAll(1, usageText());
    writeAll(1, "\n");
}

const CommandRegistration helpRegistration({"help", "--help"}, printUsage);

}  // namespace

void loadReviewedDocument(CommandContext& context) {
    auto [job, review] = loadJobAndSavedReview(*context.file);
    context.job = std::move(job);
    context.review = std::move(review);
}

std::pair<core::DocumentJob, core::SavedDocumentReview> loadJobAndSavedReview(const std::filesystem::path& file) {
    core::DocumentJob job = core::DocumentJobStore().requireJob(file);
    auto review = core::AnalysisProgressStore().loadSavedReview(job);
    if (!review) throw RedactError("找不到檢查進度，請先 analyze。");
    return {std::move(job), std::move(*review)};
}

CommandRegistration::CommandRegistration(std::vector<std::string> words, CommandHandler handler) {
    for (auto& word : words) handlers()[word] = handler;
}

WorkerCommandRegistration::WorkerCommandRegistration(std::string word, WorkerRoutine routine) {
    handlers()[word] = [routine = std::move(routine)](CommandContext& context) {
        rejectUnsupportedOptions({}, context.invocation);
        routine(requiredFileURL(context.invocation));
    };
}

const CommandHandler* registeredHandler(const std::string& word) {
    auto found = handlers().find(word);
    return found == handlers().end() ? nullptr : &found->second;
}

void dispatchCommand(const CommandInvocation& invocation, std::stop_token stop) {
    // A word no row serves is refused before any file or stored work is touched.
    if (std::none_of(rows().begin(), rows().end(), [&](const Row& row) { return matchRow(row, invocation.command); }))
        throw RedactError(unsupportedCommandMessage);
    CommandContext context{invocation, std::nullopt, std::nullopt, std::nullopt, stop};
    for (const Row& row : rows()) {
        Stage stage = stageOf(row.order);
        if (stage == Stage::agentPrefix && !context.file) context.file = requiredFileURL(invocation);
        if (stage == Stage::afterPrologue && !context.job) loadReviewedDocument(context);
        if (const CommandHandler* handler = matchRow(row, invocation.command)) {
            (*handler)(context);
            return;
        }
    }
    throw RedactError(unsupportedCommandMessage);
}

bool isInterruptible(const std::string& word) {
    static const std::set<std::string> words = {
        "pdf-content",     "mcp",           "table-session",  "table-extract",         "comparison-session",
        "document-compare", "pdf-visual-compare", "pdf-compare", "document-draft",      "document-revise",
        "document-assist", "update",        "office-engine",  "office-import-pdf",     "pdf-searchable",
        "pdf-to-word",     "pdf-to-excel",  "pdf-to-html",    "pdf-to-epub",           "pdf-to-pptx",
        "project-import-folder", "project-search", "project-index", "project-reference", "vault-process",
        "vault-batch",     "keyword-search", "keyword-apply", "batch",                 "arrange"};
    return words.contains(word);
}

}  // namespace velvane::cli
