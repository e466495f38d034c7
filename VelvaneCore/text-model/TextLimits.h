#pragma once
// The most units and unit text one text document may have: what review and write-back can handle.
#include <cstddef>

namespace velvane::core::TextLimits {

constexpr size_t unitLimit = 20'000;
constexpr size_t textByteLimit = 2'097'152;
constexpr const char* message = "文件文字超過 2 MB 或 20,000 個區段，請先分割文件。";

}  // namespace velvane::core::TextLimits
