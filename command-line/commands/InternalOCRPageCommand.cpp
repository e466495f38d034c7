// "internal-ocr-page": the child side of isolated page OCR. Its result, the regions array, is the
// one thing it writes to standard output.
#include "analysis/ocr/IsolatedOCR.h"
#include "command-line/dispatcher/CommandTable.h"
#include "command-line/dispatcher/Replies.h"

namespace velvane::cli {

namespace {

void internalOCRPage(const std::filesystem::path& request) { printCompactJSON(ai::serveOCRPageRequest(request)); }

const WorkerCommandRegistration registration("internal-ocr-page", internalOCRPage);

}  // namespace

}  // namespace velvane::cli
