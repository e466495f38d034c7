#pragma once
// The checks that decide whether a journal describes one coherent new document or one coherent
// split before anything trusts it: same document, configuration and transaction throughout, new
// files only (the case catalog alone may be replaced), per-file size limits, and values that the
// stores themselves would accept. Nothing here writes.
#include "VelvaneCore/jobs/NewDocumentJournal.h"

namespace velvane::core::initialization {

// Throws RedactError with the journal's messages, or the errors of the checks it delegates to.
void validateIntent(const Intent& intent);
void validateGroup(const GroupIntent& group);

}  // namespace velvane::core::initialization
