#pragma once
// The repeating header rows of Word tables, so that a paragraph of an ordinary row knows which
// column headings it stands under.
#include <libxml/tree.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace velvane::core::WordTableHeaders {

struct TableHeader {
    std::set<const xmlNode*> rows;
    std::string text;
};
using HeaderMap = std::map<const xmlNode*, TableHeader>;

HeaderMap collect(xmlDoc* document);
std::vector<std::string> headerTexts(const xmlNode* node, const HeaderMap& map);
bool isExcluded(const xmlNode* element);

}  // namespace velvane::core::WordTableHeaders
