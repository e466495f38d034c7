// Making exact citation ends and finding them again: from a span of a unit, from a search hit,
// from a saved table selection; resolution verifies the end against its unit as it is now.
#include <algorithm>

#include "VelvaneCore/case-search/CaseReferenceStore.h"
#include "VelvaneCore/case-search/CaseSearchIndex.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace {

constexpr const char* notInTableMessage = "引用不在目前選取的表格或儲存格內。";
constexpr const char* outsideTableMessage = "引用文字不在保存的表格範圍內。";
constexpr const char* tableSourceGoneMessage = "表格引用來源已變更。";
constexpr const char* tableRangeMessage = "請提供PDF表格快照內有效的文字範圍。";
constexpr const char* tablePlaceMessage = "表格與原件文字位置不同，請重新選取。";

CaseReferenceAnchor anchorFor(const CaseReferenceUnit& unit, int64_t offset, int64_t length, std::string quote) {
    CaseReferenceAnchor anchor;
    anchor.fingerprint = unit.fingerprint;
    anchor.sourceName = casereference::lastPathComponent(unit.source);
    anchor.location = unit.location;
    anchor.coordinateKind = TextCoordinateConfiguration{unit.kind, unit.extractionVersion};
    anchor.position = unit.position;
    anchor.offset = offset;
    anchor.length = length;
    anchor.quote = std::move(quote);
    anchor.unitDigest = casereference::unitDigest(unit.text);
    anchor.sourceKey = unit.sourceKey;
    anchor.pdfTable = unit.pdfTable;
    return anchor;
}

CaseReferenceUnit tableUnit(const PDFTableReferenceSource& source) {
    return CaseReferenceUnit{source.hit.fingerprint, source.hit.source, "pdf-table", source.hit.location,
                             source.text,           source.hit.position, std::nullopt, source.reference,
                             source.isOCR,          TextExtractionVersion::legacy};
}

}  // namespace

CaseReferenceAnchor CaseReferenceStore::anchor(const UUID& project, const std::string& fingerprint, int64_t position,
                                               int64_t offset, int64_t length, std::stop_token stop) const {
    if (offset < 0 || length < 1 || length > CaseReferenceAnchor::lengthLimit) throw RedactError(rangeMessage);
    CaseReferenceUnit unit = CaseSearchIndex(root).locateUnit(project, fingerprint, position, std::nullopt, stop);
    std::optional<std::string> quote = casereference::wholeCharacterRange(unit.text, offset, length);
    if (!quote) throw RedactError(rangeOutsideMessage);
    CaseReferenceAnchor made = anchorFor(unit, offset, length, std::move(*quote));
    made.fingerprint = fingerprint;
    made.position = position;
    made.validate();
    return made;
}

CaseReferenceAnchor CaseReferenceStore::anchor(const UUID& project, const CaseSearchHit& hit,
                                               std::stop_token stop) const {
    const int64_t contextLength = unicode::isValidUTF8(hit.context) ? unicode::utf16Length(hit.context) : -1;
    if (hit.tableBounds || !hit.contextOffset || *hit.contextOffset < 0 || hit.length < 1 ||
        hit.length > CaseReferenceAnchor::lengthLimit || contextLength < hit.length ||
        contextLength < *hit.contextOffset + hit.length)
        throw RedactError(hitNotTextMessage);
    CaseReferenceUnit unit = CaseSearchIndex(root).locateUnit(project, hit.fingerprint, hit.position, std::nullopt, stop);
    const std::string digest = casereference::unitDigest(unit.text);
    std::string quote = unicode::substringUTF16(hit.context, TextRange{*hit.contextOffset, hit.length}).value_or("");
    const bool legacyText = unit.kind == "text" && unit.extractionVersion == TextExtractionVersion::legacy;
    if (unit.extractionVersion != hit.coordinateKind.version || unit.kind != hit.coordinateKind.value ||
        (!legacyText && hit.pageTextDigest != digest))
        throw RedactError(recognitionChangedMessage);
    CaseReferenceAnchor made = anchorFor(unit, hit.offset, hit.length, std::move(quote));
    made.fingerprint = hit.fingerprint;
    made.position = hit.position;
    made.pdfTable.reset();
    made.verify(unit);
    return made;
}

CaseSearchHit CaseReferenceStore::resolve(const CaseReferenceAnchor& anchor, const UUID& project,
                                          std::stop_token stop) const {
    anchor.validate();
    CaseSearchHit hit;
    if (anchor.pdfTable) {
        PDFTableReferenceSource source = tableSource(project, *anchor.pdfTable);
        anchor.verify(tableUnit(source));
        hit.fingerprint = source.hit.fingerprint;
        hit.source = source.hit.source;
        hit.location = source.hit.location;
        hit.position = source.hit.position;
        hit.tableBounds = source.hit.tableBounds;
        hit.context = anchor.quote;
        hit.coordinateKind = TextCoordinateConfiguration{"pdf", TextExtractionVersion::legacy};
        return hit;
    }
    CaseReferenceUnit unit =
        CaseSearchIndex(root).locateUnit(project, anchor.fingerprint, anchor.position, anchor.sourceKey, stop);
    anchor.verify(unit);
    hit.fingerprint = anchor.fingerprint;
    hit.source = unit.source;
    hit.location = unit.location;
    hit.position = unit.position;
    hit.coordinateKind = TextCoordinateConfiguration{unit.kind, unit.extractionVersion};
    hit.context = anchor.quote;
    hit.contextOffset = 0;
    hit.offset = anchor.offset;
    hit.length = anchor.length;
    hit.pageTextDigest = anchor.unitDigest;
    return hit;
}

std::string CaseReferenceStore::caseSourceURL(const UUID& project, const std::string& fingerprint) const {
    CaseProject found = ProjectStore(root / "Projects").project(project);
    std::vector<const ProjectDocument*> documents;
    for (const ProjectDocument& document : found.documents)
        if (document.fingerprint == fingerprint) documents.push_back(&document);
    if (documents.size() != 1) throw RedactError(notInCaseMessage);
    return documents.front()->source;
}

PDFTableReferenceSource CaseReferenceStore::tableSource(const UUID& project, const PDFTableReference& reference) const {
    const std::string before = caseSourceURL(project, reference.fingerprint);
    PDFTableReferenceSource source = tables->source(reference, before);
    if (caseSourceURL(project, reference.fingerprint) != before) throw RedactError(tableSourceChangedMessage);
    return source;
}

std::vector<CaseReferenceUnit> CaseReferenceStore::tableUnits(const UUID& project,
                                                              const CaseReferenceTableSelection& selection,
                                                              std::stop_token stop) const {
    std::vector<CaseSearchHit> places = tables->locatedPlaces(selection.session, selection.revision);
    std::vector<CaseReferenceUnit> units;
    CaseSearchIndex index(root);
    for (const CaseSearchHit& place : places) {
        if (stop.stop_requested()) throw OperationCancelled();
        if (!place.tableBounds) {
            CaseReferenceUnit unit = index.locateUnit(project, place.fingerprint, place.position, std::nullopt, stop);
            if (unit.extractionVersion != place.coordinateKind.version || unit.kind != "text" ||
                unit.text != place.context)
                throw RedactError(tablePlaceMessage);
            units.push_back(std::move(unit));
        } else {
            PDFTableReferenceSource cited = tables->citationSource(selection.session, selection.revision);
            units.push_back(tableUnit(tableSource(project, cited.reference)));
        }
    }
    if (tables->revision(selection.session) != selection.revision)
        throw RedactError(TableCitationSessions::selectionChangedMessage);
    return units;
}

CaseReferenceAnchor CaseReferenceStore::tableAnchor(const UUID& project, const CaseReferenceTableSelection& selection,
                                                    const CaseSearchHit& hit, std::stop_token stop) const {
    std::vector<CaseReferenceUnit> units = tableUnits(project, selection, stop);
    auto unit = std::find_if(units.begin(), units.end(), [&](const CaseReferenceUnit& u) {
        return u.fingerprint == hit.fingerprint && u.position == hit.position &&
               u.extractionVersion == hit.coordinateKind.version && u.kind == hit.coordinateKind.value &&
               hit.pageTextDigest == casereference::unitDigest(u.text);
    });
    if (unit == units.end()) throw RedactError(notInTableMessage);
    CaseReferenceAnchor made;
    if (unit->kind == "pdf-table") {
        std::optional<std::string> text = casereference::wholeCharacterRange(unit->text, hit.offset, hit.length);
        if (units.size() != 1 || !unit->pdfTable || hit.offset < 0 || hit.length < 1 ||
            hit.length > CaseReferenceAnchor::lengthLimit || !text || hit.contextOffset != 0 || *text != hit.context)
            throw RedactError(outsideTableMessage);
        made = anchorFor(*unit, hit.offset, hit.length, *text);
        made.coordinateKind = TextCoordinateConfiguration{"pdf-table", TextExtractionVersion::legacy};
        made.sourceKey.reset();
        made.validate();
    } else {
        made = anchor(project, hit, stop);
    }
    std::vector<CaseReferenceUnit> again = tableUnits(project, selection, stop);
    if (std::none_of(again.begin(), again.end(), [&](const CaseReferenceUnit& u) { return u.matches(made); }))
        throw RedactError(tableSourceGoneMessage);
    return made;
}

CaseReferenceAnchor CaseReferenceStore::tableAnchor(const UUID& project, const CaseReferenceTableSelection& selection,
                                                    int64_t offset, int64_t length, std::stop_token stop) const {
    std::vector<CaseReferenceUnit> units = tableUnits(project, selection, stop);
    std::optional<std::string> text;
    if (units.size() == 1 && units.front().pdfTable && offset >= 0 && length >= 1 &&
        length <= CaseReferenceAnchor::lengthLimit)
        text = casereference::wholeCharacterRange(units.front().text, offset, length);
    if (!text) throw RedactError(tableRangeMessage);
    const CaseReferenceUnit& unit = units.front();
    CaseSearchHit hit;
    hit.fingerprint = unit.fingerprint;
    hit.source = unit.source;
    hit.location = unit.location;
    hit.position = unit.position;
    hit.context = *text;
    hit.coordinateKind = TextCoordinateConfiguration{unit.kind, TextExtractionVersion::legacy};
    hit.offset = offset;
    hit.length = length;
    hit.pageTextDigest = casereference::unitDigest(unit.text);
    hit.contextOffset = 0;
    return tableAnchor(project, selection, hit, stop);
}

}  // namespace velvane::core
