#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "VelvaneCore/records/AnalysisCheckpointKey.h"
#include "VelvaneCore/foundation/AppSettings.h"
#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/workers/BatchFileWorker.h"
#include "VelvaneCore/workers/BatchProcess.h"
#include "VelvaneCore/foundation/BatchWorkerLifetime.h"
#include "VelvaneCore/output/OutputStaging.h"
#include "WorkerTestSupport.h"
#include "analysis/ocr/IsolatedOCR.h"

namespace workertest {

namespace fs = std::filesystem;
using namespace velvane::core;

namespace {

fs::path markers() {
    const char* folder = std::getenv("WORKERTEST_MARKERS");
    return folder ? fs::path(folder) : fs::temp_directory_path();
}

void writeMarker(const std::string& name, const std::string& text) {
    LocalStateFiles::write(text, markers() / name);
}

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "<unset>";
}

[[noreturn]] void sleepForever() {
    while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void fill(int fd, int64_t bytes) {
    std::string block(65536, 'x');
    while (bytes > 0) {
        const int64_t n = std::min<int64_t>(bytes, int64_t(block.size()));
        if (::write(fd, block.data(), size_t(n)) != n) std::_Exit(99);
        bytes -= n;
    }
}

}  // namespace

BatchFileWorkerServices fakeBatchServices(int analysedPages) {
    BatchFileWorkerServices services;
    services.processing = [analysedPages](const BatchProcessingInput& input) {
        for (int page = 1; page <= 3; ++page) {
            input.writer.reportAnalysis("PaddleOCR 第 " + std::to_string(page) + "／3 頁", page / 3.0 - 0.01,
                                        input.officePrepared);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        const std::string fingerprint = FileDigest::sha256(input.source);
        AnalysisCheckpointKey key(input.source, fingerprint, "rules");
        std::set<int64_t> analysed;
        for (int page = 0; page < analysedPages; ++page) analysed.insert(page);
        DocumentJob job(key, input.settings, 3, analysed, false, "");
        SavedDocumentReview review;
        review.key = key;
        return BatchProcessingOutput{job, review};
    };
    services.documentExport = [](const DocumentJob& job, const SavedDocumentReview&,
                                 const std::shared_ptr<DocumentWorkLease>&, const PageProgress& progress) {
        fs::path source = *fileurl::decode(job.source());
        fs::path output = source.parent_path() / (source.stem().string() + "_redacted.pdf");
        for (int page = 1; page <= 3; ++page) progress(page, 3);
        PrivateFiles::writeNew("redacted", output);
        return BatchExportResult{output, std::nullopt};
    };
    return services;
}

namespace {

void playStep(const nlohmann::json& step, const nlohmann::json& request, const fs::path& scratch,
              std::vector<std::shared_ptr<ChildProcess>>& tools) {
    if (step.contains("progress")) {
        const auto& p = step["progress"];
        nlohmann::ordered_json record{{"nonce", p.value("nonce", request["nonce"].get<std::string>())},
                                      {"sequence", p["sequence"]},
                                      {"fraction", p["fraction"]},
                                      {"message", p.value("message", std::string("working"))}};
        LocalStateFiles::write(record.dump(), scratch / "progress.json");
    } else if (step.contains("write")) {
        LocalStateFiles::write(step["text"].get<std::string>(), scratch / step["write"].get<std::string>());
    } else if (step.contains("fill")) {
        const std::string target = step["fill"];
        const int64_t bytes = step["bytes"];
        if (target == "stdout") {
            fill(STDOUT_FILENO, bytes);
        } else if (target == "stderr") {
            fill(STDERR_FILENO, bytes);
        } else {
            LocalStateFiles::write(std::string(size_t(bytes), ' '), scratch / target);
        }
    } else if (step.contains("sleep")) {
        std::this_thread::sleep_for(std::chrono::duration<double>(step["sleep"].get<double>()));
    } else if (step.contains("exit")) {
        std::_Exit(step["exit"].get<int>());
    } else if (step.contains("signal")) {
        ::kill(::getpid(), step["signal"].get<int>());
        sleepForever();
    } else if (step.contains("arm")) {
        BatchWorkerLifetime::shared().arm(request["parentPID"].get<int32_t>(), scratch);
    } else if (step.contains("launch")) {
        ProcessDescription tool{step["launch"][0].get<std::string>(), {}};
        for (size_t i = 1; i < step["launch"].size(); ++i) tool.options.arguments.push_back(step["launch"][i]);
        tool.options.stdinText = "";
        tools.push_back(BatchWorkerLifetime::shared().launch(tool));
    } else if (step.contains("record")) {
        nlohmann::json info{{"pid", ::getpid()},
                            {"TMPDIR", environmentValue("TMPDIR")},
                            {"VELVANE_PRIVATE_SCRATCH", environmentValue("VELVANE_PRIVATE_SCRATCH")},
                            {"VELVANE_DATA_DIR", environmentValue("VELVANE_DATA_DIR")},
                            {"VELVANE_SHARED_DATA_DIR", environmentValue("VELVANE_SHARED_DATA_DIR")},
                            {"arguments", nlohmann::json::array()}};
        writeMarker(step["record"].get<std::string>(), info.dump());
    } else if (step.contains("ocr")) {
        velvane::ai::IsolatedOCR ocr(self(), std::nullopt, std::nullopt, std::nullopt, true, "small", 600);
        PageBitmap page = PageBitmap::filled(8, 8, 255, 255, 255);
        ocr.recognize(page, 0);
    } else if (step.contains("holdGuardRequest")) {
        // Stands in for a guard that outlives the worker: a shared lock on a request file.
        ChildProcessOptions options;
        options.arguments = {"-s", (scratch / "native-guard-HOLD.json").string(), "sleep",
                             std::to_string(step["holdGuardRequest"].get<int>())};
        options.stdinText = "";
        new ChildProcess("/usr/bin/flock", options);  // left running on purpose
        for (int i = 0; i < 500 && !fs::exists(scratch / "native-guard-HOLD.json"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } else if (step.contains("stage")) {
        // An output half written beside a document, as an export leaves it while it runs.
        new OutputStaging(step["stage"].get<std::string>(), ".velvane-", "staging");  // kept on purpose
        writeMarker("staged", "1");
    } else if (step.contains("forever")) {
        sleepForever();
    }
}

// Results that the parent must refuse (or accept exactly at the limit).
int forgeResult(const std::string& scenario, const nlohmann::json& request, const fs::path& scratch) {
    nlohmann::ordered_json result{{"nonce", request["nonce"]}, {"needsAttention", false}, {"message", "done"}};
    std::string chinese1000;
    for (int i = 0; i < 1000; ++i) chinese1000 += "字";
    if (scenario == "forge:nonce") result["nonce"] = UUID::random().uuidString();
    if (scenario == "forge:output") result["output"] = "https://example.com/out.pdf";
    if (scenario == "forge:message") result["message"] = chinese1000 + "字";
    if (scenario == "forge:exportError") result["exportError"] = chinese1000 + "字";
    if (scenario == "forge:exact") result["message"] = chinese1000;
    std::string text = result.dump();
    if (scenario == "forge:size") text += std::string(size_t(8193) - text.size(), ' ');
    LocalStateFiles::write(text, scratch / "result.json");
    return 0;
}

}  // namespace

int serveFakeWorker(const std::vector<std::string>& arguments) {
    if (arguments.size() != 3) return 64;
    const fs::path requestPath = arguments[2];
    if (arguments[1] == "internal-ocr-page") {
        writeMarker("ocr-child.pid", std::to_string(::getpid()));
        sleepForever();
    }
    nlohmann::json request;
    try {
        request = nlohmann::json::parse(PrivateFiles::read(requestPath, 1 << 20));
    } catch (...) {
        return 65;
    }
    if (!request.contains("steps")) {
        const std::string scenario = request["item"].value("message", "");
        if (scenario.starts_with("forge:")) return forgeResult(scenario, request, requestPath.parent_path());
        try {
            BatchFileWorker::run(requestPath, fakeBatchServices());
            return 0;
        } catch (const RedactError& e) {
            writeMarker("worker-error.txt", e.description());
        } catch (const std::exception& e) {
            writeMarker("worker-error.txt", e.what());
        }
        return 1;
    }
    std::vector<std::shared_ptr<ChildProcess>> tools;
    try {
        for (const auto& step : request["steps"]) playStep(step, request, requestPath.parent_path(), tools);
    } catch (const std::exception& e) {
        writeMarker("worker-error.txt", e.what());
        return 1;
    }
    return 0;
}

int serveHost(const std::vector<std::string>& arguments) {
    if (arguments.size() != 3) return 64;
    const nlohmann::json p = nlohmann::json::parse(arguments[2]);
    writeMarker("host.pid", std::to_string(::getpid()));
    nlohmann::json request = p["request"];
    request["parentPID"] = ::getpid();
    BatchRun run{self(), p["command"], *UUID::parse(p["request"]["nonce"].get<std::string>()), std::nullopt,
                 8192, p["stall"], p["total"], {}, {}, {}};
    try {
        BatchProcess::run(run, request);
    } catch (...) {
        return 1;
    }
    return 0;
}

fs::path self() { return fs::read_symlink("/proc/self/exe"); }

bool noChildLeft(double seconds) {
    const double end = clock::continuousSeconds() + seconds;
    while (true) {
        int status;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid < 0 && errno == ECHILD) return true;
        if (pid == 0) {
            if (clock::continuousSeconds() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

bool alive(int pid) {
    if (pid <= 1) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    if (content.empty()) return false;
    const size_t close = content.rfind(')');
    return close != std::string::npos && close + 2 < content.size() && content[close + 2] != 'Z';
}

std::string awaitFile(const fs::path& path, double seconds) {
    const double end = clock::continuousSeconds() + seconds;
    while (clock::continuousSeconds() < end) {
        std::ifstream in(path);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!content.empty()) return content;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

nlohmann::json fakeRequest(const UUID& nonce, const nlohmann::json& steps) {
    return nlohmann::json{{"nonce", nonce.uuidString()}, {"parentPID", ::getpid()}, {"steps", steps}};
}

}  // namespace workertest
