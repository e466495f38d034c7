#pragma once
// The header and footer page-number model of a Word document. Only its empty value is made so
// far: no page-number field is kept, every field shows its last result as fixed text.
#include <string>
#include <vector>

namespace velvane::core {

struct WordPageMargins {
    std::vector<std::string> headers;
    std::vector<std::string> footers;
    int firstPage = 1;
    std::string pageStyle = "decimal";
    bool fieldsAllowed = false;
    std::vector<std::string> sections;
    std::vector<std::string> templates;
    std::vector<std::string> observedTemplates;
    bool operator==(const WordPageMargins&) const = default;
};

}  // namespace velvane::core
