#pragma once
// Canonical JSON: the one writer whose bytes every digest, signature, record stem and stored
// record shares. Keys sorted by UTF-16 code units, "/" written as "\/", non-ASCII unescaped,
// doubles in shortest round-trip form, compact unless pretty is asked for.
// Fixed once for the whole system because export proofs digest these bytes: control characters
// without a short escape are written as lower-case "\u001f"; doubles use std::to_chars shortest
// form, so integral values have no fraction ("612") and large or tiny ones take an exponent with
// a sign ("1e+21", "1e-07"); NaN and infinity cannot be written (std::invalid_argument).
#include <nlohmann/json.hpp>
#include <string>

namespace velvane::core {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

struct CanonicalJSON {
    // Compact canonical text.
    static std::string write(const json& value);
    // Pretty canonical text: two-space indent, " : " after keys as the stored records use.
    static std::string writePretty(const json& value);
    // Parses strict JSON (no comments, no trailing commas); throws std::invalid_argument.
    static json parse(std::string_view text);
    // Compares two keys by UTF-16 code units (the sort order of the writer).
    static bool utf16Less(const std::string& a, const std::string& b);
};

}  // namespace velvane::core
