#include "VelvaneCore/records/PDFTableReference.h"

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/records/DocumentFileKey.h"

namespace velvane::core {

void PDFTableReference::validateIdentity() const {
    const bool valid = version == 1 && digest::isSHA256HexDigest(session) &&
                       digest::isSHA256HexDigest(snapshotFingerprint) && digest::isSHA256HexDigest(fingerprint) &&
                       table >= 0 && table <= 999 && (!cell || (*cell >= 0 && *cell <= 99'999));
    if (!valid) throw RedactError(identityMessage);
}

nlohmann::ordered_json PDFTableReference::toJSON() const {
    nlohmann::ordered_json object;
    object["version"] = version;
    object["session"] = session;
    object["snapshotFingerprint"] = snapshotFingerprint;
    object["fingerprint"] = fingerprint;
    object["table"] = table;
    if (cell) object["cell"] = *cell;
    return object;
}

PDFTableReference PDFTableReference::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) throw JSONFieldError("table reference is not an object");
    PDFTableReference reference;
    reference.version = jsonfields::requireInt(value, "version");
    reference.session = jsonfields::requireString(value, "session");
    reference.snapshotFingerprint = jsonfields::requireString(value, "snapshotFingerprint");
    reference.fingerprint = jsonfields::requireString(value, "fingerprint");
    reference.table = jsonfields::requireInt(value, "table");
    reference.cell = jsonfields::optionalInt(value, "cell");
    return reference;
}

}  // namespace velvane::core
