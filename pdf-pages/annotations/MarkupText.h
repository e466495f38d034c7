#pragma once
// Text values of markup requests: UTF-8 strings within a length in UTF-16 units, without control
// characters (tab, line feed and carriage return only where line breaks are allowed).
#include <nlohmann/json.hpp>

namespace velvane::pdfpages {

struct MarkupTextRule {
    size_t maxUnits;
    bool lineBreaks;
    bool allowBlank;  // empty or only white space
};

bool isMarkupText(const nlohmann::json& value, MarkupTextRule rule);

}  // namespace velvane::pdfpages
