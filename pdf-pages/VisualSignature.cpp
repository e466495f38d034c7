// --visual-signature: a rubber-stamp annotation whose normal appearance is the first page of a
// supplied one-page picture PDF. No signature field, no cryptographic signature.
#include "pdf-pages/Commands.h"
#include "pdf-pages/SignaturePolicy.h"
#include "pdf-pages/StrictBase64.h"

namespace velvane::pdfpages {

namespace {

constexpr size_t kAppearanceLimit = 25'165'824;

struct Placement {
    size_t page = 0;
    QPDFObjectHandle::Rectangle rect;
    std::string id;
    std::string appearance;
};

std::optional<Placement> placementFrom(const nlohmann::json& request, size_t pageCount) {
    Placement placement;
    if (auto it = request.find("page"); it != request.end()) {
        auto page = jsonInteger(*it);
        if (!page || *page < 0 || uint64_t(*page) >= pageCount) return std::nullopt;
        placement.page = size_t(*page);
    } else if (pageCount == 0) {
        return std::nullopt;
    }
    auto rect = request.find("rect");
    auto id = request.find("id");
    auto appearance = request.find("appearance");
    if (rect == request.end() || !rect->is_array() || rect->size() != 4) return std::nullopt;
    if (id == request.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) return std::nullopt;
    if (appearance == request.end() || !appearance->is_string()) return std::nullopt;
    double v[4];
    for (size_t i = 0; i < 4; ++i) {
        auto number = jsonNumber((*rect)[i]);
        if (!number) return std::nullopt;
        v[i] = *number;
    }
    if (!(v[2] > v[0]) || !(v[3] > v[1])) return std::nullopt;
    placement.rect = QPDFObjectHandle::Rectangle(v[0], v[1], v[2], v[3]);
    placement.id = id->get<std::string>();
    auto bytes = decodeStrictBase64(appearance->get_ref<const std::string&>(), kAppearanceLimit);
    if (!bytes || bytes->empty()) return std::nullopt;
    placement.appearance = std::move(*bytes);
    return placement;
}

}  // namespace

int visualSignatureCommand(const CommandCall& call) {
    std::unique_ptr<QPDF> pdf = openPDF(call.inputPath());
    if (pdf->isEncrypted() || !allowsUnsignedPDFRewrite(*pdf)) return kFailure;
    std::vector<QPDFObjectHandle> pages = pdf->getAllPages();
    if (!call.writes()) return kSuccess;

    std::optional<nlohmann::json> request = readJSONRequest(call.input, kRequestCap);
    if (!request || !request->is_object()) return kFailure;
    std::optional<Placement> placement = placementFrom(*request, pages.size());
    if (!placement) return kFailure;

    QPDFObjectHandle annotation =
        pdf->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Stamp /F 4 /AP << >> >>"));
    QPDFObjectHandle form = formFromPDFBytes(*pdf, placement->appearance, "signature appearance", false);
    if (form.isNull()) return kFailure;
    annotation.getKey("/AP").replaceKey("/N", form);
    QPDFObjectHandle page = pages[placement->page];
    annotation.replaceKey("/NM", QPDFObjectHandle::newString(placement->id));
    annotation.replaceKey("/P", page);
    annotation.replaceKey("/Rect", QPDFObjectHandle::newArray(placement->rect));

    QPDFObjectHandle annotations = page.getKey("/Annots");
    if (annotations.isArray()) {
        annotations = annotations.shallowCopy();
    } else if (annotations.isNull()) {
        annotations = QPDFObjectHandle::newArray();
    } else {
        return kFailure;
    }
    annotations.appendItem(annotation);
    page.replaceKey("/Annots", annotations);
    writePDF(*pdf, call.outputPath());
    return kSuccess;
}

}  // namespace velvane::pdfpages
