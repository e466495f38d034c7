#pragma once
// Scripted stand-ins for the session's services: an analysis that answers what the test says, a
// preview renderer that counts (and may hold) its requests, and a document helper.
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <vector>

#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "tests/VelvaneCore/pages/PDFFixtures.h"
#include "tests/session/SessionTestSupport.h"

namespace velvane::app::testing {

class ScriptedAnalysis : public SessionAnalysis {
public:
    using Script = std::function<ai::AnalysisResult(const Request&, const Progress&, std::stop_token)>;
    ai::AnalysisResult analyze(const Request& request, const Progress& progress, std::stop_token stop) override {
        ++calls;
        return script(request, progress, stop);
    }
    bool canResume() const override { return resumable; }
    void discardCheckpoint() override {}

    Script script;
    bool resumable = false;
    std::atomic<int> calls{0};
};

class CountingRenderer : public core::PagePreviewRenderer {
public:
    Result render(const std::optional<std::filesystem::path>&, Bitmap, const UUID&, int64_t page,
                  const std::optional<std::vector<core::Mask>>& masks, std::stop_token) override {
        std::unique_lock lock(mutex);
        pages.push_back(page);
        maskLists.push_back(masks);
        released.wait(lock, [&] { return !holding || allowed.count(page); });
        auto bitmap = std::make_shared<const core::PageBitmap>(core::PageBitmap::filled(100, 100, 255, 255, 255));
        return Result{bitmap, bitmap};
    }
    void release(int64_t page) {
        std::lock_guard lock(mutex);
        allowed.insert(page);
        released.notify_all();
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return pages.size();
    }

    std::mutex mutex;
    std::condition_variable released;
    bool holding = false;
    std::set<int64_t> allowed;
    std::vector<int64_t> pages;
    std::vector<std::optional<std::vector<core::Mask>>> maskLists;
};

inline core::Mask maskOn(int64_t page, core::Rect bounds, std::optional<core::PIIKind> kind = core::PIIKind::name,
                         std::string text = "王小明") {
    core::Mask mask;
    mask.id = UUID::random();
    mask.page = page;
    mask.bounds = bounds;
    mask.kind = kind;
    mask.reason = "測試";
    mask.originalText = text;
    return mask;
}

// A world with scripted analysis and renderer, and a PDF of a few pages to open.
class ScriptedWorld : public SessionWorld {
public:
    ScriptedWorld() { renderer = counting; }

    std::filesystem::path writePDF(int pages, const std::string& name = "document.pdf") {
        std::vector<std::vector<pagetest::TextLine>> content;
        for (int i = 0; i < pages; ++i) content.push_back({{72, 100, "第 " + std::to_string(i + 1) + " 頁"}});
        auto path = folder.path() / name;
        std::ofstream(path, std::ios::binary) << pagetest::cairoTextPDF(content);
        return path;
    }
    std::shared_ptr<AppModel> make() {
        SessionServices s = services();
        s.analysis = analysis;
        if (exporter) s.exporter = exporter;
        if (restart) s.restart = restart;
        if (draftWriter) s.draftWriter = draftWriter;
        return model(s);
    }
    std::shared_ptr<AppModel> openPDF(int pages) {
        source = writePDF(pages);
        auto m = make();
        m->open(OpenRequest(source));
        settle(*m);
        return m;
    }
    // The next analysis answers these masks and issues for every page.
    void answer(std::vector<core::Mask> masks, std::vector<core::AnalysisIssue> issues = {}, int64_t pages = -1) {
        analysis->script = [=, this](const SessionAnalysis::Request& request, const SessionAnalysis::Progress&,
                                     std::stop_token) {
            ai::AnalysisResult result;
            result.fingerprint = core::FileDigest::sha256(request.source);
            result.checkpointKey = key(request.source, result.fingerprint);
            result.pageCount = pages >= 0 ? pages : pageCount;
            for (int64_t p = 0; p < result.pageCount; ++p) result.analyzedPages.insert(p);
            result.masks = masks;
            result.issues = issues;
            return result;
        };
    }
    static core::AnalysisCheckpointKey key(const std::filesystem::path& source, const std::string& fingerprint) {
        return core::AnalysisCheckpointKey(source, fingerprint, "review-v2|test");
    }
    std::shared_ptr<AppModel> analysed(int pages, std::vector<core::Mask> masks,
                                       std::vector<core::AnalysisIssue> issues = {}) {
        pageCount = pages;
        answer(std::move(masks), std::move(issues));
        auto m = openPDF(pages);
        m->startAnalysis(std::nullopt);
        settle(*m);
        showPreview(*m);
        return m;
    }
    bool showPreview(AppModel& m) {
        actor->advance(std::chrono::milliseconds(AppModel::previewPauseMilliseconds));
        return actor->runUntil([&] { return m.previewIsCurrent() || m.previewError(); }, std::chrono::seconds(20));
    }

    std::shared_ptr<ScriptedAnalysis> analysis = std::make_shared<ScriptedAnalysis>();
    std::shared_ptr<CountingRenderer> counting = std::make_shared<CountingRenderer>();
    SessionServices::Export exporter;
    SessionServices::Restart restart;
    SessionServices::DraftWrite draftWriter;
    std::filesystem::path source;
    int64_t pageCount = 1;
};

}  // namespace velvane::app::testing
