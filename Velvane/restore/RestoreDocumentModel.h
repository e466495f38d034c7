#pragma once
// The restore sheet's state and steps: the AI-edited document, the ranked restore sources with
// the recommended one, a restore file chosen by hand with its password, the mode, the restore into
// a new file, and the Agent confirmation of one document and one source. Catalog and exporter work
// runs off the main actor, one operation at a time (the view disables everything meanwhile).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VelvaneCore/foundation/BackgroundWork.h"
#include "VelvaneCore/foundation/MainActorExecutor.h"
#include "VelvaneCore/recovery/RecoveryCatalog.h"
#include "VelvaneCore/recovery/RestoreApproval.h"

namespace velvane::desktop {

class RestoreDocumentModel : public std::enable_shared_from_this<RestoreDocumentModel> {
public:
    static constexpr const char* recommendedText = "已推薦完整符合的來源，仍可手動更換。";
    static constexpr const char* noRecommendationText = "沒有唯一且完整符合的來源，請核對清單後選擇。";
    static constexpr const char* listSourceText = "已選取清單中的還原來源。";
    static constexpr const char* handChosenText = "已手動選擇還原檔。";
    static constexpr const char* restoringText = "正在本機驗證與回填…";
    static constexpr const char* restoredText = "已另存；還原後文件重新含個資，請在本機查看。";
    static constexpr const char* failedText = "還原未完成。";
    static constexpr const char* noSourceText = "請先在清單選擇完整符合的還原來源。";
    static constexpr const char* approvedText = "已確認來源，可讓 Agent 重試還原。還原文件只留在本機。";
    static constexpr const char* withdrawnText = "已撤回這份內容的人工確認。";
    static constexpr const char* placeholderEntry = "請選擇還原來源";

    struct Entry {
        std::string tag;
        std::string label;
    };

    static std::shared_ptr<RestoreDocumentModel> make(std::filesystem::path dataRoot,
                                                      std::optional<std::filesystem::path> archive,
                                                      core::MainActorExecutor& executor);

    // State.
    const std::optional<std::filesystem::path>& archive() const { return archive_; }
    const std::optional<std::filesystem::path>& document() const { return document_; }
    const std::string& password() const { return password_; }
    bool edited() const { return edited_; }
    bool busy() const { return busy_; }
    bool loading() const { return loading_; }
    const std::string& status() const { return status_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::optional<std::filesystem::path>& result() const { return result_; }
    const std::vector<core::RecoveryCandidate>& candidates() const { return candidates_; }
    const std::string& selected() const { return selected_; }
    const std::optional<core::RestoreApproval>& approval() const { return approval_; }
    const std::string& approvalLabel() const { return approvalLabel_; }
    bool confirmingAgent() const { return confirmingAgent_; }

    // Derived values and enabling rules.
    std::optional<std::filesystem::path> sourceURL() const;
    std::vector<Entry> entries() const;
    bool controlsEnabled() const { return !busy_ && !loading_; }
    bool canConfirmForAgent() const;
    bool canWithdraw() const;
    bool canRestore() const;

    // Steps.
    void setPassword(std::string value);
    void setEdited(bool value);
    void appear();
    void chooseDocument(const std::filesystem::path& url);
    void pickSource(const std::string& tag);
    void chooseRestoreFile(const std::filesystem::path& url);
    void addFolder(const std::filesystem::path& folder);
    void restoreAndSave(const std::filesystem::path& destination);
    void confirmForAgent();
    void approve();
    void cancelApproval();
    void withdraw();

    // Called after every change of the observable state.
    std::function<void()> changed;
    // Work threads of the model; tests wait on them.
    core::BackgroundWork& workers() { return *workers_; }

private:
    RestoreDocumentModel(std::filesystem::path dataRoot, std::optional<std::filesystem::path> archive,
                         core::MainActorExecutor& executor);
    void notify() {
        if (changed) changed();
    }
    void loadCandidates(bool recommend, std::optional<std::filesystem::path> registerFile);
    template <typename Work, typename Done>
    void detached(Work work, Done done);

    std::filesystem::path dataRoot_;
    core::MainActorExecutor& executor_;
    std::shared_ptr<core::BackgroundWork> workers_ = core::BackgroundWork::make();

    std::optional<std::filesystem::path> archive_;
    std::optional<std::filesystem::path> document_;
    std::string password_;
    bool edited_ = true;
    bool busy_ = false;
    bool loading_ = false;
    std::string status_;
    std::optional<std::string> error_;
    std::optional<std::filesystem::path> result_;
    std::vector<core::RecoveryCandidate> candidates_;
    std::string selected_;
    std::optional<core::RestoreApproval> approval_;
    std::optional<std::filesystem::path> approvalSource_;
    std::string approvalLabel_;
    bool confirmingAgent_ = false;
};

// The recovery password sheet's state: where the restore file goes and whether a password of at
// least 12 characters seals it. It writes nothing; commit hands both to the presenter's action.
class RecoveryPasswordModel {
public:
    using Save = std::function<void(const std::string& password, const std::filesystem::path& location)>;
    explicit RecoveryPasswordModel(Save save) : save_(std::move(save)) {}

    std::string password;
    std::string confirmation;
    bool encrypted = false;
    std::optional<std::filesystem::path> location;

    bool canSave() const;
    // Calls save once (the password only while encryption is on) and clears both fields; false
    // when nothing was saved.
    bool commit();
    // "私有還原_" + the first eight characters of a fresh upper-case UUID + ".vvrestore".
    static std::string suggestedName();

private:
    Save save_;
};

}  // namespace velvane::desktop
