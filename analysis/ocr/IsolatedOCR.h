#pragma once
// Page OCR in a separate process of the command-line tool ("internal-ocr-page"), under a hard
// time limit per page and caps on what the child may write back.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VelvaneCore/foundation/AppSettings.h"
#include "VelvaneCore/foundation/OCREngine.h"

namespace velvane::ai {

// The content of request.json.
struct OCRPageRequest {
    std::string image;                     // file URL of page.png
    int64_t page = 0;
    std::optional<std::string> language;   // VisionLanguage raw value, for "vision" only
    std::string engine;                    // "vision" or "paddle"
    std::optional<std::string> detector;   // file URLs of the ONNX models
    std::optional<std::string> recognizer;
    std::string family;                    // "small" or "medium"

    nlohmann::json toJSON() const;
    static OCRPageRequest fromJSON(const nlohmann::json& value);  // throws JSONFieldError
};

class IsolatedOCR : public core::OCREngine {
public:
    static constexpr const char* engineName = "本機逐頁 OCR";
    static constexpr int64_t resultLimit = 67108864;  // 64 MiB
    static constexpr int64_t errorLimit = 65536;      // 64 KiB
    static constexpr int64_t requestLimit = 16384;    // 16 KiB

    // Throws "OCR 工作程序或時間設定無效。" for a program that is not an executable file, a time
    // limit that is not finite or outside 1 to 600 seconds, or missing models when !vision.
    IsolatedOCR(std::filesystem::path executable, std::optional<std::filesystem::path> detector,
                std::optional<std::filesystem::path> recognizer, std::optional<core::VisionLanguage> language, bool vision,
                std::string family, double timeout);

    std::string name() const override { return engineName; }
    std::vector<core::TextRegion> recognize(const core::PageBitmap& image, int64_t page, std::stop_token stop = {}) override;

    // The parent side: one child run for one page.
    std::vector<core::TextRegion> runIsolatedOCRPage(const core::PageBitmap& image, int64_t page, std::stop_token stop) const;

    const std::filesystem::path& executable() const { return executable_; }
    double timeout() const { return timeout_; }

private:
    std::filesystem::path executable_;
    std::optional<std::filesystem::path> detector_, recognizer_;
    std::optional<core::VisionLanguage> language_;
    bool vision_;
    std::string family_;
    double timeout_;
};

// The child side: reads the request (at most 16 KiB), recognises the page with the engine it
// names and returns the regions as the JSON array for standard output.
nlohmann::json serveOCRPageRequest(const std::filesystem::path& request);

}  // namespace velvane::ai
