#pragma once
// Spreadsheet cell formats that the text model needs: dates shown as the workbook shows them,
// and cell styles that wrap a grown text.
#include <libxml/tree.h>

#include <map>
#include <optional>
#include <string>

namespace velvane::core::ExcelCellStyles {

// "yyyy/mm/dd" (with " hh:mm:ss" when the value has a time) for a numeric value whose cell
// format is a date format; none otherwise.
std::optional<std::string> excelDateText(const std::string& value, const std::optional<std::string>& style,
                                         xmlDoc* styles, bool date1904);
// The cell element holding the node (itself or its nearest ancestor "c" in the SpreadsheetML namespace).
xmlNode* cellElement(xmlNode* node);
// Gives the cell holding the node a style that wraps its text: a copy of its style made once per
// style and remembered in wrapped. "Excel 儲存格樣式無效，無法安全調整換行。" when there is no such style.
void wrapCellStyle(xmlNode* node, xmlDoc* styles, std::map<int, int>& wrapped);

}  // namespace velvane::core::ExcelCellStyles
