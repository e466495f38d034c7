#pragma once
// A unit's replacement text spread over the text pieces (runs, text nodes) that held the old text,
// so each piece keeps its formatting: unchanged characters stay in their piece, a replaced stretch
// takes the piece of its first replaced character, an insertion joins the next kept character's
// piece, text added at the end joins the last piece.
#include <string>
#include <vector>

namespace velvane::core::TextGeometry {

// One new piece per old piece, joined equal to the replacement; RedactError when it cannot be placed.
std::vector<std::string> distribute(const std::string& replacement, const std::vector<std::string>& pieces);

}  // namespace velvane::core::TextGeometry
