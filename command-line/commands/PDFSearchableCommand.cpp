// velvane pdf-searchable: a searchable copy of a PDF beside it, with a text layer from a fresh
// OCR of every kept page, of the original pages or of the masked ones.
#include "VelvaneCore/export/SearchableDocumentRecords.h"
#include "VelvaneCore/foundation/ProcessingTiming.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/foundation/SettingsStore.h"
#include "analysis/ocr/SearchablePDFConverter.h"
#include "command-line/dispatcher/CommandTable.h"
#include "command-line/dispatcher/Replies.h"
#include "command-line/encoders/ProgressLines.h"

namespace velvane::cli {

using core::RedactError;

namespace {

constexpr const char* optionsMessage = "請使用 --mode redacted 或 original；每頁 OCR 時間為 10～600 秒。";

// The archive completion as three strings; "recordId" is this reply's own spelling.
nlohmann::json archiveStrings(const std::optional<nlohmann::json>& completion) {
    auto text = [&](const char* key) -> std::string {
        if (!completion || !completion->contains(key) || !(*completion)[key].is_string()) return "";
        return (*completion)[key].get<std::string>();
    };
    std::string status = text("status");
    return {{"status", status.empty() ? "unrecorded" : status},
            {"recordId", text("recordID")},
            {"warning", text("warning")}};
}

void pdfSearchable(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    rejectUnsupportedOptions({"--mode", "--page-timeout"}, invocation);
    std::optional<core::SearchablePDFMode> mode =
        core::searchablePDFMode(requiredOption("--mode", invocation.options));
    if (!mode) throw RedactError(optionsMessage);
    std::optional<int64_t> timeout = integerValue(optionValue("--page-timeout", invocation.options).value_or("120"));
    if (!timeout || *timeout < 10 || *timeout > 600) throw RedactError(optionsMessage);

    double start = core::ProcessingTiming::now();
    std::shared_ptr<core::SearchableDocumentRecords> records;
    if (*mode == core::SearchablePDFMode::redacted) records = std::make_shared<core::SearchableDocumentRecords>();
    core::SearchablePDFPlan plan = core::SearchablePDFPlan::make(*context.file, *mode, records);
    core::AppSettings settings = core::SettingsStore().load();
    core::SearchablePDFResult result = ai::SearchablePDFConverter::convert(
        plan, settings, *timeout, percentProgress,
        core::SearchableDocumentRecords::archiveReceipt(records, plan.source(), plan.fingerprint()), context.stop);
    const bool redacted = *mode == core::SearchablePDFMode::redacted;
    printJSON({{"output", result.output.string()},
               {"pages", result.pageCount},
               {"pagesWithoutText", result.pagesWithoutText},
               {"omittedRegions", result.omittedRegions},
               {"mode", core::searchablePDFModeValue(*mode)},
               {"redacted", redacted},
               {"unreviewedPages", plan.unreviewedPages()},
               {"pendingIssues", plan.pendingIssues()},
               {"verifiedForAI", false},
               {"elapsedSeconds", core::ProcessingTiming::elapsed(start)},
               {"archive", archiveStrings(result.archive)}});
}

const CommandRegistration registration({"pdf-searchable"}, pdfSearchable);

}  // namespace

}  // namespace velvane::cli
