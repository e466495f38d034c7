// Operations whose bodies are still to come: each does nothing yet.
#include "Velvane/session/AppModelImpl.h"

namespace velvane::app {

void AppModel::Impl::failed(AppModel& model, const std::string& message, const std::string& kept) {
    model.setError(message);
    model.publish(model.statusChanged, model.status_, kept);
}






void AppModel::searchKeyword(const std::string&, core::PIIKind, std::function<void(Outcome<core::KeywordRedactionSession>)>) {}
void AppModel::applyKeywordRedaction(const core::KeywordRedactionSession&, const std::set<std::string>&,
                                     std::function<void(Outcome<int64_t>)>) {}

void AppModel::fixCurrentPageSupplementaryMarks() {}
void AppModel::fixSupplementaryMarks(const std::set<int64_t>&, const std::string&, const std::string&) {}
std::set<UUID> AppModel::unreliableSupplementaryMarks(const core::AnalysisCheckpointKey&, const core::DocumentReview&,
                                                      const std::set<int64_t>&) {
    return {};
}

void AppModel::openEditedCopy(const PDFContentExport&) {}
void AppModel::continueEditedCopy(const PDFContentExport&, const std::filesystem::path&) {}





}  // namespace velvane::app
