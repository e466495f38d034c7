#include "VelvaneCore/foundation/LineBreak.h"

#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

bool containsLineBreak(std::string_view text) {
    for (char32_t c : unicode::toUTF32(text))
        if ((c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) return true;
    return false;
}

}  // namespace velvane::core
