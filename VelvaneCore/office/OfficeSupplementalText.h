#pragma once
// Why a unit's text may not be visible as such: hidden formatting, deleted revisions, hidden
// slides, shapes, sheets, rows and columns; and whether a unit lies outside the main body.
#include <libxml/tree.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "VelvaneCore/text-model/DocumentUnit.h"

namespace velvane::core::OfficeSupplementalText {

std::optional<std::string> paragraphHint(xmlNode* paragraph);
std::set<int> hiddenColumns(xmlDoc* worksheet);
std::optional<std::string> cellHint(const xmlNode* cell, const std::set<int>& hiddenColumns, bool sheetHidden);
int columnNumber(std::string_view letters);
bool isSupplemental(const DocumentUnit& unit, const std::string& ext);

}  // namespace velvane::core::OfficeSupplementalText
