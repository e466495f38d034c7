#pragma once
// Which values may be marked again wherever else they occur, whether an occurrence has clean
// boundaries, which masks are same-value supplementary marks, and the repair check that finds
// saved supplementary marks the current rules would not make.
#include <set>
#include <string>
#include <vector>

#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/foundation/TextRegion.h"

namespace velvane::core::PropagationPolicy {

// The reason prefix of a supplementary mark, before the kind.
inline const std::string markerPrefix = "同文值補標";

bool qualifies(const std::string& value, PIIKind kind);
// The reason begins with "同文值補標：" and holds no "；".
bool isPropagated(const Mask& mask);
// Identifier kinds must not touch an ASCII letter, digit, "@" or "_" on either side
// (white space and dashes are stepped over); other kinds always have clean boundaries.
bool hasCleanBoundaries(const std::string& text, TextRange range, PIIKind kind);
bool isBoundaryKind(PIIKind kind);
// Ids of enabled supplementary marks on the pages that the current rules would not have made.
std::set<UUID> unreliableMarks(const std::vector<Mask>& masks, const std::vector<TextRegion>& regions,
                               const std::set<int64_t>& pages);

}  // namespace velvane::core::PropagationPolicy
