// --protect-pdf: a revision 6 (AES-256) protected copy, verified by opening it again with each
// new password before success is reported.
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>

#include "VelvaneCore/platform/Unicode.h"
#include "pdf-pages/Commands.h"
#include "pdf-pages/SignaturePolicy.h"

namespace velvane::pdfpages {

namespace {

constexpr size_t kRequestLimit = 4096;
constexpr size_t kPasswordBytes = 127;

// A password string, or nullopt when the member is missing, too long or holds control characters.
std::optional<std::string> password(const nlohmann::json& request, const char* key) {
    auto it = request.find(key);
    if (it == request.end() || !it->is_string()) return std::nullopt;
    std::string text = it->get<std::string>();
    if (text.size() > kPasswordBytes || core::unicode::containsControlOrFormat(text)) return std::nullopt;
    return text;
}

struct Protection {
    std::string reader;
    std::string owner;
    bool printing = false;
    bool editing = false;
};

std::optional<Protection> protectionFrom(const nlohmann::json& request) {
    auto reader = password(request, "reader");
    auto owner = password(request, "owner");
    auto printing = jsonBool(request, "printing");
    auto editing = jsonBool(request, "editing");
    if (!reader || !owner || owner->empty() || *owner == *reader || !printing || !editing) return std::nullopt;
    return Protection{*reader, *owner, *printing, *editing};
}

void writeProtected(QPDF& pdf, const std::string& path, const Protection& p) {
    QPDFWriter writer(pdf, path.c_str());
    writer.setR6EncryptionParameters(p.reader.c_str(), p.owner.c_str(), true, true, p.editing, p.editing, p.editing,
                                     p.editing, p.printing ? qpdf_r3p_full : qpdf_r3p_none, true);
    writer.write();
}

bool verifyProtected(const std::string& path, const Protection& p, size_t pageCount) {
    auto asReader = openPDF(path, p.reader);
    auto asOwner = openPDF(path, p.owner);
    int revision = 0, permissions = 0;
    if (!asReader->isEncrypted(revision, permissions) || revision != 6) return false;
    if (!asReader->userPasswordMatched() || asReader->ownerPasswordMatched()) return false;
    if (!asOwner->ownerPasswordMatched()) return false;
    if (asReader->allowPrintLowRes() != p.printing || asReader->allowPrintHighRes() != p.printing) return false;
    if (asReader->allowModifyAssembly() != p.editing || asReader->allowModifyForm() != p.editing ||
        asReader->allowModifyAnnotation() != p.editing || asReader->allowModifyOther() != p.editing)
        return false;
    return asReader->getAllPages().size() == pageCount;
}

}  // namespace

int protectPDF(const CommandCall& call) {
    std::optional<nlohmann::json> request = readJSONRequest(call.input, kRequestLimit);
    if (!request || !request->is_object()) return kFailure;
    std::optional<std::string> existingOwner = password(*request, "existingOwner");
    if (!existingOwner) return kFailure;

    std::unique_ptr<QPDF> pdf;
    try {
        pdf = openPDF(call.inputPath(), *existingOwner);
    } catch (const QPDFExc& error) {
        if (error.getErrorCode() == qpdf_e_password) return kOwnerPasswordNeeded;
        throw;
    }
    if (pdf->isEncrypted() && (existingOwner->empty() || !pdf->ownerPasswordMatched())) return kOwnerPasswordNeeded;
    if (!allowsUnsignedPDFRewrite(*pdf)) return kSignedInput;
    size_t pageCount = pdf->getAllPages().size();
    if (pageCount == 0) return kFailure;
    if (!call.writes()) {
        call.output = decimalText(static_cast<unsigned long long>(pageCount));
        return kSuccess;
    }

    std::optional<Protection> protection = protectionFrom(*request);
    if (!protection) return kFailure;
    writeProtected(*pdf, call.outputPath(), *protection);
    return verifyProtected(call.outputPath(), *protection, pageCount) ? kSuccess : kFailure;
}

}  // namespace velvane::pdfpages
