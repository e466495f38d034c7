#pragma once
// The interactive form fields of a PDF page as the analysis sees them: widget queries read
// through the object view, and the privacy scan that turns field values into masks and issues.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "VelvaneCore/records/AnalysisIssue.h"
#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/foundation/PIIKind.h"
#include "VelvaneCore/foundation/TextRegion.h"

class QPDFObjectHandle;

namespace velvane::core {

class PDFPage;

namespace PDFFormSession {

// A choice field whose field flags carry multiple selection.
bool isMultipleChoiceList(QPDFObjectHandle widget);
// The label the user sees for a choice widget's value: the option whose export value it is,
// else the value itself; none without a value.
std::optional<std::string> displayValue(QPDFObjectHandle widget);

// Masks for field values that are plausibly personal data of the chosen kinds, and issues for
// fields a person must look at, in the order of the page's annotations. Never throws.
std::pair<std::vector<Mask>, std::vector<AnalysisIssue>> formFindings(const PDFPage& page, int64_t pageIndex,
                                                                     const std::vector<TextRegion>& regions,
                                                                     const std::vector<Mask>& masks,
                                                                     const std::set<PIIKind>& kinds);

}  // namespace PDFFormSession
}  // namespace velvane::core
