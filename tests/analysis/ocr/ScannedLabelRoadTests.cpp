// A scanned Traditional Chinese page with every labelled line of the detection rules, taken down
// the default road of the command-line tool (rules mode, automatic reading): every labelled
// value is masked, and the redacted copy read back holds none of them.
#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "CommandLineProcess.h"
#include "LegalPages.h"
#include "TextPageRenderer.h"
#include "VelvaneCore/platform/Unicode.h"
#include "tests/support/CommandOutput.h"

using namespace velvane;
namespace fs = std::filesystem;

namespace {

constexpr double a4Width = 595.276, a4Height = 841.89;  // points

// A PDF whose only page is a picture of the lines, as a scanner makes it.
void writeScan(const fs::path& path, const std::vector<std::string>& lines, const std::string& face) {
    tools::PageLayout layout;
    layout.fontFamily = face;
    layout.fontPoints = 12;
    layout.lineSpacing = 1.8;
    const tools::RenderedPage page = tools::renderTextPage(lines, layout);
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), a4Width, a4Height);
    cairo_t* cr = cairo_create(surface);
    tools::paintPagePicture(cr, page.bitmap, a4Width, a4Height);
    cairo_show_page(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
}

std::string shellQuoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::string squeezed(std::string text) {
    std::erase_if(text, [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\f'; });
    return text;
}

// The copy's first page read back with Tesseract, white space left out.
std::string readBack(const fs::path& pdf, const fs::path& scratch) {
    const fs::path picture = scratch / "readback";
    testsupport::commandOutput("pdftoppm -r 180 -gray -singlefile " + shellQuoted(pdf) + " " + shellQuoted(picture));
    return squeezed(testsupport::commandOutput("tesseract " + shellQuoted(picture.string() + ".pgm") +
                                               " - -l chi_tra+eng 2>/dev/null"));
}

std::string dropFirst(const std::string& s) {
    size_t n = 1;
    while (n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
    return s.substr(n);
}
std::string dropLast(const std::string& s) {
    size_t n = s.size() - 1;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

}  // namespace

class ScannedLabelRoad : public ::testing::TestWithParam<const char*> {};

TEST_P(ScannedLabelRoad, EveryLabelledValueIsMaskedInTheCopy) {
    clitest::CommandLineHome home;
    const fs::path folder = home.path() / "docs";
    fs::create_directories(folder);
    const fs::path file = folder / "調解聲請書.pdf";
    const tools::LegalPage page = tools::legalPage(0);
    writeScan(file, page.lines, GetParam());

    // A new user's road: only the mode is set; reading stays automatic.
    const nlohmann::json settings = home.reply({"settings", "--mode", "rules"});
    ASSERT_EQ(settings["settings"]["ocr"], "automatic");
    home.reply({"analyze", file.string()});
    // Every labelled value is masked whole: a mask reads as the value, one misread character aside.
    std::vector<std::string> masked;
    const nlohmann::json review = home.reply({"review", file.string(), "--include-text"});
    for (const nlohmann::json& mask : review["masks"])
        if (mask["enabled"] == true && mask.contains("text")) masked.push_back(squeezed(mask["text"]));
    for (const tools::LabelledValue& value : page.values) {
        const std::string wanted = squeezed(value.value);
        const double oneMisread = 1.0 - 1.0 / double(core::unicode::toUTF32(wanted).size());
        EXPECT_TRUE(std::any_of(masked.begin(), masked.end(), [&](const std::string& text) {
            return tools::characterAccuracy(text, wanted) >= oneMisread;
        })) << value.label << value.value << " not masked; masks: " << nlohmann::json(masked).dump();
    }
    home.reply({"confirm", file.string(), "--all"});
    const nlohmann::json exported = home.reply({"export", file.string()});
    const fs::path copy = exported["output"].get<std::string>();
    ASSERT_TRUE(fs::exists(copy));

    const std::string text = readBack(copy, home.path());
    // The read-back works: text outside the values is still there.
    const std::vector<std::string> kept{"駁回其請求", "民事訴訟法", "臺灣高等法院", "管轄法院"};
    EXPECT_GE(std::count_if(kept.begin(), kept.end(),
                            [&](const std::string& words) { return text.find(words) != std::string::npos; }),
              2)
        << text;
    ASSERT_EQ(page.values.size(), tools::ruleLabelWords().size());
    for (const tools::LabelledValue& value : page.values) {
        SCOPED_TRACE(value.label + value.value);
        const std::string whole = squeezed(value.value);
        for (const std::string& part : {whole, dropFirst(whole), dropLast(whole)})
            EXPECT_EQ(text.find(part), std::string::npos) << part << " readable in " << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Faces, ScannedLabelRoad, ::testing::Values("AR PL UMing TW", "Noto Sans CJK TC"),
                         [](const auto& info) { return info.index == 0 ? std::string("Ming") : std::string("Sans"); });
