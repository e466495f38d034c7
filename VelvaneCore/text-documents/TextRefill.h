#pragma once
// Writing changed unit texts back into a file of the document's own format, and refilling an
// edited, coded document with the originals of a restore payload. Pure: nothing touches disk.
#include <string>
#include <vector>

#include "VelvaneCore/records/RecoveryEntry.h"
#include "VelvaneCore/text-documents/TextDocument.h"

namespace velvane::core::TextDocuments {

// The bytes of a file like the document whose unit i reads texts[i]; an Office copy is read back
// and must give exactly these texts. OpenDocument text is refused until its engine exists.
std::string writeBack(const TextDocument& document, const std::vector<std::string>& texts, bool reflowSlides);
// The extraction a refill writes back through (plain text: the document itself).
TextDocument prepareForRefill(const TextDocument& document);
// Every code of the entries replaced by its original; refuses foreign, altered or cut codes and a
// document without any code.
std::string restoreEdited(const TextDocument& document, const std::vector<RecoveryEntry>& entries);

}  // namespace velvane::core::TextDocuments
