#include "VelvaneCore/records/CaseReference.h"

#include <algorithm>
#include <cctype>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/records/DocumentFileKey.h"

namespace velvane::core {

namespace {

std::string lowerExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return "";
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// ppt/<part>.xml#p:<1 to 999,999,999>, nothing before or after.
bool isPresentationParagraphKey(const std::string& key) {
    if (key.size() > 512 || key.rfind("ppt/", 0) != 0) return false;
    const size_t marker = key.find(".xml#p:");
    if (marker == std::string::npos || marker <= 4) return false;
    for (size_t i = 4; i < marker; ++i) {
        const unsigned char c = static_cast<unsigned char>(key[i]);
        if (!(std::isalnum(c) && c < 0x80) && c != '/' && c != '_' && c != '-') return false;
    }
    const std::string number = key.substr(marker + 7);
    if (number.empty() || number.size() > 9 || number[0] < '1' || number[0] > '9') return false;
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void checkTextVersion(const CaseReferenceAnchor& anchor) {
    const TextExtractionVersion version = anchor.coordinateKind.version;
    if (version == TextExtractionVersion::legacy) return;
    const std::string extension = lowerExtension(anchor.sourceName);
    const bool fits = anchor.coordinateKind.value == "text" &&
                      extension == (version == TextExtractionVersion::wordControlsV1 ? "docx" : "pptx") &&
                      (!anchor.sourceKey || version == TextExtractionVersion::powerPointFieldsV1) &&
                      !anchor.pdfTable;
    if (!fits) throw RedactError(CaseReferenceAnchor::versionMessage);
}

void checkTableOrText(const CaseReferenceAnchor& anchor) {
    if (anchor.coordinateKind.value == "pdf-table") {
        if (!anchor.pdfTable || anchor.pdfTable->fingerprint != anchor.fingerprint || anchor.position > 4'999 ||
            anchor.sourceKey)
            throw RedactError(CaseReferenceAnchor::tableSourceMessage);
        anchor.pdfTable->validateIdentity();
        return;
    }
    if (anchor.pdfTable) throw RedactError(CaseReferenceAnchor::mixedTableMessage);
    if (anchor.sourceKey && (anchor.coordinateKind.value != "text" || !isPresentationParagraphKey(*anchor.sourceKey)))
        throw RedactError(CaseReferenceAnchor::sourceKeyMessage);
}

void checkLimits(const CaseReferenceAnchor& anchor) {
    const std::string& kind = anchor.coordinateKind.value;
    const bool valid =
        digest::isSHA256HexDigest(anchor.fingerprint) && digest::isSHA256HexDigest(anchor.unitDigest) &&
        (kind == "text" || kind == "pdf" || kind == "image" || kind == "pdf-table") && anchor.position >= 0 &&
        anchor.position <= 2'147'483'646 && anchor.offset >= 0 && anchor.length >= 1 &&
        anchor.length <= CaseReferenceAnchor::lengthLimit && unicode::isValidUTF8(anchor.quote) &&
        unicode::utf16Length(anchor.quote) == anchor.length && anchor.offset + anchor.length <= 2'147'483'647 &&
        !unicode::trimmed(anchor.quote).empty() && unicode::isValidUTF8(anchor.sourceName) &&
        unicode::utf16Length(anchor.sourceName) >= 1 && unicode::utf16Length(anchor.sourceName) <= 1'024 &&
        unicode::isValidUTF8(anchor.location) && unicode::utf16Length(anchor.location) <= 4'096;
    if (!valid) throw RedactError(CaseReferenceAnchor::limitsMessage);
}

std::optional<PDFTableReference> optionalTable(const nlohmann::json& object) {
    auto found = object.find("pdfTable");
    if (found == object.end() || found->is_null()) return std::nullopt;
    return PDFTableReference::fromJSON(*found);
}

}  // namespace

namespace casereference {

std::string unitDigest(const std::string& text) { return FileDigest::sha256Hex(text); }

std::optional<std::string> wholeCharacterRange(const std::string& text, int64_t offset, int64_t length) {
    if (offset < 0 || length < 0 || !unicode::isValidUTF8(text)) return std::nullopt;
    const int64_t total = unicode::utf16Length(text);
    if (length > total || offset > total - length) return std::nullopt;
    bool startFits = offset == 0 || offset == total, endFits = offset + length == total || offset + length == 0;
    for (const TextRange& cluster : unicode::graphemeRanges(text)) {
        if (cluster.location == offset) startFits = true;
        if (cluster.location == offset + length) endFits = true;
    }
    if (!startFits || !endFits) return std::nullopt;
    return unicode::substringUTF16(text, TextRange{offset, length});
}

std::string lastPathComponent(const std::string& fileURL) {
    std::optional<std::filesystem::path> path = fileurl::decode(fileURL);
    if (path) return path->filename().string();
    const size_t slash = fileURL.rfind('/');
    return slash == std::string::npos ? fileURL : fileURL.substr(slash + 1);
}

}  // namespace casereference

bool CaseReferenceUnit::matches(const CaseReferenceAnchor& anchor) const {
    return fingerprint == anchor.fingerprint && position == anchor.position &&
           extractionVersion == anchor.coordinateKind.version && pdfTable == anchor.pdfTable &&
           casereference::unitDigest(text) == anchor.unitDigest;
}

void CaseReferenceAnchor::validate() const {
    checkTextVersion(*this);
    checkTableOrText(*this);
    checkLimits(*this);
}

void CaseReferenceAnchor::verify(const CaseReferenceUnit& unit) const {
    validate();
    const bool placeMatches = sourceKey ? unit.sourceKey == sourceKey : unit.position == position;
    const bool exact = unit.extractionVersion == coordinateKind.version && unit.fingerprint == fingerprint &&
                       unit.kind == coordinateKind.value && placeMatches && unit.pdfTable == pdfTable &&
                       casereference::unitDigest(unit.text) == unitDigest &&
                       casereference::wholeCharacterRange(unit.text, offset, length) == quote;
    if (!exact) throw RedactError(changedMessage);
}

nlohmann::ordered_json CaseReferenceAnchor::toJSON() const {
    nlohmann::ordered_json object;
    object["fingerprint"] = fingerprint;
    object["sourceName"] = sourceName;
    object["location"] = location;
    object["position"] = position;
    object["offset"] = offset;
    object["length"] = length;
    object["quote"] = quote;
    object["unitDigest"] = unitDigest;
    if (sourceKey) object["sourceKey"] = *sourceKey;
    if (pdfTable) object["pdfTable"] = pdfTable->toJSON();
    object["kind"] = coordinateKind.toJSON();
    return object;
}

CaseReferenceAnchor CaseReferenceAnchor::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) throw JSONFieldError("anchor is not an object");
    CaseReferenceAnchor anchor;
    anchor.fingerprint = jsonfields::requireString(value, "fingerprint");
    anchor.sourceName = jsonfields::requireString(value, "sourceName");
    anchor.location = jsonfields::requireString(value, "location");
    anchor.coordinateKind = TextCoordinateConfiguration::fromJSON(jsonfields::require(value, "kind"));
    anchor.position = jsonfields::requireInt(value, "position");
    anchor.offset = jsonfields::requireInt(value, "offset");
    anchor.length = jsonfields::requireInt(value, "length");
    anchor.quote = jsonfields::requireString(value, "quote");
    anchor.unitDigest = jsonfields::requireString(value, "unitDigest");
    anchor.sourceKey = jsonfields::optionalString(value, "sourceKey");
    anchor.pdfTable = optionalTable(value);
    return anchor;
}

void CaseReference::validate() const {
    std::optional<UUID> parsed = UUID::parse(id);
    const bool named = parsed && parsed->lowercaseString() == id && unicode::isValidUTF8(label) &&
                       unicode::utf16Length(label) >= 1 && unicode::utf16Length(label) <= 160 &&
                       !unicode::trimmed(label).empty() && unicode::isValidUTF8(note) &&
                       unicode::utf16Length(note) <= 2'000;
    if (!named) throw RedactError(invalidMessage);
    from.validate();
    to.validate();
}

nlohmann::ordered_json CaseReference::toJSON() const {
    nlohmann::ordered_json object;
    object["id"] = id;
    object["label"] = label;
    object["note"] = note;
    object["from"] = from.toJSON();
    object["to"] = to.toJSON();
    return object;
}

CaseReference CaseReference::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) throw JSONFieldError("reference is not an object");
    CaseReference reference;
    reference.id = jsonfields::requireString(value, "id");
    reference.label = jsonfields::requireString(value, "label");
    reference.note = jsonfields::requireString(value, "note");
    reference.from = CaseReferenceAnchor::fromJSON(jsonfields::require(value, "from"));
    reference.to = CaseReferenceAnchor::fromJSON(jsonfields::require(value, "to"));
    return reference;
}

nlohmann::ordered_json CaseReferenceTableSelection::toJSON() const {
    nlohmann::ordered_json object;
    object["session"] = session;
    object["revision"] = revision;
    return object;
}

CaseReferenceTableSelection CaseReferenceTableSelection::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) throw JSONFieldError("table selection is not an object");
    return {jsonfields::requireString(value, "session"), jsonfields::requireInt(value, "revision")};
}

}  // namespace velvane::core
