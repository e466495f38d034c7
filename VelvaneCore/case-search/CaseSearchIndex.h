#pragma once
// Full-text search over every document of a case, keeping one stored index per document under
// CaseIndex/<CASE UUID>/<fingerprint>.json in the data folder. An index is reused while the
// file and everything its text came from (removed pages, recognition, configuration, text
// version) are unchanged, and rebuilt otherwise; the run holds each document's work lease
// while it reads, builds or writes that document's index.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "VelvaneCore/case-search/CaseSearchCache.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/foundation/TextRegion.h"
#include "VelvaneCore/records/CaseReference.h"
#include "VelvaneCore/records/CaseSearchHit.h"
#include "VelvaneCore/records/DocumentJob.h"

namespace velvane::core {

// One document of a search stopped: "missing" or "changed", with its sentence.
struct SearchProblem : std::exception {
    std::string status;
    std::string message;
    SearchProblem(std::string status, std::string message) : status(std::move(status)), message(std::move(message)) {}
    const char* what() const noexcept override { return message.c_str(); }
};

struct CaseSearchIndex {
    static constexpr size_t documentLimit = 10'000;
    static constexpr int64_t queryLimit = 200;
    static constexpr int64_t hitLimit = 1'000;
    static constexpr int64_t textSourceLimit = 33'554'432;  // 32 MiB
    static constexpr int64_t signatureVersion = 4;

    static constexpr const char* tooManyDocumentsMessage = "案件文件超過搜尋上限，請分案處理。";
    static constexpr const char* queryMessage = "請輸入 1–200 字的搜尋文字，結果上限為 1–1000 筆。";
    static constexpr const char* unreadableIndexMessage = "搜尋索引無法讀取，請按「重建搜尋索引」後重試。";
    static constexpr const char* malformedIndexMessage = "搜尋索引格式不符，請按「重建搜尋索引」後重試。";
    static constexpr const char* oversizeIndexMessage = "單份文件搜尋索引超過 64 MB 或十萬筆內容，請拆分文件。";
    static constexpr const char* listChangedMessage = "搜尋期間案件文件清單已改變，請重新搜尋。已完成索引仍保留。";
    static constexpr const char* unsupportedMessage = "此格式尚未支援全文搜尋。";
    static constexpr const char* missingMessage = "找不到原檔，請更新案件資料夾或重新加入搬移後的文件。";
    static constexpr const char* changedMessage = "原檔內容已改變，請更新案件資料夾；舊索引未列入結果。";
    static constexpr const char* changedWhileReadingMessage = "讀取索引時原檔變更，未列入結果。";
    static constexpr const char* changedWhileBuildingMessage = "建立索引時原檔變更，未列入結果。";
    static constexpr const char* badPlaceMessage = "引用位置無效。";
    static constexpr const char* notInCaseMessage = "引用文件不屬於此案件。";
    static constexpr const char* badFingerprintMessage = "案件記錄的文件識別碼無效，未建立搜尋索引。";

    // Called with the 0-based index of the document about to be processed and the case's count.
    using Progress = std::function<void(int64_t index, int64_t count)>;
    // Called for each document whose index was reused or built: fingerprint, source URL, index,
    // text version in use.
    using Visitor = std::function<void(const std::string& fingerprint, const std::string& source,
                                       const CaseSearchCache& index, TextExtractionVersion version)>;

    struct Extraction {
        std::string kind;  // text, pdf or image
        std::vector<CaseSearchUnit> units;
        std::vector<int64_t> missing;
    };

    std::filesystem::path root;

    explicit CaseSearchIndex(std::filesystem::path root) : root(std::move(root)) {}

    ProjectStore projectStore() const { return ProjectStore(root / "Projects"); }
    // Refuses (RedactError) a fingerprint that is not 64 lower-case hexadecimal characters, so
    // no record can steer the path. Touches no file.
    std::filesystem::path indexFileURL(const UUID& project, const std::string& fingerprint) const;

    // The literal search: query trimmed, 1 to 200 UTF-16 units; limit 1 to 1,000.
    CaseSearchResult search(const UUID& project, const std::string& query, int64_t limit,
                            const Progress& progress = nullptr, std::stop_token stop = {}) const;
    // Brings every document's index up to date; coverage only, no hits.
    CaseSearchResult refresh(const UUID& project, bool rebuild, const Progress& progress = nullptr,
                             std::stop_token stop = {}) const;
    // The run itself.
    CaseSearchResult run(const UUID& project, const std::optional<std::string>& query, int64_t limit, bool rebuild,
                         const Progress& progress, const std::optional<std::string>& only, const Visitor& visitor,
                         std::stop_token stop = {}) const;

    // The one unit of a document for a citation: by source key when one is given, else by
    // position; searched through the document's index like any run.
    CaseReferenceUnit locateUnit(const UUID& project, const std::string& fingerprint, int64_t position,
                                 const std::optional<std::string>& sourceKey, std::stop_token stop = {}) const;

    // The units of one document. Throws RedactError, the PDF and text model errors, or
    // OperationCancelled between pages.
    Extraction extractUnits(const std::filesystem::path& source, const std::set<int64_t>& removed,
                            const std::vector<TextRegion>& recognised, const std::set<int64_t>& recognisedPages,
                            const std::optional<DocumentJob>& job, std::stop_token stop = {},
                            const std::shared_ptr<class DocumentWorkLease>& lease = nullptr) const;

    static bool isTextExtension(const std::string& lowerExtension);
};

}  // namespace velvane::core
