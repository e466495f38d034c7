// "internal-ocr-page": the child side of isolated page OCR. Its reply is the regions array.
#include "analysis/ocr/IsolatedOCR.h"
#include "command-line/dispatcher/CommandTable.h"
#include "command-line/dispatcher/PathArgument.h"

namespace velvane::cli {

namespace {

nlohmann::json internalOCRPage(const std::vector<std::string>& arguments) {
    return ai::serveOCRPageRequest(singlePathArgument(arguments));
}

const CommandRegistration registration("internal-ocr-page", internalOCRPage, true);

}  // namespace

}  // namespace velvane::cli
