#pragma once
// The command handlers behind the frame's dispatch. Each returns its exit status and sets the
// call's output only when it succeeds.
#include "pdf-pages/ToolSupport.h"

namespace velvane::pdfpages {

int planMode(const CommandCall& call);                   // OUT
int finalizeFilledAppearances(const CommandCall& call);  // --finalize-filled-form IN OUT
int protectPDF(const CommandCall& call);                 // --protect-pdf IN [OUT]
int visualSignatureCommand(const CommandCall& call);     // --visual-signature IN [OUT]
int flattenPDF(const CommandCall& call);                 // --flatten-pdf IN [OUT]
int listCommand(const CommandCall& call);                // --multiple-choices IN [OUT]

}  // namespace velvane::pdfpages
