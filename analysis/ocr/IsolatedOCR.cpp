#include "analysis/ocr/IsolatedOCR.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/images/ImageService.h"
#include "VelvaneCore/platform/ChildProcess.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/foundation/BatchWorkerLifetime.h"
#include "analysis/ocr/PaddleOCR.h"
#include "analysis/ocr/VisionOCR.h"

namespace velvane::ai {

namespace fs = std::filesystem;
using core::RedactError;
using core::TextRegion;
namespace jf = core::jsonfields;

nlohmann::json OCRPageRequest::toJSON() const {
    nlohmann::json j{{"image", image}, {"page", page}, {"engine", engine}, {"family", family}};
    jf::putOptional(j, "language", language);
    jf::putOptional(j, "detector", detector);
    jf::putOptional(j, "recognizer", recognizer);
    return j;
}

OCRPageRequest OCRPageRequest::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) throw core::JSONFieldError("the OCR request is not an object");
    OCRPageRequest r;
    r.image = jf::requireString(value, "image");
    r.page = jf::requireInt(value, "page");
    r.language = jf::optionalString(value, "language");
    r.engine = jf::requireString(value, "engine");
    r.detector = jf::optionalString(value, "detector");
    r.recognizer = jf::optionalString(value, "recognizer");
    r.family = jf::requireString(value, "family");
    return r;
}

namespace {

std::optional<int64_t> fileSize(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return int64_t(st.st_size);
}

void removeQuietly(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
}

fs::path pathFromURL(const std::string& url) {
    auto path = core::fileurl::decode(url);
    if (!path) throw RedactError("OCR 工作參數無效。");
    return *path;
}

}  // namespace

IsolatedOCR::IsolatedOCR(fs::path executable, std::optional<fs::path> detector, std::optional<fs::path> recognizer,
                         std::optional<core::VisionLanguage> language, bool vision, std::string family, double timeout)
    : executable_(std::move(executable)),
      detector_(std::move(detector)),
      recognizer_(std::move(recognizer)),
      language_(language),
      vision_(vision),
      family_(std::move(family)),
      timeout_(timeout) {
    if (!core::isExecutableFile(executable_) || !std::isfinite(timeout) || timeout < 1 || timeout > 600 ||
        (!vision && (!detector_ || !recognizer_)))
        throw RedactError("OCR 工作程序或時間設定無效。");
}

std::vector<TextRegion> IsolatedOCR::recognize(const core::PageBitmap& image, int64_t page, std::stop_token stop) {
    return runIsolatedOCRPage(image, page, stop);
}

std::vector<TextRegion> IsolatedOCR::runIsolatedOCRPage(const core::PageBitmap& image, int64_t page,
                                                        std::stop_token stop) const {
    if (stop.stop_requested()) throw core::OperationCancelled();
    const fs::path folder = core::AppPaths::privateScratch() / ("ostrell-ocr-" + core::UUID::random().uuidString());
    {
        const auto hold = core::BatchWorkerLifetime::shared().holdScratch();
        if (::mkdir(folder.c_str(), 0700) != 0)
            throw std::system_error(errno, std::generic_category(), "mkdir " + folder.string());
    }
    const fs::path pagePath = folder / "page.png", requestPath = folder / "request.json";
    const fs::path resultPath = folder / "result.json", errorPath = folder / "error.txt";
    // Started, stopped and released through the lifetime, so that in a worker the child runs
    // under a guard and cannot outlive the worker.
    core::BatchWorkerLifetime& lifetime = core::BatchWorkerLifetime::shared();
    std::shared_ptr<core::ChildProcess> child;
    try {
        if (image.empty()) throw RedactError("無法準備 OCR 圖片。");
        std::string png;
        try {
            png = core::ImageService::encode(image, core::ImageType::png);
        } catch (const std::exception&) {
            throw RedactError("無法寫入 OCR 圖片。");
        }
        core::PrivateFiles::writeNew(png, pagePath);
        OCRPageRequest request;
        request.image = core::fileurl::encode(pagePath);
        request.page = page;
        request.engine = vision_ ? "vision" : "paddle";
        if (vision_ && language_) request.language = core::visionlanguage::rawValue(*language_);
        if (detector_) request.detector = core::fileurl::encode(fs::absolute(*detector_));
        if (recognizer_) request.recognizer = core::fileurl::encode(fs::absolute(*recognizer_));
        request.family = family_;
        core::PrivateFiles::writeNew(request.toJSON().dump(), requestPath);
        core::PrivateFiles::writeNew("", resultPath);
        core::PrivateFiles::writeNew("", errorPath);

        core::ChildProcessOptions options;
        options.arguments = {"internal-ocr-page", requestPath.string()};
        options.stdoutFile = resultPath;
        options.stderrFile = errorPath;
        options.stdinText = "";  // nothing to read: the child sees end of input at once
        if (stop.stop_requested()) throw core::OperationCancelled();
        child = lifetime.launch(core::ProcessDescription{executable_, options});

        const auto start = std::chrono::steady_clock::now();
        const auto limit = std::chrono::duration<double>(timeout_);
        while (child->running()) {
            if (stop.stop_requested()) throw core::OperationCancelled();
            if (std::chrono::steady_clock::now() - start >= limit)
                throw RedactError("第 " + std::to_string(page + 1) + " 頁 OCR 超過 " + std::to_string(int64_t(timeout_)) +
                                  " 秒，已停止；可稍後重試或先拆分文件。");
            auto resultSize = fileSize(resultPath), errorSize = fileSize(errorPath);
            if ((resultSize && *resultSize > resultLimit) || (errorSize && *errorSize > errorLimit))
                throw RedactError("OCR 工作程序回應過大，已停止。");
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (stop.stop_requested()) throw core::OperationCancelled();
        core::ChildProcessResult result = child->wait();
        if (!result.exited || result.exitStatus != 0) {
            const int code = result.exited ? result.exitStatus : result.signal;
            throw RedactError("第 " + std::to_string(page + 1) + " 頁 OCR 未完成（代碼 " + std::to_string(code) +
                              "），未輸出 PDF。");
        }
        const nlohmann::json regions = nlohmann::json::parse(core::PrivateFiles::read(resultPath, resultLimit));
        if (!regions.is_array()) throw core::JSONFieldError("the OCR result is not an array");
        std::vector<TextRegion> out;
        for (const auto& r : regions) out.push_back(TextRegion::fromJSON(r));
        lifetime.release(*child);
        child.reset();
        removeQuietly(folder);
        return out;
    } catch (...) {
        if (child) {
            lifetime.stop(*child);
            child->wait();
            lifetime.release(*child);
        }
        child.reset();
        removeQuietly(folder);
        throw;
    }
}

nlohmann::json serveOCRPageRequest(const fs::path& requestPath) {
    const OCRPageRequest request =
        OCRPageRequest::fromJSON(nlohmann::json::parse(core::PrivateFiles::read(requestPath, IsolatedOCR::requestLimit)));
    if (request.page < 0 || (request.engine != "vision" && request.engine != "paddle") ||
        (request.family != "small" && request.family != "medium"))
        throw RedactError("OCR 工作參數無效。");
    std::unique_ptr<core::OCREngine> engine;
    if (request.engine == "vision") {
        core::VisionLanguage language = core::VisionLanguage::traditionalChinese;
        if (request.language) {
            auto parsed = core::visionlanguage::fromRawValue(*request.language);
            if (!parsed) throw RedactError("OCR 工作參數無效。");
            language = *parsed;
        }
        engine = std::make_unique<VisionOCR>(language);
    } else {
        if (!request.detector || !request.recognizer) throw RedactError("缺少 OCR 模型。");
        engine = std::make_unique<PaddleOCR>(pathFromURL(*request.detector), pathFromURL(*request.recognizer), request.family);
    }
    const core::PageBitmap image = core::ImageService::loadImage(pathFromURL(request.image));
    nlohmann::json regions = nlohmann::json::array();
    for (const auto& region : engine->recognize(image, request.page)) regions.push_back(region.toJSON());
    return regions;
}

}  // namespace velvane::ai
