#include "Velvane/session/SessionServices.h"

#include "VelvaneCore/output/DraftReviewCopy.h"
#include "VelvaneCore/restart/DocumentRestart.h"
#include "analysis/service/JobProcessor.h"

namespace velvane::app {

namespace {

class RealAnalysis : public SessionAnalysis {
public:
    explicit RealAnalysis(ai::AnalysisSeams seams) : service_(std::nullopt, std::move(seams)) {}

    ai::AnalysisResult analyze(const Request& request, const Progress& progress, std::stop_token stop) override {
        return service_.analyze(request.source, request.tier, request.ocr, request.kinds, request.mode, std::nullopt,
                                request.settings, request.lease, true, progress, stop);
    }
    bool canResume() const override { return service_.canResume(); }
    void discardCheckpoint() override { service_.discardCheckpoint(); }

private:
    ai::AnalysisService service_;
};

// Neighbours that are not part of this program yet: they take nothing and find nothing.
class NoBatchIntake : public BatchIntake {
public:
    bool running() const override { return false; }
    std::optional<std::string> error() const override {
        return std::string("請拖入 PDF、圖片或支援的 Office／文字檔案；資料夾請使用案件管理匯入。");
    }
    bool accept(const std::vector<std::filesystem::path>&, const std::optional<UUID>&) override { return false; }
};

class NoOfficeLookup : public OfficeWorkingCopyLookup {
public:
    std::optional<OfficeWorkingCopy> recordedWorkingCopy(const std::filesystem::path&,
                                                         const std::filesystem::path&) override {
        return std::nullopt;
    }
    std::optional<UUID> linkWorkingCopy(const std::filesystem::path&, const OfficeWorkingCopy&,
                                        const std::optional<UUID>&) override {
        return std::nullopt;
    }
};

}  // namespace

std::shared_ptr<SessionAnalysis> SessionAnalysis::real(ai::AnalysisSeams seams) {
    return std::make_shared<RealAnalysis>(std::move(seams));
}

SessionServices SessionServices::completed() const {
    SessionServices out = *this;
    if (!out.background) out.background = BackgroundWork::make();
    if (!out.analysis) out.analysis = SessionAnalysis::real();
    if (!out.jobProcessor) {
        out.jobProcessor = [](const std::filesystem::path& source, const core::AppSettings& settings,
                              const std::shared_ptr<core::DocumentWorkLease>& lease, bool retryFailures,
                              const std::optional<std::string>& pageRanges, bool includeAnalyzedPages,
                              const std::function<void(const std::string&, double)>& progress, std::stop_token stop) {
            return ai::JobProcessor::process(source, settings, lease, retryFailures, pageRanges, includeAnalyzedPages,
                                             progress, stop);
        };
    }
    if (!out.exporter) {
        out.exporter = [](const core::DocumentExportRequest& request, const ExportOptions&) {
            return core::DocumentExporter::exportDocument(request);
        };
    }
    if (!out.draftWriter) {
        out.draftWriter = [](const std::filesystem::path& source, const std::string& fingerprint,
                             const std::vector<core::Mask>& masks, const std::set<int64_t>& removedPages,
                             std::function<void(int64_t, int64_t)> progress, std::stop_token stop) {
            return core::DraftReviewCopy::exportDraft(source, fingerprint, masks, removedPages, std::move(progress), {},
                                                      stop);
        };
    }
    if (!out.restart) out.restart = core::DocumentRestart::restart;
    if (!out.keywordSearch) {
        out.keywordSearch = [](const std::string& query, core::PIIKind kind, const core::DocumentJob& job,
                               const std::optional<core::DocumentReview>& review, const std::filesystem::path& directory,
                               std::stop_token stop) {
            return core::KeywordRedactionDocument::search(query, kind, job, review, directory, stop);
        };
    }
    if (!out.keywordApply) {
        out.keywordApply = [](const core::KeywordRedactionSession& session, const std::set<std::string>& selected,
                              const std::filesystem::path& directory, std::stop_token stop) {
            return core::KeywordRedactionDocument::apply(session, selected, directory, stop);
        };
    }
    if (!out.batchIntake) out.batchIntake = std::make_shared<NoBatchIntake>();
    if (!out.officeLookup) out.officeLookup = std::make_shared<NoOfficeLookup>();
    return out;
}

}  // namespace velvane::app
