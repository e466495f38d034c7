#include "analysis/ocr/TraditionalCharacters.h"

#include <opencc/opencc.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <memory>
#include <unordered_set>

#include "VelvaneCore/foundation/BundleResources.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::ai {

namespace {

struct ConverterCloser {
    void operator()(opencc_t converter) const { opencc_close(converter); }
};
using Converter = std::unique_ptr<std::remove_pointer_t<opencc_t>, ConverterCloser>;

Converter openConverter() {
    const std::string config = core::BundleResources::path("traditional-characters", "json").string();
    opencc_t converter = opencc_open(config.c_str());
    if (converter == reinterpret_cast<opencc_t>(-1)) throw core::RedactError("缺少繁體中文字形轉換資料。");
    return Converter(converter);
}

std::string convert(opencc_t converter, const std::string& text) {
    char* converted = opencc_convert_utf8(converter, text.c_str(), text.size());
    if (!converted) return text;
    std::string result(converted);
    opencc_convert_utf8_free(converted);
    return result;
}

bool isOneCharacter(const std::string& text) { return core::unicode::graphemes(text).size() == 1; }

}  // namespace

bool isTraditionalCharacter(const std::string& character) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* big5 = ucnv_open("windows-950-2000", &status);
    if (U_FAILURE(status)) return false;
    ucnv_setFromUCallBack(big5, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    std::u16string utf16(character.size() + 1, u'\0');
    int32_t length = 0;
    u_strFromUTF8(utf16.data(), int32_t(utf16.size()), &length, character.data(), int32_t(character.size()), &status);
    char bytes[16];
    if (U_SUCCESS(status)) ucnv_fromUChars(big5, bytes, sizeof bytes, utf16.data(), length, &status);
    ucnv_close(big5);
    return U_SUCCESS(status) && length > 0;
}

std::vector<std::string> traditionalDictionary(const std::vector<std::string>& characters) {
    Converter converter = openConverter();
    const std::unordered_set<std::string> emitted(characters.begin(), characters.end());
    std::vector<std::string> result = characters;
    for (size_t i = 1; i < result.size(); ++i) {
        const std::string& entry = characters[i];
        if (!isOneCharacter(entry)) continue;
        std::string traditional = convert(converter.get(), entry);
        if (traditional == entry || !isOneCharacter(traditional)) continue;
        if (emitted.count(traditional) && isTraditionalCharacter(entry)) continue;
        result[i] = std::move(traditional);
    }
    return result;
}

}  // namespace velvane::ai
