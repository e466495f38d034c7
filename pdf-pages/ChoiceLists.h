#pragma once
// Multiple-selection list fields: reading their options and selections, applying a selection
// with a freshly drawn list-box appearance, and proving the written file holds the request.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFFormFieldObjectHelper.hh>

#include <nlohmann/json.hpp>

#include <optional>

namespace velvane::pdfpages {

// Field flag of multiple-selection choice fields.
inline constexpr unsigned long long kMultiSelectFlag = 0x200000;

// The document state (reading) or the request entries applied (writing).
nlohmann::json multipleChoices(QPDF& pdf, const std::optional<nlohmann::json>& request, bool verify);
// One field's list state: {"labels", "exports", "selected"}.
nlohmann::json listState(QPDFFormFieldObjectHelper field, bool verify);

}  // namespace velvane::pdfpages
