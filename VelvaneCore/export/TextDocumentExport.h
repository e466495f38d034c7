#pragma once
// The de-identified form of a reviewed text document: every enabled mask's text replaced by its
// mask text (permanent) or by a code whose original is kept as a restore entry (reversible).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "VelvaneCore/records/RecoveryEntry.h"
#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/records/DocumentReview.h"
#include "VelvaneCore/text-documents/TextDocument.h"

namespace velvane::core {

struct TextExport {
    std::string data;                    // the new file; empty unless asked for
    std::vector<RecoveryEntry> entries;  // in the order first needed; empty when permanent
    std::vector<std::string> texts;      // the new text of every unit
    std::map<UUID, std::string> groupTokens;
};

namespace TextDocuments {

constexpr const char* defaultMaskText = "〔已遮蔽〕";

// Whether the export of this review is reversible (the review's choice, else the default or a case).
bool exportsReversibly(const DocumentReview& review, bool reversibleByDefault);
// The mask's range in the unit text, in UTF-16 code units; throws when it does not fit the text.
TextRange maskRange(const Mask& mask, const DocumentUnit& unit);
// Reversible output draws on case bindings, then on the readable codebook of the review's scope
// (a document outside a case; the codebook in the data folder is updated under its lock), then on
// codes made from the namespace.
TextExport exportDocument(const TextDocument& document, const DocumentReview& review, bool reversibleByDefault,
                          const std::string& ns, bool writeData);

}  // namespace TextDocuments
}  // namespace velvane::core
