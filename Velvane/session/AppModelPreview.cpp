// The page view: the current page, its preview (newest request only, after a 60 ms pause that
// coalesces quick page changes) and moving between pages and search hits.
#include <chrono>

#include "Velvane/session/AppModelImpl.h"
#include "VelvaneCore/foundation/FriendlyProgress.h"
#include "VelvaneCore/foundation/OCREngine.h"

namespace velvane::app {

void AppModel::setPage(int64_t value) {
    if (value == page_) return;
    publish(pageChanged, page_, value);
    refreshPreview();
}

void AppModel::setSolidPreview(bool value) {
    if (value == solidPreview_) return;
    publish(solidPreviewChanged, solidPreview_, value);
    refreshPreview();
}

void AppModel::refreshPreview() {
    if (previewTask_) previewTask_->cancel();
    previewTask_.reset();
    if (impl_->previewTimer) services_.mainActor->cancel(*impl_->previewTimer);
    impl_->previewTimer.reset();
    previewRequest_ = UUID::random();
    publish(imageChanged, image_, {});
    publish(previewImageChanged, previewImage_, {});
    publish(previewPageChanged, previewPage_, {});
    publish(previewErrorChanged, previewError_, {});
    if (uint64_t(page_) >= uint64_t(pageCount_) || (!document_ && !sourceImage_)) {
        publish(previewLoadingChanged, previewLoading_, false);
        return;
    }
    publish(previewLoadingChanged, previewLoading_, true);
    std::optional<std::vector<core::Mask>> masks;
    if (solidPreview_) masks = currentPageMasks();
    auto task = std::make_shared<SessionTask>();
    previewTask_ = task;
    UUID request = previewRequest_;
    int64_t pageIndex = page_;
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto renderer = previewRenderer_;
    auto source = source_;
    auto image = sourceImage_;
    auto revision = previewRevision_;
    impl_->previewTimer = services_.mainActor->schedule(
        std::chrono::milliseconds(previewPauseMilliseconds), [=] {
            auto model = weak.lock();
            if (!model || task->isCancelled()) return;
            model->impl_->previewTimer.reset();
            Impl::offMain(
                *model,
                [=] { return renderer->render(source, image, revision, pageIndex, masks, task->token()); },
                [=](AppModel& m, Outcome<core::PagePreviewRenderer::Result> outcome) {
                    if (task->isCancelled() || m.previewRequest_ != request) return;
                    if (outcome.value) {
                        m.publish(m.imageChanged, m.image_, outcome.value->original);
                        m.publish(m.previewImageChanged, m.previewImage_, outcome.value->displayed);
                        m.publish(m.previewPageChanged, m.previewPage_, std::optional<int64_t>(pageIndex));
                    } else {
                        if (Impl::isCancellation(outcome.error)) return;
                        m.publish(m.previewErrorChanged, m.previewError_,
                                  std::optional<std::string>(Impl::message(outcome.error)));
                    }
                    m.publish(m.previewLoadingChanged, m.previewLoading_, false);
                    m.previewTask_.reset();
                });
        });
}

bool AppModel::previewIsCurrent() const {
    return !previewLoading_ && previewPage_ && *previewPage_ == page_ && previewImage_;
}

void AppModel::goToPage(int64_t index) {
    if (busy_ || uint64_t(index) >= uint64_t(pageCount_)) return;
    setPage(index);
    publish(selectedIssueIDChanged, selectedIssueID_, {});
    publish(selectedMaskIDChanged, selectedMaskID_, {});
    publish(manualChanged, manual_, false);
    publish(areaRemovalChanged, areaRemoval_, false);
}

std::vector<core::DocumentSearchHit> AppModel::visibleSearchHits() const {
    std::vector<core::DocumentSearchHit> out;
    for (const auto& hit : searchHits_)
        if (hit.page < pageCount_ && !removedPages_.count(hit.page)) out.push_back(hit);
    return out;
}

std::optional<core::DocumentSearchHit> AppModel::selectedSearchHit() const {
    if (!selectedSearchID_) return std::nullopt;
    for (const auto& hit : visibleSearchHits())
        if (hit.id() == *selectedSearchID_) return hit;
    return std::nullopt;
}

int64_t AppModel::selectedSearchPosition() const {
    if (!selectedSearchID_) return 0;
    auto hits = visibleSearchHits();
    for (size_t i = 0; i < hits.size(); ++i)
        if (hits[i].id() == *selectedSearchID_) return int64_t(i) + 1;
    return 0;
}

std::vector<core::Rect> AppModel::selectedSearchBounds() const {
    auto hit = selectedSearchHit();
    if (!previewIsCurrent() || !hit || hit->page != page_) return {};
    return hit->bounds;
}

void AppModel::stepSearchHit(int step) {
    auto hits = visibleSearchHits();
    int64_t n = int64_t(hits.size());
    if (busy_ || n == 0) return;
    int64_t position = selectedSearchPosition();
    int64_t target;
    if (position > 0) {
        int64_t r = step % n;
        target = (position - 1 + r + n) % n;
    } else {
        target = step < 0 ? n - 1 : 0;
    }
    setSelectedSearchID(hits[size_t(target)].id());
    goToPage(hits[size_t(target)].page);
}

void AppModel::showSearchHit(const core::DocumentSearchHit& hit, const std::vector<core::DocumentSearchHit>& hits) {
    if (busy_) return;
    publish(searchHitsChanged, searchHits_, hits);
    setSelectedSearchID(hit.id());
    goToPage(hit.page);
}

}  // namespace velvane::app

#include "VelvaneCore/platform/FileDigest.h"

namespace velvane::app {

std::optional<PresentationReader> AppModel::makePresentationReader() const {
    if (busy_ || !source_ || pageCount_ <= 0) return std::nullopt;
    PresentationReader reader;
    for (int64_t p = 0; p < pageCount_; ++p)
        if (!removedPages_.count(p)) reader.originalPages.push_back(p);
    if (analyzed_) reader.outputPages = reader.originalPages;
    reader.output = analyzed_ && !reader.outputPages.empty();
    reader.title = source_->filename().string();
    reader.note = "已略過 " + std::to_string(removedPages_.size()) + " 個移除頁；頁碼為保留頁序號";
    const auto& pages = reader.output ? reader.outputPages : reader.originalPages;
    auto at = std::find(pages.begin(), pages.end(), page_);
    reader.index = at == pages.end() ? 0 : int64_t(at - pages.begin());
    auto renderer = std::make_shared<core::PagePreviewRenderer>();
    auto revision = UUID::random();
    auto source = source_;
    auto image = sourceImage_;
    auto masks = review_.masks;
    auto expected = fingerprint_;
    reader.loader = [renderer, revision, source, image, masks, expected](int64_t page, bool output) {
        if (!expected.empty() && core::FileDigest::sha256(*source) != expected)
            throw core::RedactError("原件已變更，請離開並重新開啟文件。");
        std::optional<std::vector<core::Mask>> shown;
        if (output) {
            shown.emplace();
            for (const auto& mask : masks)
                if (mask.page == page) shown->push_back(mask);
        }
        return renderer->render(source, image, revision, page, shown).displayed;
    };
    return reader;
}

}  // namespace velvane::app
