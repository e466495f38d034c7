// PowerPoint: slide, layout, master, notes and comment paragraphs and alternative texts.
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/office/OfficePackage.h"

namespace velvane::core {

void OfficePackage::extractPowerPoint() { throw RedactError("不支援此格式或超過 32 MB。"); }

}  // namespace velvane::core
