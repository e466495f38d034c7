#pragma once
// The persistent record of the work that exists for one document, keyed by its fingerprint.
// A plain value: it holds no open files or locks. The job store owns the file's checks.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "VelvaneCore/records/AnalysisCheckpointKey.h"
#include "VelvaneCore/foundation/AppSettings.h"
#include "VelvaneCore/records/InitialDocumentAssembly.h"

namespace velvane::core {

struct DocumentJob {
    static constexpr const char* selectedPagesConfiguration = "selected-pages-v1";
    static constexpr const char* assembledConfigurationPrefix = "assembled-v1|";
    static constexpr uint64_t encodedSizeLimit = 1048576;  // 1 MiB

    AnalysisCheckpointKey key;
    AppSettings settings;
    int64_t pageCount = 0;
    std::set<int64_t> analyzedPages;
    bool isText = false;
    std::string ns;  // the pseudonym namespace ("namespace" in the file)
    std::optional<InitialDocumentAssembly> assembly;

    DocumentJob() = default;
    DocumentJob(AnalysisCheckpointKey key, AppSettings settings, int64_t pageCount, std::set<int64_t> analyzedPages,
                bool isText, std::string ns, std::optional<InitialDocumentAssembly> assembly = std::nullopt);

    // The key's source URL.
    const std::string& source() const { return key.source; }
    // Exactly the pages 0..pageCount-1 analysed, and at least one page.
    bool isFullyAnalyzed() const;
    // A PDF job made from pages chosen out of another PDF.
    bool isSelectedPages() const;
    // Throws "原檔已變動，請重新分析。" when the file at the source has another fingerprint;
    // read errors pass on unchanged.
    void verifySource() const;
    // A copy bound to another location of the same content.
    DocumentJob withSource(const std::filesystem::path& source) const;

    bool operator==(const DocumentJob&) const = default;

    nlohmann::json toJSON() const;
    // Every key but "assembly" is required; throws JSONFieldError (or the key's RedactError).
    static DocumentJob fromJSON(const nlohmann::json& value);
    // The stored text: sorted keys, pretty printed.
    std::string encoded() const;

    // "document-" + the file key of the fingerprint + ".json".
    static std::string fileName(const std::string& fingerprint);
};

}  // namespace velvane::core
