#include "VelvaneCore/jobs/CaseSearchHitCheck.h"

#include <cctype>
#include <cmath>

#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/records/DocumentFileKey.h"

namespace velvane::core::casesearchhit {

bool tableLocationIsValid(const CaseSearchHit& hit) {
    if (!hit.tableBounds || hit.tableBounds->size() != 4) return false;
    if (hit.coordinateKind.value != "pdf" || !digest::isSHA256HexDigest(hit.fingerprint)) return false;
    std::optional<std::filesystem::path> path = fileurl::decode(hit.source);
    if (!path) return false;
    std::string extension = path->extension().string();
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (extension != ".pdf") return false;
    if (hit.position < 0 || hit.position >= 5'000 || hit.offset != 0 || hit.length != 0 || hit.pageTextDigest)
        return false;
    const std::vector<double>& box = *hit.tableBounds;
    for (double value : box)
        if (!std::isfinite(value) || value < 0 || value > 1) return false;
    const double x = box[0], y = box[1], width = box[2], height = box[3];
    return x >= 0 && y >= 0 && width > 0 && height > 0 && x + width <= 1.000001 && y + height <= 1.000001;
}

void verifySource(const CaseSearchHit& hit, std::stop_token stop) {
    if (hit.tableBounds && !tableLocationIsValid(hit)) throw RedactError(tableLocationMessage);
    std::optional<std::filesystem::path> path = fileurl::decode(hit.source);
    if (!path) throw RedactError(changedMessage);
    if (stop.stop_requested()) throw OperationCancelled();
    const std::string contentDigest = FileDigest::sha256(*path, [&] {
        if (stop.stop_requested()) throw OperationCancelled();
    });
    if (contentDigest != hit.fingerprint) throw RedactError(changedMessage);
}

}  // namespace velvane::core::casesearchhit
