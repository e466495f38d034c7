#pragma once
// Documents and checks shared by the output tests.
#include <filesystem>
#include <string>
#include <vector>

#include "VelvaneCore/foundation/Mask.h"

namespace outputtest {

// The personal strings of the leak fixture, and lines beside them that stay readable.
const std::vector<std::string>& maskedStrings();
const std::vector<std::string>& unmaskedWords();

// A two-page A4 PDF holding the masked strings as visible text, as invisible (Tr 3) text, in its
// Info dictionary and XMP metadata, in an outline title and in a text annotation, beside
// unmasked lines. Page 2 holds unmasked lines only.
std::string leakFixturePDF();

// One mask per occurrence of each string in the page texts, from the character boxes.
std::vector<velvane::core::Mask> masksOver(const std::filesystem::path& pdf, const std::vector<std::string>& strings);

// The strings (of those given) found in the raw file or in any qpdf-decoded stream, in UTF-8,
// UTF-16BE or UTF-16LE.
std::vector<std::string> leakedStrings(const std::filesystem::path& pdf, const std::vector<std::string>& strings);

// Words Tesseract (chi_tra+eng) reads on page `page` rendered at 180 dpi.
std::string tesseractText(const std::filesystem::path& pdf, int page);

}  // namespace outputtest
