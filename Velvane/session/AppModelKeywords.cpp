// Keyword redaction through the document layer, and the correction of cross-page supplementary
// marks that the current rules no longer support.
#include "Velvane/session/AppModelImpl.h"
#include "VelvaneCore/foundation/AppPaths.h"

namespace velvane::app {

namespace fs = std::filesystem;

void AppModel::searchKeyword(const std::string& query, core::PIIKind kind,
                             std::function<void(Outcome<core::KeywordRedactionSession>)> done) {
    if (!analyzed_ || busy_ || textBusy_ || !job_) {
        Outcome<core::KeywordRedactionSession> refused;
        refused.error = std::make_exception_ptr(core::RedactError("請先完成辨識。"));
        done(std::move(refused));
        return;
    }
    auto search = services_.keywordSearch;
    core::DocumentJob job = *job_;
    core::DocumentReview review = review_;
    Impl::offMain(
        *this, [=] { return search(query, kind, job, review, core::AppPaths::dataRoot(), {}); },
        [done](AppModel&, Outcome<core::KeywordRedactionSession> outcome) { done(std::move(outcome)); });
}

void AppModel::applyKeywordRedaction(const core::KeywordRedactionSession& session, const std::set<std::string>& selected,
                                     std::function<void(Outcome<int64_t>)> done) {
    if (!analyzed_ || busy_ || textBusy_ || !job_ || session.job.key.fingerprint != job_->key.fingerprint) {
        Outcome<int64_t> refused;
        refused.error = std::make_exception_ptr(core::RedactError("目前文件已改變，請重新搜尋。"));
        done(std::move(refused));
        return;
    }
    publish(busyChanged, busy_, true);
    auto apply = services_.keywordApply;
    // Once started, the masking and its save run to the end: no stop token.
    Impl::offMain(
        *this, [=] { return apply(session, selected, core::AppPaths::dataRoot(), {}); },
        [done](AppModel& m, Outcome<core::KeywordRedactionApplied> outcome) {
            Outcome<int64_t> result;
            if (outcome.value) {
                const core::SavedDocumentReview& saved = outcome.value->saved;
                m.setReview(saved.review);
                m.publish(m.issuesChanged, m.issues_, saved.issues);
                m.publish(m.reviewedChanged, m.reviewed_, saved.reviewed);
                m.setRemovedPages(saved.removedPages);
                m.restoreMaskHistory(saved);
                m.setOutput(std::nullopt);
                m.publish(m.draftOutputChanged, m.draftOutput_, {});
                m.refreshPreview();
                m.publish(m.statusChanged, m.status_,
                          "已套用 " + std::to_string(outcome.value->count) + " 處關鍵字遮蔽，可用 Ctrl＋Z 整批復原。");
                result.value = outcome.value->count;
            } else {
                result.error = outcome.error;
            }
            m.publish(m.busyChanged, m.busy_, false);
            done(std::move(result));
        });
}

void AppModel::fixCurrentPageSupplementaryMarks() {
    if (removedPages_.count(page_)) return;
    fixSupplementaryMarks({page_}, "修正第 " + std::to_string(page_ + 1) + " 頁自動補標", "本頁");
}

void AppModel::fixSupplementaryMarks(const std::set<int64_t>& pages, const std::string& title, const std::string& scope) {
    if (!analyzed_ || busy_ || textBusy_ || !checkpointKey_ || pages.empty()) return;
    core::DocumentReview review = review_;
    core::AnalysisCheckpointKey key = *checkpointKey_;
    auto task = Impl::begin(*this, "正在檢查" + scope + "的跨頁補標…");
    std::stop_token stop = task->token();
    Impl::offMain(
        *this,
        [=] {
            if (stop.stop_requested()) throw core::OperationCancelled();
            return unreliableSupplementaryMarks(key, review, pages);
        },
        [=](AppModel& m, Outcome<std::set<UUID>> outcome) {
            if (m.task_ != task) return;
            if (outcome.value && !task->isCancelled()) {
                const std::set<UUID>& ids = *outcome.value;
                std::set<int64_t> touched;
                for (const auto& mask : m.review_.masks)
                    if (ids.count(mask.id)) touched.insert(mask.page);
                m.applyMaskEdit(title, true, [&](core::DocumentReview& r) { r.setMasksEnabled(ids, false); });
                m.publish(m.selectedMaskIDChanged, m.selectedMaskID_, {});
                if (touched.count(m.page_)) m.refreshPreview();
                m.publish(m.statusChanged, m.status_,
                          ids.empty() ? scope + "沒有可自動修正的零碎補標；人工決定與移除頁面保持不變。"
                                      : "已取消" + scope + " " + std::to_string(ids.size()) + " 處不可靠的跨頁補標，影響 " +
                                            std::to_string(touched.size()) +
                                            " 頁；請重新確認受影響頁面。整次操作可用 Ctrl＋Z 復原，關閉後仍保留紀錄。");
            } else if (task->isCancelled() || Impl::isCancellation(outcome.error)) {
                m.publish(m.statusChanged, m.status_, std::string("已取消修正，未套用變更。"));
            } else {
                m.setError(Impl::message(outcome.error));
            }
            Impl::end(m, task);
        });
}

std::set<UUID> AppModel::unreliableSupplementaryMarks(const core::AnalysisCheckpointKey& key,
                                                      const core::DocumentReview& review,
                                                      const std::set<int64_t>& pages) {
    auto progress = core::AnalysisProgressStore().loadAnalysisProgress(key);
    if (!progress) throw core::RedactError("找不到已保存的辨識文字。");
    return review.unreliablePropagatedMaskIDs(progress->regions(), pages);
}

}  // namespace velvane::app
