#include "VelvaneCore/case-search/CaseSearchAnalysis.h"

#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/FileDigest.h"

namespace velvane::core {

namespace {
nlohmann::json pages(const std::set<int64_t>& values) { return nlohmann::json(std::vector<int64_t>(values.begin(), values.end())); }
}  // namespace

CaseSearchAnalysis CaseSearchAnalysis::derive(const std::optional<SavedRecognition>& saved,
                                              const std::optional<std::string>& configuration,
                                              const std::optional<DocumentJob>& job) {
    CaseSearchAnalysis state;
    std::optional<std::set<int64_t>> progressRange;
    if (saved) {
        state.regions = saved->regions;
        state.removedPages = saved->removedPages;
        progressRange = saved->readPages;
        if (progressRange)
            for (int64_t page : *progressRange)
                if (!saved->unavailablePages.count(page)) state.recognisedPages.insert(page);
        for (int64_t page : saved->failurePages) state.failedPages.insert(page);
        for (int64_t page : saved->unavailablePages) state.failedPages.insert(page);
        for (int64_t page : state.removedPages) state.failedPages.erase(page);
    }
    state.configuration = configuration.value_or("");
    state.completedPages = job ? std::optional<std::set<int64_t>>(job->analyzedPages) : progressRange;
    return state;
}

std::string CaseSearchAnalysis::signature(const std::string& fingerprint, const std::string& format,
                                          TextExtractionVersion version) const {
    nlohmann::json ocr = nlohmann::json::array();
    for (const TextRegion& region : regions) ocr.push_back({{"page", region.page}, {"text", region.text}});
    nlohmann::json object{{"version", 4},
                          {"fingerprint", fingerprint},
                          {"format", format},
                          {"textCoordinates", textextraction::rawValue(version)},
                          {"ocrPages", pages(recognisedPages)},
                          {"completed", completedPages ? pages(*completedPages) : nlohmann::json(nullptr)},
                          {"configuration", configuration},
                          {"removed", pages(removedPages)},
                          {"failed", pages(failedPages)},
                          {"ocr", std::move(ocr)}};
    return FileDigest::sha256Hex(CanonicalJSON::write(object));
}

}  // namespace velvane::core
