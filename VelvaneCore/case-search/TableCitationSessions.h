#pragma once
// What table citations need from the saved PDF table sessions: the located places of a saved
// selection, its citation source, a session's current revision and the source of a reference.
// Until table sessions are stored on this system, the stand-in refuses every call.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "VelvaneCore/records/CaseSearchHit.h"
#include "VelvaneCore/records/PDFTableReference.h"

namespace velvane::core {

struct PDFTableReferenceSource {
    PDFTableReference reference;
    CaseSearchHit hit;  // where the table or cell lies
    std::string text;   // cells row by row: tabs between cells, line feeds between rows
    bool isOCR = false;
};

class TableCitationSessions {
public:
    static constexpr const char* selectionChangedMessage = "表格選取已變更，請重新選取引用。";
    static constexpr const char* referenceGoneMessage = "引用的表格已失效。";

    virtual ~TableCitationSessions() = default;
    virtual std::vector<CaseSearchHit> locatedPlaces(const std::string& session, int64_t revision) const = 0;
    virtual PDFTableReferenceSource citationSource(const std::string& session, int64_t revision) const = 0;
    virtual int64_t revision(const std::string& session) const = 0;
    virtual PDFTableReferenceSource source(const PDFTableReference& reference, const std::string& fileURL) const = 0;

    // The stand-in used while no table session store exists.
    static std::shared_ptr<const TableCitationSessions> unavailable();
};

}  // namespace velvane::core
