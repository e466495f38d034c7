#include "VelvaneCore/pdf/ContentStreamFilters.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <set>
#include <string>

#include "VelvaneCore/pdf/PDFDocument.h"

namespace velvane::core {

namespace {

bool isImageFilter(QPDFObjectHandle filter) {
    static const std::set<std::string> imageOnly = {"/JBIG2Decode", "/DCTDecode", "/JPXDecode", "/CCITTFaxDecode"};
    return filter.isName() && imageOnly.count(filter.getName());
}

bool imageFiltered(QPDFObjectHandle stream) {
    if (!stream.isStream()) return false;
    QPDFObjectHandle filter = stream.getDict().getKey("/Filter");
    if (isImageFilter(filter)) return true;
    if (filter.isArray())
        for (int i = 0; i < filter.getArrayNItems(); ++i)
            if (isImageFilter(filter.getArrayItem(i))) return true;
    return false;
}

}  // namespace

bool hasImageFilteredContent(const PDFPage& page) {
    if (!page.hasPageObject()) return false;
    try {
        QPDFObjectHandle contents = page.pageObject().getKey("/Contents");
        if (imageFiltered(contents)) return true;
        if (contents.isArray())
            for (int i = 0; i < contents.getArrayNItems(); ++i)
                if (imageFiltered(contents.getArrayItem(i))) return true;
    } catch (const std::exception&) {
        return false;
    }
    return false;
}

}  // namespace velvane::core
