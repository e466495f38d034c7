#include <gtest/gtest.h>

#include <cairo-pdf.h>

#include <filesystem>
#include <fstream>

#include "VelvaneCore/foundation/RedactError.h"
#include "analysis/ocr/ConfiguredProcessing.h"
#include "tests/support/TestFolder.h"
#include "tests/support/TextLayerPDF.h"

using namespace velvane;
namespace fs = std::filesystem;
using core::OCRChoice;
using core::OCRPreference;

namespace {

class ConfiguredProcessingTest : public ::testing::Test {
protected:

    // A one-page PDF with a line of text, or with only a picture.
    fs::path pdf(const std::string& name, bool text) {
        fs::path path = folder_ / name;
        if (text) {
            testsupport::TextLayerLayout where;
            where.width = 300;
            where.height = 200;
            where.font = "Noto Sans CJK TC 14";
            where.left = where.top = 20;
            testsupport::writeTextLayerPDF(path, {{"病歷複製本 Contract"}}, where);
        } else {
            cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 300, 200);
            cairo_t* cr = cairo_create(surface);
            cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 50, 50);
            cairo_t* pc = cairo_create(picture);
            cairo_set_source_rgb(pc, 0.2, 0.4, 0.6);
            cairo_paint(pc);
            cairo_destroy(pc);
            cairo_set_source_surface(cr, picture, 10, 10);
            cairo_paint(cr);
            cairo_surface_destroy(picture);
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
        }
        return path;
    }
    static core::AppSettings with(OCRPreference preference) {
        core::AppSettings s;
        s.ocr = preference;
        return s;
    }
    testsupport::TemporaryFolder temporary_;
    fs::path folder_ = temporary_.path();
};

TEST_F(ConfiguredProcessingTest, FollowsThePreferenceAndTheFile) {
    const fs::path photo = folder_ / "photo.JPG";  // never opened
    const fs::path missingPDF = folder_ / "missing.pdf";
    struct Case {
        const char* name;
        OCRPreference preference;
        fs::path file;
        OCRChoice expected;
    } cases[]{
        {"paddle on an image", OCRPreference::paddle, photo, OCRChoice::paddle},
        {"vision on an image", OCRPreference::vision, photo, OCRChoice::vision},
        {"paddle on an unopened PDF", OCRPreference::paddle, missingPDF, OCRChoice::paddle},
        {"vision on an unopened PDF", OCRPreference::vision, missingPDF, OCRChoice::vision},
        {"native does not inspect the PDF", OCRPreference::native, missingPDF, OCRChoice::native},
        {"automatic on an image", OCRPreference::automatic, photo, OCRChoice::paddle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ai::ConfiguredProcessing::choice(c.file, with(c.preference)), c.expected);
    }
    try {
        ai::ConfiguredProcessing::choice(photo, with(OCRPreference::native));
        FAIL();
    } catch (const core::RedactError& e) {
        EXPECT_EQ(e.description(), "此檔案是圖片，請在設定改用自動或文字辨識。");
    }
    EXPECT_ANY_THROW(ai::ConfiguredProcessing::choice(missingPDF, with(OCRPreference::automatic)));
}

TEST_F(ConfiguredProcessingTest, AutomaticReadsTheTextLayerOnlyWhenEveryPageHasOne) {
    EXPECT_EQ(ai::ConfiguredProcessing::choice(pdf("text.pdf", true), with(OCRPreference::automatic)), OCRChoice::native);
    EXPECT_EQ(ai::ConfiguredProcessing::choice(pdf("scan.pdf", false), with(OCRPreference::automatic)), OCRChoice::paddle);
    EXPECT_EQ(ai::ConfiguredProcessing::choice(pdf("text2.pdf", true), with(OCRPreference::automatic), std::set<int64_t>{}),
              OCRChoice::paddle);
}

}  // namespace
