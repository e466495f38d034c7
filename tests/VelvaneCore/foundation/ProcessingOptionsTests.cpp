#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "VelvaneCore/foundation/AppSettings.h"
#include "VelvaneCore/foundation/ProcessingOptions.h"
#include "VelvaneCore/platform/JSONFields.h"

using namespace velvane::core;

namespace {

TEST(ProcessingOptions, RawValuesAreExact) {
    EXPECT_EQ(auditmode::fromRawValue("rules"), AuditMode::rules);
    for (const char* bad : {"Rules", "RULES", " rules", ""}) {
        EXPECT_FALSE(auditmode::fromRawValue(bad)) << bad;
        EXPECT_THROW(auditmode::decode(nlohmann::json(bad)), JSONFieldError) << bad;
    }
    EXPECT_THROW(ocrchoice::decode(nlohmann::json(1)), JSONFieldError);
    for (AuditMode mode : auditmode::allCases) EXPECT_EQ(auditmode::decode(auditmode::rawValue(mode)), mode);
    for (OCRChoice choice : ocrchoice::allCases) EXPECT_EQ(ocrchoice::decode(ocrchoice::rawValue(choice)), choice);
}

TEST(ProcessingOptions, LabelsAndOrder) {
    EXPECT_EQ(auditmode::allCases, (std::array{AuditMode::rules, AuditMode::standard, AuditMode::enhanced}));
    EXPECT_EQ(ocrchoice::allCases, (std::array{OCRChoice::native, OCRChoice::paddle, OCRChoice::vision}));
    EXPECT_EQ(auditmode::title(AuditMode::rules), "快速規則（不含語意姓名）");
    EXPECT_EQ(auditmode::title(AuditMode::standard), "規則＋Qwen");
    EXPECT_EQ(auditmode::title(AuditMode::enhanced), "加強：三次 Qwen 與控制值檢查");
    EXPECT_EQ(ocrchoice::title(OCRChoice::native), "PDF 文字層（不做 OCR）");
    EXPECT_EQ(ocrchoice::title(OCRChoice::paddle), "PaddleOCR（依硬體選模型）");
    EXPECT_EQ(ocrchoice::title(OCRChoice::vision), "Tesseract（系統內建）");
    EXPECT_EQ(ocrchoice::id(OCRChoice::vision), "vision");
    EXPECT_EQ(ocrpreference::label(OCRPreference::native), "僅讀取 PDF 文字層");
    EXPECT_EQ(visionlanguage::label(VisionLanguage::traditionalChinese), "繁體中文與英文（預設）");
    EXPECT_EQ(visionlanguage::fromRawValue("ja-JP"), VisionLanguage::japanese);
    EXPECT_FALSE(visionlanguage::fromRawValue("ja-jp"));
}

}  // namespace
