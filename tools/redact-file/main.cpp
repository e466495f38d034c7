// Developer tool: writes a redacted, draft or compressed copy of a PDF beside it and prints one
// JSON object with the output, its page count, the time taken and the peak memory.
//
//   redact-file FILE.pdf --masks MASKS.json [--draft | --compress DPI,Q | --searchable original|redacted]
//
// --searchable writes a copy with an invisible Tesseract text layer: the untouched pages, or the
// redacted pages whose text near a mask is left out.
// MASKS.json: an array of masks ({"page": 0, "bounds": [[x, y], [w, h]], …}; bounds are
// fractions of the displayed page, origin top left). id, reason, enabled and padding may be
// left out.
#include <sys/resource.h>

#include <chrono>
#include <iostream>

#include <nlohmann/json.hpp>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/output/DraftReviewCopy.h"
#include "VelvaneCore/output/PDFSearchable.h"
#include "VelvaneCore/output/RedactedPDFWriter.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/SafeFiles.h"
#include "analysis/ocr/VisionOCR.h"

using namespace velvane::core;
using nlohmann::json;

namespace {

int usage() {
    std::cerr << "usage: redact-file FILE.pdf --masks MASKS.json [--draft | --compress DPI,Q | --searchable original|redacted]\n";
    return 2;
}

std::vector<Mask> readMasks(const std::filesystem::path& path) {
    json list = json::parse(files::readFile(path, 64 << 20));
    if (list.is_object() && list.contains("masks")) list = list["masks"];
    if (!list.is_array()) throw RedactError("遮蔽清單必須是陣列。");
    std::vector<Mask> masks;
    for (json item : list) {
        if (!item.contains("id")) item["id"] = UUID::random().uuidString();
        if (!item.contains("reason")) item["reason"] = "";
        if (!item.contains("enabled")) item["enabled"] = true;
        if (!item.contains("padding")) item["padding"] = 0;
        masks.push_back(Mask::fromJSON(item));
    }
    return masks;
}

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return usage();
    std::filesystem::path source = std::filesystem::absolute(argv[1]), masksPath;
    bool draft = false;
    std::optional<std::pair<int, int>> compress;
    std::optional<bool> searchableRedacted;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--masks" && i + 1 < argc) {
            masksPath = argv[++i];
        } else if (arg == "--draft") {
            draft = true;
        } else if (arg == "--compress" && i + 1 < argc) {
            int dpi = 0, quality = 0;
            if (std::sscanf(argv[++i], "%d,%d", &dpi, &quality) != 2) return usage();
            compress = {dpi, quality};
        } else if (arg == "--searchable" && i + 1 < argc) {
            std::string form = argv[++i];
            if (form != "original" && form != "redacted") return usage();
            searchableRedacted = form == "redacted";
        } else {
            return usage();
        }
    }
    if (masksPath.empty() || int(draft) + int(compress.has_value()) + int(searchableRedacted.has_value()) > 1)
        return usage();
    json result;
    int status = 0;
    try {
        auto started = std::chrono::steady_clock::now();
        auto masks = readMasks(masksPath);
        std::string fingerprint = FileDigest::sha256(source);
        std::filesystem::path output;
        int64_t pages = 0;
        auto progress = [&](int64_t done, int64_t) { pages = done; };
        if (draft) {
            output = DraftReviewCopy::exportDraft(source, fingerprint, masks, {}, progress);
        } else if (searchableRedacted) {
            PDFSearchable::Request request;
            request.source = source;
            request.fingerprint = fingerprint;
            request.layer.ocr = std::make_shared<velvane::ai::VisionOCR>();
            request.redacted = *searchableRedacted;
            if (request.redacted) request.masks = masks;
            request.progress = [&](int64_t done, int64_t) { pages = done; };
            auto written = PDFSearchable::exportSearchable(request);
            output = written.output;
            result["searchable"] = written.toJSON();
        } else {
            RedactedExportRequest request;
            request.source = source;
            request.fingerprint = fingerprint;
            request.masks = masks;
            request.pageCount = PDFService::loadDocument(source).pageCount();
            if (compress) request.compression = PDFCompression(compress->first, compress->second);
            request.progress = progress;
            output = RedactedPDFWriter::exportRedacted(request);
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        result["output"] = output.string();
        result["pages"] = pages;
        result["bytes"] = std::filesystem::file_size(output);
        result["seconds"] = seconds;
        result["pagesPerSecond"] = seconds > 0 ? double(pages) / seconds : 0.0;
        result["peakMemoryMB"] = peakMegabytes();
    } catch (const RedactError& e) {
        result = {{"error", e.description()}};
        status = 1;
    } catch (const std::exception& e) {
        result = {{"error", e.what()}};
        status = 1;
    }
    std::cout << result.dump() << "\n";
    return status;
}
