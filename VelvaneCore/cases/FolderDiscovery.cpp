#include "VelvaneCore/cases/FolderDiscovery.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/jobs/DocumentFormats.h"
#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

constexpr const char* readyDetail = "檔案格式及內容將在開啟時驗證；尚未辨識。";
constexpr const char* passedOverDetail = "連結、隱藏／暫存、套件或軟體輸出目錄不自動匯入。";
constexpr const char* unreadableFileDetail = "無法讀取檔案，其他項目繼續。";

double modificationTime(const struct stat& info) {
    return double(int64_t(info.st_mtim.tv_sec) - int64_t(clock::referenceDateOffset)) +
           double(info.st_mtim.tv_nsec) * 1e-9;
}

fs::path canonicalOrNormal(const fs::path& path) {
    std::error_code error;
    fs::path real = fs::canonical(path, error);
    return error ? path.lexically_normal() : real;
}

class Walk {
public:
    Walk(fs::path root, std::vector<fs::path> excluding, int64_t limit, const FolderDiscovery::Progress& progress,
         std::stop_token stop)
        : root_(std::move(root)), excluding_(std::move(excluding)), limit_(limit), progress_(progress), stop_(stop) {}

    FolderImportReport run() {
        enter(root_, 0);
        checkCancelled();
        std::stable_sort(report_.entries.begin(), report_.entries.end(),
                         [](const FolderImportEntry& a, const FolderImportEntry& b) {
                             return unicode::nfc(a.relativePath) < unicode::nfc(b.relativePath);
                         });
        report_.root = root_.string();
        return std::move(report_);
    }

private:
    void checkCancelled() const {
        if (stop_.stop_requested()) throw OperationCancelled();
    }

    std::string relative(const fs::path& path) const {
        std::string text = path.string().substr(std::min(path.string().size(), root_.string().size()));
        while (!text.empty() && text.front() == '/') text.erase(0, 1);
        while (!text.empty() && text.back() == '/') text.pop_back();
        return text;
    }

    void add(const fs::path& path, const char* status, const char* detail) {
        report_.entries.push_back({path.string(), relative(path), std::nullopt, status, detail, {}, {}});
    }

    bool excluded(const fs::path& path) const {
        return std::any_of(excluding_.begin(), excluding_.end(),
                           [&](const fs::path& folder) { return FolderDiscovery::isSameOrInside(path, folder); });
    }

    // Folders are listed before their contents; a folder that cannot be read is an entry.
    void enter(const fs::path& folder, int64_t depth) {
        std::vector<std::string> names;
        DIR* directory = ::opendir(folder.c_str());
        if (!directory) {
            if (depth == 0) throw RedactError("無法讀取資料夾。");
            add(folder, "failed", "資料夾無法讀取，其他項目繼續。");
            if (int64_t(report_.entries.size()) >= limit_) stopWalk();
            return;
        }
        while (dirent* item = ::readdir(directory)) {
            std::string name = item->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(directory);
        for (const std::string& name : names) {
            if (stopped_) return;
            checkCancelled();
            if (report_.visited == limit_ || int64_t(report_.entries.size()) == limit_) {
                stopWalk();
                return;
            }
            ++report_.visited;
            if (progress_) progress_(report_.visited);
            classify(folder / name, depth + 1);
        }
    }

    void stopWalk() {
        report_.truncated = true;
        stopped_ = true;
    }

    void classify(const fs::path& path, int64_t depth) {
        struct stat info{};
        if (::lstat(path.c_str(), &info) != 0) return add(path, "failed", unreadableFileDetail);
        const std::string name = path.filename().string();
        const bool isFolder = S_ISDIR(info.st_mode);
        if (S_ISLNK(info.st_mode) || name.starts_with(".") || name.starts_with("~$") || excluded(path) ||
            (isFolder && FolderDiscovery::isGeneratedName(name)))
            return add(path, "skipped", passedOverDetail);
        if (isFolder) {
            if (depth < FolderDiscovery::folderDepthLimit) return enter(path, depth);
            report_.truncated = true;
            return add(path, "skipped", "資料夾超過32層，請改選此子資料夾。");
        }
        if (!S_ISREG(info.st_mode)) return add(path, "skipped", "只匯入一般檔案。");
        if (!FolderDiscovery::isSupported(path))
            return add(path, "unsupported", "支援 PDF、JPG、PNG、ODT、DOCX、XLSX、PPTX 與文字文件。");
        if (FolderDiscovery::isGeneratedName(name))
            return add(path, "generated", "可能是已產生的副本，不自動當成新的原件。");
        const std::string extension = documentformats::lowercasedExtension(path);
        const bool isText = documentformats::textExtensions().count(extension) ||
                            documentformats::officeExtensions().count(extension);
        if (int64_t(info.st_size) > (isText ? FolderDiscovery::textSizeLimit : FolderDiscovery::pageSizeLimit))
            return add(path, "skipped", "檔案超過此格式的匯入大小上限。");
        fingerprint(path, info);
    }

    void fingerprint(const fs::path& path, const struct stat& info) {
        FolderImportEntry entry{path.string(), relative(path), std::nullopt, "ready", readyDetail,
                                int64_t(info.st_size), modificationTime(info)};
        try {
            entry.fingerprint = FileDigest::sha256OfRegularFile(path, [&] { checkCancelled(); });
        } catch (const std::system_error&) {
            return add(path, "failed", unreadableFileDetail);
        }
        if (!FolderDiscovery::isUnchanged(entry)) {
            entry.status = "changed";
            entry.detail = "檔案在掃描時改變，請更新資料夾後重試。";
        }
        report_.entries.push_back(std::move(entry));
    }

    fs::path root_;
    std::vector<fs::path> excluding_;
    int64_t limit_;
    const FolderDiscovery::Progress& progress_;
    std::stop_token stop_;
    FolderImportReport report_;
    bool stopped_ = false;
};

}  // namespace

FolderImportReport FolderDiscovery::scan(const fs::path& root, const std::vector<fs::path>& excluding, int64_t limit,
                                         const Progress& progress, std::stop_token stop) {
    if (stop.stop_requested()) throw OperationCancelled();
    if (limit < 1 || limit > maximumLimit || !root.is_absolute()) throw RedactError("資料夾或掃描上限無效。");
    const fs::path standard = root.lexically_normal();
    struct stat info{};
    if (::lstat(standard.c_str(), &info) != 0)
        throw std::system_error(errno, std::generic_category(), "lstat " + standard.string());
    const fs::path resolved = canonicalOrNormal(standard);
    const char* notAFolder = "請選擇一般文件資料夾，不使用連結或軟體私有紀錄資料夾。";
    if (!S_ISDIR(info.st_mode)) throw RedactError(notAFolder);
    for (const fs::path& folder : excluding)
        if (isSameOrInside(resolved, folder)) throw RedactError(notAFolder);
    return Walk(resolved, excluding, limit, progress, stop).run();
}

bool FolderDiscovery::isSupported(const fs::path& file) { return documentformats::isAccepted(file); }

bool FolderDiscovery::isGeneratedName(const std::string& name) {
    static const std::array<const char*, 6> markers = {"_去識別化", "_AI編碼",    "_已還原含個資",
                                                       "_還原原檔", "_原文_可搜尋", "_待檢查草稿"};
    if (name.starts_with("Ostrell-AI-")) return true;
    return std::any_of(markers.begin(), markers.end(),
                       [&](const char* marker) { return name.find(marker) != std::string::npos; });
}

bool FolderDiscovery::isSameOrInside(const fs::path& path, const fs::path& folder) {
    const std::string inner = canonicalOrNormal(path).string();
    std::string outer = canonicalOrNormal(folder).string();
    if (inner == outer) return true;
    if (outer.empty() || outer.back() != '/') outer += '/';
    return inner.starts_with(outer);
}

bool FolderDiscovery::isUnchanged(const FolderImportEntry& entry) {
    struct stat info{};
    if (::lstat(entry.source.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return entry.bytes == int64_t(info.st_size) && entry.modified == modificationTime(info);
}

}  // namespace velvane::core
