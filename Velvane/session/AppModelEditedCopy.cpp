// Opening the edited copy a PDF content editor exported: checked against its recorded content
// and case under the document's work lock, then opened and analysed when it is new.
#include "Velvane/session/AppModelImpl.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/platform/FileDigest.h"

namespace velvane::app {

namespace fs = std::filesystem;

namespace {

std::optional<UUID> caseContaining(const std::string& fingerprint) {
    auto project = core::ProjectStore().project(fingerprint);
    return project ? std::optional<UUID>(project->id) : std::nullopt;
}

}  // namespace

void AppModel::openEditedCopy(const PDFContentExport& copy) {
    if (busy_ || textBusy_ || services_.batchIntake->running()) {
        setError("目前仍有工作執行中，請稍後開啟編輯副本。");
        return;
    }
    fs::path url = copy.output;
    try {
        auto lease = core::DocumentWorkLease::open(copy.fingerprint, core::AppPaths::dataRoot());
        struct Closing {
            std::shared_ptr<core::DocumentWorkLease> lease;
            ~Closing() { lease->close(); }
        } closing{lease};
        if (core::FileDigest::sha256(url) != copy.fingerprint)
            throw core::RedactError("編輯副本已改變，未開始辨識。請重新開啟目前的文件。");
        if (caseContaining(copy.sourceFingerprint) != copy.projectID)
            throw core::RedactError("原件的案件歸屬已變更，請重新另存編輯副本。");
        auto copyCase = caseContaining(copy.fingerprint);
        if (copyCase && copyCase != copy.projectID)
            throw core::RedactError("編輯副本已屬於其他案件，請從該案件開啟文件。");
    } catch (const std::exception& failure) {
        setError(std::string(failure.what()));
        return;
    }
    try {
        if (vaultSession_) {
            url = vaultSession_->registerEditedCopy(copy);
            vaultContentCopy_ = VaultContentCopy{url, copy.fingerprint};
        }
    } catch (const std::exception& failure) {
        setError(std::string(failure.what()));
        return;
    }
    setActiveProject(copy.projectID);
    OpenRequest request(url);
    request.expectedFingerprint = copy.fingerprint;
    request.preferActiveCase = copy.projectID.has_value();
    std::weak_ptr<AppModel> weak = weak_from_this();
    request.completion = [weak, copy, url] {
        if (auto model = weak.lock()) model->continueEditedCopy(copy, url);
    };
    open(std::move(request));
}

void AppModel::continueEditedCopy(const PDFContentExport& copy, const fs::path& url) {
    if (!source_ || *source_ != url) return;
    if (busy_ || textBusy_ || services_.batchIntake->running()) return;
    try {
        if (core::FileDigest::sha256(url) != copy.fingerprint)
            throw core::RedactError("編輯副本已變更，未開始辨識。請重新開啟目前的文件。");
        if (caseContaining(copy.sourceFingerprint) != copy.projectID || activeProjectID_ != copy.projectID)
            throw core::RedactError("案件歸屬已變更，未開始辨識。請從正確案件開啟文件。");
    } catch (const std::exception& failure) {
        setError(std::string(failure.what()));
        return;
    }
    if (!job_) {
        startAnalysis(copy.fingerprint);
        return;
    }
    publish(statusChanged, status_, status_ + " 編輯副本已有處理紀錄，已接續；可繼續未完成頁面或直接檢查。");
}

}  // namespace velvane::app
