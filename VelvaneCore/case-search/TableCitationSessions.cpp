#include "VelvaneCore/case-search/TableCitationSessions.h"

#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::core {

namespace {

class NoTableSessions final : public TableCitationSessions {
public:
    std::vector<CaseSearchHit> locatedPlaces(const std::string&, int64_t) const override {
        throw RedactError(selectionChangedMessage);
    }
    PDFTableReferenceSource citationSource(const std::string&, int64_t) const override {
        throw RedactError(selectionChangedMessage);
    }
    int64_t revision(const std::string&) const override { throw RedactError(selectionChangedMessage); }
    PDFTableReferenceSource source(const PDFTableReference&, const std::string&) const override {
        throw RedactError(referenceGoneMessage);
    }
};

}  // namespace

std::shared_ptr<const TableCitationSessions> TableCitationSessions::unavailable() {
    static const std::shared_ptr<const TableCitationSessions> none = std::make_shared<NoTableSessions>();
    return none;
}

}  // namespace velvane::core
