#include "VelvaneCore/workers/BatchProcess.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <system_error>
#include <thread>

#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/ChildProcess.h"
#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/platform/SafeFiles.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/foundation/NativeProcessGuard.h"
#include "VelvaneCore/workers/PDFTableWorkerFailure.h"

namespace velvane::core::BatchProcess {

namespace fs = std::filesystem;

namespace {

const char* const invalidSetup = "批次工作程序或時間設定無效。";
const char* const badProgress = "批次工作進度格式不符。";
const char* const tooLarge = "批次工作程序回應過大，已停止。";
const char* const overLimit = "此文件長時間沒有進度或超過時間上限，已停止並保留完成進度。";

double now() { return clock::continuousSeconds(); }

void sleepSeconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

void validate(const BatchRun& r) {
    const auto& commands = allowedCommands();
    const bool valid = std::find(commands.begin(), commands.end(), r.command) != commands.end() &&
                       isExecutableFile(r.executable) && r.replyLimit >= 1 && r.replyLimit <= maxReplyLimit &&
                       std::isfinite(r.stallLimit) && std::isfinite(r.totalLimit) && r.stallLimit > 0 &&
                       r.stallLimit <= r.totalLimit && r.totalLimit <= maxTotalLimit;
    if (!valid) throw RedactError(invalidSetup);
}

void throwIfCancelled(const BatchRun& r) {
    if (r.stop.stop_requested()) throw OperationCancelled();
}

// An exclusive lock on the run folder itself: while the runner holds it, no other run's sweep
// takes the folder for a leftover.
files::FileDescriptor lockFolder(const fs::path& folder) {
    files::FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) fd.reset();
    return fd;
}

double lastChange(const fs::path& folder) {
    auto seconds = [](const fs::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return 0.0;
        return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
    };
    double latest = seconds(folder);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        latest = std::max(latest, seconds(it->path()));
    return latest;
}

// Removes run folders left behind by earlier runs (their guards outlived the clean-up, or the
// parent died): only unlocked ones, idle for a day, once no guard of theirs lives.
void sweepLeftovers(const fs::path& root) {
    const double wall = double(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path folder = it->path();
        if (!folder.filename().string().starts_with("ostrell-batch-") || it->is_symlink() || !it->is_directory())
            continue;
        files::FileDescriptor lock = lockFolder(folder);
        if (!lock.valid() || wall - lastChange(folder) <= leftoverSeconds) continue;
        try {
            NativeProcessGuard::awaitGuardedTools(folder);
        } catch (...) {
            continue;
        }
        std::error_code removeError;
        fs::remove_all(folder, removeError);
    }
}

std::optional<int64_t> sizeOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        throw std::system_error(errno, std::generic_category(), "stat " + path.string());
    }
    return int64_t(st.st_size);
}

struct Run {
    const BatchRun& parameters;
    fs::path folder;
    std::shared_ptr<ChildProcess> child;
    files::FileDescriptor folderLock;
    double start = 0;
    double lastProgress = 0;
    int64_t lastSequence = -1;
    double lastCheck = 0;

    void readProgress() {
        const fs::path file = folder / "progress.json";
        if (!fs::exists(file)) return;
        const auto record = BatchProcessProgress::fromJSON(nlohmann::json::parse(PrivateFiles::read(file, progressLimit)));
        const double fraction = record.fraction == 0 ? 0 : record.fraction;  // -0 counts as 0
        if (record.nonce != parameters.nonce || record.sequence < lastSequence || !std::isfinite(fraction) ||
            fraction < 0 || fraction > 1 || unicode::graphemeCount(record.message) > batchTextLimit)
            throw RedactError(badProgress);
        if (record.sequence == lastSequence) return;
        lastProgress = now();
        if (parameters.progress) parameters.progress(record.message, fraction);
        lastSequence = record.sequence;
    }

    void checkSizes() {
        const std::pair<const char*, int64_t> caps[] = {
            {"stdout.txt", stdoutLimit}, {"stderr.txt", stderrLimit}, {"result.json", parameters.replyLimit}};
        for (const auto& [name, cap] : caps) {
            auto size = sizeOf(folder / name);
            if (size && *size > cap) throw RedactError(tooLarge);
        }
    }

    void poll() {
        throwIfCancelled(parameters);
        readProgress();
        checkSizes();
        if (now() - lastCheck > checkSeconds || lastCheck == 0) {
            if (parameters.check) parameters.check();
            lastCheck = now();
        }
        const double t = now();
        if (!(t - lastProgress < parameters.stallLimit && t - start < parameters.totalLimit))
            throw RedactError(overLimit);
        sleepSeconds(pollSeconds);
    }

    void stopChild() {
        child->closeStandardInput();
        const double begin = now();
        while (child->running() && now() - begin < stopGraceSeconds) sleepSeconds(0.02);
        if (child->running()) child->kill();
        child->wait();
    }

    void removeScratch() {
        try {
            NativeProcessGuard::awaitGuardedTools(folder);
        } catch (...) {
            return;  // a live guard keeps the folder
        }
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    void cleanUp() {
        if (child) child->closeStandardInput();
        child.reset();
        removeScratch();
        folderLock.reset();
    }
};

}  // namespace

const std::vector<std::string>& allowedCommands() {
    static const std::vector<std::string> commands = {
        "internal-case-semantic-batch", "internal-pdf-table-candidates", "internal-pdf-table-preview",
        "internal-pdf-table",           "internal-batch-file",           "internal-copied-page",
        "internal-document-assist",     "internal-document-revise",      "internal-document-revise-all"};
    return commands;
}

std::string unsuccessfulEndMessage(const std::string& command, const fs::path& runFolder, const UUID& nonce,
                                   bool exitedNormally) {
    if (command == "internal-pdf-table") {
        if (exitedNormally)
            if (auto message = PDFTableWorkerFailureReply::message(runFolder, nonce)) return *message;
        return "表格擷取或辨識未完成。請檢查文字辨識設定與完整表格範圍後重試；原文件、框選與已保存的結果仍保留。";
    }
    if (command == "internal-pdf-table-candidates") return "本頁表格搜尋未完成；其他頁的進度仍保留，可重試本頁或手動畫框。";
    if (command == "internal-pdf-table-preview") return "PDF表格頁面預覽未完成，請重試；已保存的框選仍保留。";
    if (command == "internal-document-revise" || command == "internal-document-revise-all")
        return "本機改稿未完成或代號未通過核對，請重試；原文件未變更。";
    if (command == "internal-case-semantic-batch") return "本機語意搜尋此批未完成；其他已完成批次可保留，原件未變更。";
    if (command == "internal-document-assist") return "本機摘要未完成或引用未通過核對，請重試；原文件與遮蔽進度未變更。";
    return "此文件辨識未完成，已保留完成進度；可稍後重試。";
}

fs::path scratchRoot(const std::optional<fs::path>& dataRoot) {
    if (dataRoot) return *dataRoot / "BatchWork";
    return fs::weakly_canonical(AppPaths::dataRoot()) / "BatchWork";
}

nlohmann::json run(const BatchRun& parameters, const nlohmann::json& request) {
    validate(parameters);
    throwIfCancelled(parameters);
    const fs::path root = scratchRoot(parameters.dataRoot);
    createOwnerOnlyDirectories(root);
    sweepLeftovers(root);

    Run state{parameters, root / ("ostrell-batch-" + parameters.nonce.uuidString()), nullptr, {}};
    if (::mkdir(state.folder.c_str(), 0700) != 0)
        throw std::system_error(errno, std::generic_category(), "mkdir " + state.folder.string());
    state.folderLock = lockFolder(state.folder);

    try {
        const fs::path requestFile = state.folder / "request.json";
        PrivateFiles::writeNew(request.dump(), requestFile);
        PrivateFiles::writeNew("", state.folder / "stdout.txt");
        PrivateFiles::writeNew("", state.folder / "stderr.txt");
        ProcessDescription description{parameters.executable, {}};
        auto& options = description.options;
        options.arguments = {parameters.command, requestFile.string()};
        options.environmentAdd["TMPDIR"] = state.folder.string() + "/";
        options.environmentAdd["VELVANE_PRIVATE_SCRATCH"] = state.folder.string();
        if (parameters.dataRoot) {
            options.environmentAdd["VELVANE_SHARED_DATA_DIR"] = AppPaths::sharedDataRoot().string();
            options.environmentAdd["VELVANE_DATA_DIR"] = parameters.dataRoot->string();
        }
        options.stdoutFile = state.folder / "stdout.txt";
        options.stderrFile = state.folder / "stderr.txt";
        // The worker stays in this group: a SIGKILL reaches it alone, and its guards, seeing it
        // go, take their tools' groups down themselves.
        options.newProcessGroup = false;
        state.child = std::make_shared<ChildProcess>(description);
    } catch (...) {
        state.cleanUp();
        throw;
    }

    try {
        state.start = state.lastProgress = now();
        while (state.child->running()) state.poll();
        NativeProcessGuard::awaitGuardedTools(state.folder);
        throwIfCancelled(parameters);
        state.readProgress();
        state.checkSizes();
        const ChildProcessResult ended = state.child->wait();
        if (!ended.exited || ended.exitStatus != 0)
            throw RedactError(unsuccessfulEndMessage(parameters.command, state.folder, parameters.nonce, ended.exited));
        nlohmann::json reply = nlohmann::json::parse(PrivateFiles::read(state.folder / "result.json", parameters.replyLimit));
        state.cleanUp();
        return reply;
    } catch (...) {
        try {
            state.stopChild();
        } catch (...) {
        }
        state.cleanUp();
        throw;
    }
}

BatchProcessResult runBatchFileResult(const fs::path& executable, const BatchProcessRequest& request,
                                      const std::optional<fs::path>& dataRoot, double stallLimit, double totalLimit,
                                      std::function<void(const std::string&, double)> progress, std::stop_token stop) {
    BatchRun parameters{executable, "internal-batch-file", request.nonce, dataRoot, batchFileLimits.replyLimit,
                        stallLimit, totalLimit, {}, std::move(progress), stop};
    return BatchProcessResult::fromJSON(run(parameters, request.toJSON()));
}

BatchOutcome runBatchFile(const fs::path& executable, const BatchProcessRequest& request,
                          const std::optional<fs::path>& dataRoot, std::function<void()> check, double stallLimit,
                          double totalLimit, std::function<void(const std::string&, double)> progress,
                          std::stop_token stop) {
    BatchRun parameters{executable, "internal-batch-file", request.nonce, dataRoot, batchFileLimits.replyLimit,
                        stallLimit, totalLimit, std::move(check), std::move(progress), stop};
    return BatchProcessResult::fromJSON(run(parameters, request.toJSON())).accepted(request.nonce);
}

}  // namespace velvane::core::BatchProcess
