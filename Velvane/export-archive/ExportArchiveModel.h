#pragma once
// The export-archive window's state and operations: the loaded catalogue, three filters, the
// selection, the chosen source of a merged output and one status line. Store work runs off the
// main actor, one operation at a time.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelvaneCore/export-records/ExportArchiveCatalog.h"
#include "VelvaneCore/foundation/BackgroundWork.h"
#include "VelvaneCore/foundation/MainActorExecutor.h"

namespace velvane::desktop {

class ExportArchiveModel {
public:
    static constexpr const char* busyText = "正在讀取歸檔，請稍候。";
    static constexpr const char* noSelectionText = "請先選擇一份紀錄。";

    // The outcome of a verification: the file, or the error's text.
    struct Verified {
        std::optional<std::filesystem::path> url;
        std::string error;
    };

    ExportArchiveModel(std::filesystem::path root, core::MainActorExecutor& executor);

    const std::optional<core::ExportArchiveCatalog>& catalog() const { return catalog_; }
    const std::string& query() const { return query_; }
    const std::string& project() const { return project_; }
    const std::string& status() const { return status_; }
    const std::optional<std::string>& selected() const { return selected_; }
    int64_t sourceIndex() const { return sourceIndex_; }
    const std::string& message() const { return message_; }
    bool busy() const { return busy_; }
    const std::filesystem::path& root() const { return root_; }

    void setQuery(std::string value);
    void setProject(std::string value);
    void setStatus(std::string value);
    // A different value resets the source number to -1.
    void setSelected(std::optional<std::string> value);
    void setSourceIndex(int64_t value);
    void setMessage(std::string value);

    std::vector<core::ExportArchiveEntry> visibleEntries() const;
    std::optional<core::ExportArchiveEntry> selectedEntry() const;
    std::optional<int64_t> chosenSourceIndex() const;

    void load(bool retryPending, std::function<void()> done = {});
    void verifiedCopyURL(std::function<void(Verified)> done);
    void verifiedOriginalURL(std::function<void(Verified)> done);
    void relocateCopy(const core::ExportArchiveRecord& record, const std::filesystem::path& url,
                      std::function<void()> done = {});
    void relocateOriginal(const core::ExportArchiveRecord& record, const std::filesystem::path& url,
                          std::function<void()> done = {});

    // Called after every change of the observable fields.
    std::function<void()> changed;

private:
    void notify() {
        if (changed) changed();
    }
    void verify(bool original, std::function<void(Verified)> done);
    void relocate(bool original, const core::ExportArchiveRecord& record, const std::filesystem::path& url,
                  std::function<void()> done);

    std::optional<core::ExportArchiveCatalog> catalog_;
    std::string query_, project_, status_;
    std::optional<std::string> selected_;
    int64_t sourceIndex_ = -1;
    std::string message_;
    bool busy_ = false;
    std::filesystem::path root_;
    core::MainActorExecutor& executor_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    std::shared_ptr<core::BackgroundWork> workers_ = core::BackgroundWork::make();
};

}  // namespace velvane::desktop
