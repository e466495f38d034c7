// Runs the document processing job on one file and prints what happens, one line per event:
// PROGRESS, READ (a page handed to the recogniser), then MASK and ISSUE lines of the saved
// review and DONE, or ERROR with the message. For the tests that need a separate process.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "FakeChatModel.h"
#include "StubRecognizer.h"
#include "VelvaneCore/foundation/AppSettings.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "analysis/ocr/LocalOCRPreparation.h"
#include "analysis/ocr/VisionOCR.h"
#include "analysis/service/JobProcessor.h"

using namespace velvane;

namespace {

std::mutex outputMutex;

void emit(const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Tells each page read, then hands it to the real recogniser.
class ReportingEngine : public core::OCREngine {
public:
    ReportingEngine(std::shared_ptr<core::OCREngine> inner, int delayMilliseconds)
        : inner_(std::move(inner)), delay_(delayMilliseconds) {}
    std::string name() const override { return inner_->name(); }
    std::vector<core::TextRegion> recognize(const core::PageBitmap& image, int64_t page, std::stop_token stop) override {
        emit("READ\t" + std::to_string(page + 1));
        if (delay_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_));
        return inner_->recognize(image, page, stop);
    }

private:
    std::shared_ptr<core::OCREngine> inner_;
    int delay_;
};

std::string value(int argc, char** argv, const char* name, const std::string& fallback = "") {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return fallback;
}

bool flag(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

}  // namespace

// AnalysisJobDriver <file> [--ocr automatic|paddle|vision|native] [--mode rules|standard|enhanced]
//   [--engine real|stub] [--fail <page from 1>:redact|system|memory|geometry] [--delay <ms per page>]
//   [--pages <text>] [--force] [--retry] [--fake-model <ms per answer>] [--workers <pages at once>]
int main(int argc, char** argv) {
    if (argc < 2) return 64;
    const std::filesystem::path source = argv[1];
    core::AppSettings settings;
    settings.ocr = *core::ocrpreference::fromRawValue(value(argc, argv, "--ocr", "paddle"));
    settings.mode = *core::auditmode::fromRawValue(value(argc, argv, "--mode", "rules"));
    settings.kinds = {core::PIIKind::phone, core::PIIKind::nationalID, core::PIIKind::email};
    settings.recovery = false;
    const bool stub = value(argc, argv, "--engine", "real") == "stub";
    const int delay = std::stoi(value(argc, argv, "--delay", "0"));
    int64_t failPage = -1;
    analysistest::StubFailure failure = analysistest::StubFailure::none;
    if (std::string fail = value(argc, argv, "--fail"); !fail.empty()) {
        failPage = std::stoll(fail.substr(0, fail.find(':'))) - 1;
        failure = analysistest::stubFailureNamed(fail.substr(fail.find(':') + 1));
    }

    ai::AnalysisSeams seams;
    std::shared_ptr<core::OCREngine> local;
    seams.ocrEngines = [&](core::OCRChoice engine, core::ModelTier tier, core::VisionLanguage language) {
        std::shared_ptr<core::OCREngine> inner;
        if (stub) inner = std::make_shared<analysistest::StubRecognizer>(failPage, failure);
        else if (engine == core::OCRChoice::paddle)
            inner = ai::prepareLocalOCR(local, tier, [](const std::string&, double) {});
        else inner = std::make_shared<ai::VisionOCR>(language);
        return std::make_shared<ReportingEngine>(inner, delay);
    };
    // --fake-model <ms>: a language model that finds nothing, answering after that delay.
    if (std::string fake = value(argc, argv, "--fake-model"); !fake.empty()) {
        auto loader = std::make_shared<analysistest::FakeChatModelLoader>();
        loader->model->delayMilliseconds = std::stoi(fake);
        seams.chatModels = loader;
        seams.languageModels = [](core::ModelTier, const ai::ModelProgress&, std::stop_token) {
            return std::filesystem::path("/fake-model");
        };
    }
    if (std::string workers = value(argc, argv, "--workers"); !workers.empty()) seams.pageWorkers = std::stoi(workers);
    std::optional<std::string> pages;
    if (std::string text = value(argc, argv, "--pages"); !text.empty()) pages = text;
    try {
        auto [job, review] = ai::JobProcessor::process(
            source, settings, nullptr, flag(argc, argv, "--retry"), pages, flag(argc, argv, "--force"),
            [](const std::string& message, double fraction) {
                emit("PROGRESS\t" + std::to_string(fraction) + "\t" + message);
            },
            {}, seams);
        emit("JOB\t" + job.key.configuration + "\t" + std::to_string(job.analyzedPages.size()) + "\t" + job.ns);
        for (const core::Mask& mask : review.review.masks) {
            char line[256];
            std::snprintf(line, sizeof line, "MASK\t%lld\t%s\t%.6f\t%.6f\t%.6f\t%.6f", (long long)mask.page,
                          mask.kind ? core::piikind::rawValue(*mask.kind).c_str() : "-", mask.bounds.x, mask.bounds.y,
                          mask.bounds.width, mask.bounds.height);
            emit(std::string(line) + "\t" + mask.originalText.value_or(""));
        }
        for (const core::AnalysisIssue& issue : review.issues)
            emit("ISSUE\t" + std::to_string(issue.page) + "\t" + issue.reason);
        emit("DONE");
        return 0;
    } catch (const core::OperationCancelled&) {
        emit("CANCELLED");
        return 3;
    } catch (const std::exception& error) {
        std::string message = error.what();
        for (size_t at = message.find('\n'); at != std::string::npos; at = message.find('\n', at))
            message.replace(at, 1, "\\n");
        emit("ERROR\t" + message);
        return 2;
    }
}
