// velvane export | export-marked | export-numbered | export-compressed: a de-identified copy beside
// the document; compression-preview: what a compressed copy would weigh, written nowhere.
// Every check of the document belongs to the exporter; a command reads its own options only.
#include <system_error>

#include "VelvaneCore/cases/ProjectBatesLedger.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/export/CompressionPreview.h"
#include "VelvaneCore/export/DocumentExporter.h"
#include "VelvaneCore/export/PageMarkingBands.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/ProcessingTiming.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Unicode.h"
#include "command-line/dispatcher/CommandTable.h"
#include "command-line/dispatcher/Replies.h"

namespace velvane::cli {

using core::RedactError;

namespace {

constexpr const char* numberingOptionsMessage =
    "請確認起號、位數、字級、位置或字型。位置可選 topLeft/topCenter/topRight/bottomLeft/bottomCenter/bottomRight，字型可選 sans/serif/mono。";
constexpr const char* markingOptionsMessage = "請檢查位置、字型、字級與不透明度。";
constexpr const char* compressionIntegersMessage = "DPI 與品質請使用整數。";

core::DocumentExportRequest requestFor(const CommandContext& context) {
    core::DocumentExportRequest request;
    request.job = *context.job;
    request.review = *context.review;
    request.stop = context.stop;
    return request;
}

void exportCopy(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    rejectUnsupportedOptions({"--password-stdin", "--recovery-path"}, invocation);
    core::DocumentExportRequest request = requestFor(context);
    // Only a reversible copy outside a case uses them; the exporter decides.
    if (hasFlag("--password-stdin", invocation.flags)) request.password = readPasswordFromStandardInput(invocation.flags);
    request.restoreFile = optionalFileURL(optionValue("--recovery-path", invocation.options));
    double start = core::ProcessingTiming::now();
    core::DocumentExportCompletion completion = core::DocumentExporter::exportDocument(request);
    double elapsed = core::ProcessingTiming::elapsed(start);
    printJSON({{"output", completion.output.string()},
               {"elapsedSeconds", elapsed},
               {"elapsed", core::ProcessingTiming::format(elapsed)},
               {"archive", completion.archive.toJSON()}});
}

core::PDFPageMarkings markingsFrom(const CommandInvocation& invocation) {
    const auto& options = invocation.options;
    auto headerAlign = core::PDFPageMarkings::alignment(optionValue("--header-align", options).value_or("left"));
    auto footerAlign = core::PDFPageMarkings::alignment(optionValue("--footer-align", options).value_or("center"));
    auto placement = core::PDFPageMarkings::placement(optionValue("--placement", options).value_or("diagonal"));
    std::string fontWord = optionValue("--font", options).value_or("sans");
    std::optional<core::BandFont> font;
    const std::pair<const char*, core::BandFont> fonts[] = {
        {"sans", core::BandFont::sans}, {"serif", core::BandFont::serif}, {"mono", core::BandFont::mono}};
    for (const auto& [word, value] : fonts)
        if (fontWord == word) font = value;
    if (!headerAlign || !footerAlign || !placement || !font) throw RedactError(markingOptionsMessage);
    auto size = integerValue(optionValue("--size", options).value_or("12"));
    auto watermarkSize = integerValue(optionValue("--watermark-size", options).value_or("36"));
    auto opacity = integerValue(optionValue("--opacity", options).value_or("25"));
    if (!size || !watermarkSize || !opacity) throw RedactError(markingOptionsMessage);
    return core::PDFPageMarkings(optionValue("--header", options).value_or(""),
                                 optionValue("--footer", options).value_or(""),
                                 optionValue("--watermark", options).value_or(""), *headerAlign, *footerAlign,
                                 *font, *size, *placement, *watermarkSize, *opacity);
}

void exportMarked(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    rejectUnsupportedOptions({"--header", "--footer", "--watermark", "--header-align", "--footer-align", "--font",
                              "--size", "--placement", "--watermark-size", "--opacity"},
                             invocation);
    core::DocumentExportRequest request = requestFor(context);
    request.markings = core::PageMarkingBands::ready(markingsFrom(invocation));
    core::DocumentExportCompletion completion = core::DocumentExporter::exportDocument(request);
    printJSON({{"output", completion.output.string()}, {"archive", completion.archive.toJSON()}});
}

std::optional<core::ProjectBatesLedger::Proposal> suggestedNumbering(const core::DocumentJob& job) {
    std::optional<core::CaseProject> project = core::ProjectStore().project(job.key.fingerprint);
    if (!project) return std::nullopt;
    return core::ProjectBatesLedger::nextNumbering(project->id, core::AppPaths::dataRoot());
}

int64_t numberingInteger(const std::optional<std::string>& given, const std::string& fallback) {
    std::optional<int64_t> value = integerValue(given.value_or(fallback));
    if (!value) throw RedactError(numberingOptionsMessage);
    return *value;
}

core::BatesNumbering numberingFrom(const CommandInvocation& invocation, const core::DocumentJob& job) {
    const auto& options = invocation.options;
    std::optional<core::ProjectBatesLedger::Proposal> suggestion = suggestedNumbering(job);
    std::optional<std::string> start = optionValue("--start", options);
    int64_t startValue = numberingInteger(start, "1");
    int64_t digits =
        numberingInteger(optionValue("--digits", options), std::to_string(suggestion ? suggestion->digits : 4));
    int64_t size = numberingInteger(optionValue("--size", options), "12");
    auto position = core::BatesNumbering::positionFromRaw(optionValue("--position", options).value_or("bottomRight"));
    auto font = core::BatesNumbering::fontFromRaw(optionValue("--font", options).value_or("sans"));
    if (!position || !font) throw RedactError(numberingOptionsMessage);
    std::string prefix = optionValue("--prefix", options).value_or(suggestion ? suggestion->prefix : "證-");
    std::string suffix = optionValue("--suffix", options).value_or(suggestion ? suggestion->suffix : "");
    return core::BatesNumbering::make(prefix, suffix, start ? startValue : 1, !start.has_value(), digits,
                                      optionValue("--pages", options).value_or(""), *position, *font, size);
}

void exportNumbered(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    rejectUnsupportedOptions({"--prefix", "--suffix", "--start", "--digits", "--pages", "--position", "--font", "--size"},
                             invocation);
    core::DocumentExportRequest request = requestFor(context);
    request.numbering = numberingFrom(invocation, *context.job);
    core::DocumentExportCompletion completion = core::DocumentExporter::exportDocument(request);
    printJSON({{"output", completion.output.string()},
               {"firstLabel", completion.firstLabel.value_or(request.numbering->firstLabel())},
               {"archive", completion.archive.toJSON()}});
}

core::PDFCompression compressionFrom(const CommandInvocation& invocation) {
    std::optional<int64_t> dpi = integerValue(optionValue("--dpi", invocation.options).value_or("144"));
    std::optional<int64_t> quality = integerValue(optionValue("--quality", invocation.options).value_or("75"));
    if (!dpi || !quality) throw RedactError(compressionIntegersMessage);
    return core::PDFCompression(*dpi, *quality);
}

void exportCompressed(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    rejectUnsupportedOptions({"--dpi", "--quality"}, invocation);
    core::DocumentExportRequest request = requestFor(context);
    request.compression = compressionFrom(invocation);
    core::DocumentExportCompletion completion = core::DocumentExporter::exportDocument(request);
    std::error_code error;
    auto bytes = std::filesystem::file_size(completion.output, error);
    printJSON({{"output", completion.output.string()},
               {"bytes", error ? int64_t(0) : int64_t(bytes)},
               {"archive", completion.archive.toJSON()}});
}

void compressionPreview(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    rejectUnsupportedOptions({"--dpi", "--quality", "--page", "--image"}, invocation);
    core::PDFCompression compression = compressionFrom(invocation);
    std::optional<int64_t> page = integerValue(optionValue("--page", invocation.options).value_or("1"));
    if (!page) throw RedactError("請輸入有效的輸出頁次。");
    core::PDFCompression::Preview preview =
        core::CompressionPreview::preview(compression, *context.job, *context.review, *page, context.stop);
    nlohmann::json reply{{"page", *page},
                         {"total", preview.total},
                         {"sampleCount", preview.sampled},
                         {"estimatedBytes", preview.estimatedBytes},
                         {"originalBytes", preview.originalBytes},
                         {"effectiveDpi", preview.effectiveDPI}};
    if (std::optional<std::string> image = optionValue("--image", invocation.options)) {
        std::filesystem::path path = standardizedPath(*image);
        std::string extension = core::unicode::lowercased(path.extension().string());
        if (extension != ".jpg" && extension != ".jpeg") throw RedactError("請為預覽圖指定新的 .jpg 檔名。");
        core::PrivateFiles::writeNew(preview.jpeg, path);
        reply["image"] = path.string();
    }
    printJSON(reply);
}

const CommandRegistration exportRegistration({"export"}, exportCopy);
const CommandRegistration markedRegistration({"export-marked"}, exportMarked);
const CommandRegistration numberedRegistration({"export-numbered"}, exportNumbered);
const CommandRegistration compressedRegistration({"export-compressed"}, exportCompressed);
const CommandRegistration previewRegistration({"compression-preview"}, compressionPreview);

}  // namespace

}  // namespace velvane::cli
