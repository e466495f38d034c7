#pragma once
// The citations of each case: one journal per case in CaseReferences/<case uuid>.json under the
// data folder. Every change takes the case's lock file without waiting, re-reads the journal,
// compares the caller's revision, re-resolves what it saves against the current sources, checks
// the whole result, holds the cited text documents and replaces the file atomically.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "VelvaneCore/case-search/TableCitationSessions.h"
#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/records/CaseReferenceJournal.h"
#include "VelvaneCore/records/CaseSearchHit.h"
#include "VelvaneCore/records/WorkspacePageTarget.h"

namespace velvane::core {

// The document page behind a working page: the arranged PDF's own page, or a pasted page's origin.
struct WorkingPageOrigin {
    std::string fingerprint;
    int64_t page = 0;
    std::optional<std::string> snapshot;
    bool operator==(const WorkingPageOrigin&) const = default;
};

struct CaseReferenceStore {
    static constexpr int64_t fileLimit = 16'777'216;  // 16 MiB
    static constexpr int64_t expectedRevisionLimit = 2'147'483'645;

    static constexpr const char* linkMessage = "案件引用紀錄不可使用連結。";
    static constexpr const char* otherCaseMessage = "引用紀錄屬於另一個案件。";
    static constexpr const char* lockFailedMessage = "無法鎖定案件引用紀錄。";
    static constexpr const char* busyMessage = "案件引用正在修改，請稍後重試。";
    static constexpr const char* conflictMessage = "案件引用已被其他視窗修改，請重新讀取。";
    static constexpr const char* nothingToUndoMessage = "沒有可復原的引用操作。";
    static constexpr const char* nothingToRedoMessage = "沒有可重做的引用操作。";
    static constexpr const char* oversizeMessage = "案件引用紀錄超過16 MB，未覆寫。";
    static constexpr const char* versionChangedMessage = "引用讀取後文件的文字版本已變更，請重新選取；未儲存過期位置。";
    static constexpr const char* rangeMessage = "引用文字範圍無效。";
    static constexpr const char* rangeOutsideMessage = "引用文字範圍超出原文或切斷字元。";
    static constexpr const char* hitNotTextMessage = "請從原件文字搜尋結果選取引用；此位置尚無可核對的文字範圍。";
    static constexpr const char* recognitionChangedMessage = "引用的辨識文字已改變，請重新選取。";
    static constexpr const char* notInCaseMessage = "引用文件不屬於此案件。";
    static constexpr const char* tableSourceChangedMessage = "案件來源已變更，請重新開啟引用。";

    std::filesystem::path root;
    // The saved PDF table sessions that table citations point into.
    std::shared_ptr<const TableCitationSessions> tables = TableCitationSessions::unavailable();

    explicit CaseReferenceStore(std::filesystem::path root) : root(std::move(root)) {}

    // The journal file of a case; refuses links on the way.
    std::filesystem::path fileURL(const UUID& project) const;
    // The stored journal, or the empty one; checked through and through.
    CaseReferenceJournal journal(const UUID& project, std::stop_token stop = {}) const;

    CaseReferenceJournal save(const CaseReference& reference, const UUID& project, int64_t expectedRevision,
                              std::stop_token stop = {}) const;
    CaseReferenceJournal remove(const std::string& id, const UUID& project, int64_t expectedRevision,
                                std::stop_token stop = {}) const;
    CaseReferenceJournal undo(const UUID& project, int64_t expectedRevision, std::stop_token stop = {}) const;
    CaseReferenceJournal redo(const UUID& project, int64_t expectedRevision, std::stop_token stop = {}) const;

    // An exact anchor for a span of one unit, read through the case's search index.
    CaseReferenceAnchor anchor(const UUID& project, const std::string& fingerprint, int64_t position, int64_t offset,
                               int64_t length, std::stop_token stop = {}) const;
    // An exact anchor for a located text hit of the full-text search.
    CaseReferenceAnchor anchor(const UUID& project, const CaseSearchHit& hit, std::stop_token stop = {}) const;
    // The cited place now, verified exactly against its current unit.
    CaseSearchHit resolve(const CaseReferenceAnchor& anchor, const UUID& project, std::stop_token stop = {}) const;

    // Working pages of a page arrangement: the origin behind one, its unit, an anchor on it.
    WorkingPageOrigin workingPageOrigin(const UUID& project, const WorkspacePageTarget& target,
                                        std::stop_token stop = {}) const;
    CaseReferenceUnit workingPageUnit(const UUID& project, const WorkspacePageTarget& target,
                                      std::stop_token stop = {}) const;
    CaseReferenceAnchor workingPageAnchor(const UUID& project, const WorkspacePageTarget& target,
                                          const CaseSearchHit& hit, std::stop_token stop = {}) const;

    // The citable units of a saved table selection, in the order of its located places.
    std::vector<CaseReferenceUnit> tableUnits(const UUID& project, const CaseReferenceTableSelection& selection,
                                              std::stop_token stop = {}) const;
    CaseReferenceAnchor tableAnchor(const UUID& project, const CaseReferenceTableSelection& selection,
                                    const CaseSearchHit& hit, std::stop_token stop = {}) const;
    CaseReferenceAnchor tableAnchor(const UUID& project, const CaseReferenceTableSelection& selection, int64_t offset,
                                    int64_t length, std::stop_token stop = {}) const;
    PDFTableReferenceSource tableSource(const UUID& project, const PDFTableReference& reference) const;
    // The file of the one document of the case with that fingerprint.
    std::string caseSourceURL(const UUID& project, const std::string& fingerprint) const;
};

}  // namespace velvane::core
