#include "TextPageRenderer.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "VelvaneCore/platform/Unicode.h"

namespace velvane::tools {

namespace {

const char* const kCorpus =
    "本契約由甲乙雙方基於平等互惠原則訂定，雙方同意遵守下列各項條款。"
    "甲方應於每月五日前將款項匯入乙方指定之銀行帳戶，逾期未付者應按日加計違約金。"
    "當事人之姓名、住址、電話號碼及身分證統一編號等個人資料，應依個人資料保護法妥善保管。"
    "本院審理後認為，原告所提出之證據不足以證明被告有侵權行為，故駁回其請求。"
    "公司董事會於本年度第三次會議中決議，通過新設立研究發展部門之預算與人事案。"
    "如有爭議，雙方同意以臺灣臺北地方法院為第一審管轄法院，並適用中華民國法律。"
    "申請人應檢具相關文件，向主管機關提出申請，經審查合格後始得核發許可證明。"
    "為保障消費者權益，業者應於商品標示中清楚載明製造日期、有效期限及成分內容。"
    "會議紀錄經主席確認後，應於七日內送達各出席人員，如有異議應於三日內提出。"
    "本計畫之執行期間自民國一百十三年一月一日起至同年十二月三十一日止，共計一年。"
    "承租人不得將租賃物轉租或轉借他人使用，亦不得變更其用途或為違法之使用。"
    "醫療機構應依病人之請求，提供病歷複製本，並得酌收必要之工本費用。"
    "教育部公布新學年度課程綱要，強調跨領域學習與學生自主探索能力之培養。"
    "市政府將於下個月起實施新的交通管制措施，以改善市區道路壅塞之情形。"
    "證人於法庭上陳述，案發當晚曾在現場附近看見一名身穿黑色外套之男子。";

}  // namespace

std::vector<std::string> denseTraditionalChineseLines(int lineCount, int charactersPerLine, int page) {
    const std::vector<std::string> characters = core::unicode::graphemes(kCorpus);
    std::vector<std::string> lines;
    size_t position = size_t(page) * size_t(lineCount) * size_t(charactersPerLine) * 7 % characters.size();
    for (int l = 0; l < lineCount; ++l) {
        std::string line;
        for (int c = 0; c < charactersPerLine; ++c) {
            line += characters[position];
            position = (position + 1) % characters.size();
        }
        lines.push_back(line);
    }
    return lines;
}

RenderedPage renderTextPage(const std::vector<std::string>& lines, const PageLayout& layout) {
    const int width = int(std::lround(210.0 / 25.4 * layout.dpi));
    const int height = int(std::lround(297.0 / 25.4 * layout.dpi));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);

    PangoLayout* pango = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string(layout.fontFamily.c_str());
    const double pixels = layout.fontPoints * layout.dpi / 72.0;
    pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
    pango_layout_set_font_description(pango, font);

    RenderedPage page;
    const double margin = layout.marginMillimetres / 25.4 * layout.dpi;
    double y = margin;
    for (const auto& text : lines) {
        pango_layout_set_text(pango, text.c_str(), -1);
        PangoRectangle ink, logical;
        pango_layout_get_pixel_extents(pango, &ink, &logical);
        cairo_move_to(cr, margin, y);
        pango_cairo_show_layout(cr, pango);
        page.lines.push_back(RenderedLine{text, int(margin) + logical.x, int(y) + logical.y, logical.width, logical.height});
        y += pixels * layout.lineSpacing;
        if (y + pixels > height - margin) break;
    }
    g_object_unref(pango);
    pango_font_description_free(font);
    cairo_destroy(cr);
    cairo_surface_flush(surface);

    page.bitmap.width = width;
    page.bitmap.height = height;
    page.bitmap.rgba.resize(size_t(width) * size_t(height) * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int r = 0; r < height; ++r) {
        const uint32_t* src = reinterpret_cast<const uint32_t*>(data + size_t(r) * size_t(stride));
        uint8_t* dst = page.bitmap.row(r);
        for (int c = 0; c < width; ++c) {
            uint32_t p = src[c];  // premultiplied ARGB in native order
            dst[c * 4] = uint8_t(p >> 16);
            dst[c * 4 + 1] = uint8_t(p >> 8);
            dst[c * 4 + 2] = uint8_t(p);
            dst[c * 4 + 3] = uint8_t(p >> 24);
        }
    }
    cairo_surface_destroy(surface);
    return page;
}

namespace {
// Levenshtein distance over characters.
size_t editDistance(const std::u32string& a, const std::u32string& b) {
    std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= b.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

std::u32string withoutSpaces(const std::string& s) {
    std::u32string out;
    for (char32_t c : core::unicode::toUTF32(s))
        if (!core::unicode::isWhiteSpace(c)) out.push_back(c);
    return out;
}
}  // namespace

double characterAccuracy(const std::string& recognised, const std::string& expected) {
    const auto a = withoutSpaces(recognised), b = withoutSpaces(expected);
    return b.empty() ? 1.0 : 1.0 - double(editDistance(a, b)) / double(b.size());
}

void paintPagePicture(cairo_t* cr, const core::PageBitmap& bitmap, double pageWidth, double pageHeight) {
    cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, bitmap.width, bitmap.height);
    cairo_surface_flush(picture);
    unsigned char* data = cairo_image_surface_get_data(picture);
    const int stride = cairo_image_surface_get_stride(picture);
    for (int y = 0; y < bitmap.height; ++y) {
        const uint8_t* from = bitmap.row(y);
        uint32_t* to = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < bitmap.width; ++x)
            to[x] = (uint32_t(from[4 * x]) << 16) | (uint32_t(from[4 * x + 1]) << 8) | uint32_t(from[4 * x + 2]);
    }
    cairo_surface_mark_dirty(picture);
    cairo_save(cr);
    cairo_scale(cr, pageWidth / bitmap.width, pageHeight / bitmap.height);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(picture);
}

}  // namespace velvane::tools
