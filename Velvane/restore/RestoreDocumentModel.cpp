#include "Velvane/restore/RestoreDocumentModel.h"

#include "VelvaneCore/export/RecoveryExporter.h"
#include "VelvaneCore/foundation/DetachedWork.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::desktop {

namespace fs = std::filesystem;
using namespace core;

std::shared_ptr<RestoreDocumentModel> RestoreDocumentModel::make(fs::path dataRoot, std::optional<fs::path> archive,
                                                                 MainActorExecutor& executor) {
    return std::shared_ptr<RestoreDocumentModel>(
        new RestoreDocumentModel(std::move(dataRoot), std::move(archive), executor));
}

RestoreDocumentModel::RestoreDocumentModel(fs::path dataRoot, std::optional<fs::path> archive,
                                           MainActorExecutor& executor)
    : dataRoot_(std::move(dataRoot)), executor_(executor), archive_(std::move(archive)) {}

template <typename Work, typename Done>
void RestoreDocumentModel::detached(Work work, Done done) {
    runDetached(*workers_, &executor_, weak_from_this(), std::move(work), std::move(done));
}

std::optional<fs::path> RestoreDocumentModel::sourceURL() const {
    if (selected_.empty()) return archive_;
    for (const auto& candidate : candidates_)
        if (candidate.id() == selected_) return candidate.record.archive;
    return std::nullopt;
}

std::vector<RestoreDocumentModel::Entry> RestoreDocumentModel::entries() const {
    std::vector<Entry> list;
    list.push_back({"", selected_.empty() && archive_ ? archive_->filename().string() : placeholderEntry});
    for (const auto& candidate : candidates_)
        list.push_back({candidate.id(), candidate.record.label + " · " + candidate.summary() +
                                            (candidate.record.encrypted ? " · 已加密" : "")});
    return list;
}

bool RestoreDocumentModel::canConfirmForAgent() const {
    return controlsEnabled() && document_ && (!selected_.empty() || archive_);
}

bool RestoreDocumentModel::canWithdraw() const { return controlsEnabled() && document_.has_value(); }

bool RestoreDocumentModel::canRestore() const {
    return controlsEnabled() && document_ && (sourceURL() || (edited_ && !selected_.empty()));
}

void RestoreDocumentModel::setPassword(std::string value) {
    password_ = std::move(value);
    notify();
}

void RestoreDocumentModel::setEdited(bool value) {
    edited_ = value;
    notify();
}

void RestoreDocumentModel::loadCandidates(bool recommend, std::optional<fs::path> registerFile) {
    loading_ = true;
    error_.reset();
    notify();
    std::optional<fs::path> document = document_;
    fs::path root = dataRoot_;
    detached(
        [root, document, registerFile] {
            RecoveryCatalog catalog = RecoveryExporter::catalog(root);
            if (registerFile) catalog.registerFile(*registerFile, std::nullopt, std::nullopt, std::nullopt);
            return catalog.candidates(document);
        },
        [this, recommend](DetachedOutcome<std::vector<RecoveryCandidate>> outcome) {
            if (outcome.value) {
                candidates_ = std::move(*outcome.value);
                if (recommend) {
                    std::optional<std::string> id = RecoveryCatalog::automaticChoice(candidates_);
                    selected_ = id.value_or("");
                    status_ = id ? recommendedText : noRecommendationText;
                }
            } else {
                error_ = outcome.message();
            }
            loading_ = false;
            notify();
        });
}

void RestoreDocumentModel::appear() { loadCandidates(false, std::nullopt); }

void RestoreDocumentModel::chooseDocument(const fs::path& url) {
    bool keep = !document_ && archive_;
    document_ = url;
    if (!keep) {
        archive_.reset();
        selected_.clear();
        password_.clear();
    }
    result_.reset();
    status_.clear();
    candidates_.clear();
    loadCandidates(!keep, std::nullopt);
}

void RestoreDocumentModel::pickSource(const std::string& tag) {
    selected_ = tag;
    archive_.reset();
    password_.clear();
    result_.reset();
    error_.reset();
    status_ = tag.empty() ? "" : listSourceText;
    notify();
}

void RestoreDocumentModel::chooseRestoreFile(const fs::path& url) {
    archive_ = url;
    selected_.clear();
    password_.clear();
    result_.reset();
    status_ = handChosenText;
    loadCandidates(false, url);
}

void RestoreDocumentModel::addFolder(const fs::path& folder) {
    loading_ = true;
    notify();
    fs::path root = dataRoot_;
    detached([root, folder] { RecoveryExporter::catalog(root).importFolder(folder); },
             [this](DetachedOutcome<Unit> outcome) {
                 if (outcome.value) return loadCandidates(false, std::nullopt);
                 error_ = outcome.message();
                 loading_ = false;
                 notify();
             });
}

void RestoreDocumentModel::restoreAndSave(const fs::path& destination) {
    if (!document_) return;
    std::string password = std::move(password_);
    password_.clear();
    bool edited = edited_;
    std::optional<fs::path> source = sourceURL();
    std::optional<std::string> candidate;
    if (edited && !selected_.empty()) candidate = selected_;
    fs::path document = *document_, root = dataRoot_;
    busy_ = true;
    error_.reset();
    result_.reset();
    status_ = restoringText;
    notify();
    detached(
        [=] {
            return RecoveryExporter(root).exportDocument(
                document, source, candidate, password,
                edited ? RecoveryExporter::Mode::edited : RecoveryExporter::Mode::exact, destination,
                RecoveryExporter::catalog(root));
        },
        [this](DetachedOutcome<DocumentExportCompletion> outcome) {
            if (outcome.value) {
                result_ = outcome.value->output;
                status_ = restoredText;
                if (outcome.value->archive.warning) status_ += "\n" + *outcome.value->archive.warning;
            } else {
                error_ = outcome.message();
                status_ = failedText;
            }
            busy_ = false;
            notify();
        });
}

void RestoreDocumentModel::confirmForAgent() {
    if (!document_) return;
    const RecoveryCandidate* source = nullptr;
    for (const auto& candidate : candidates_) {
        bool matches = selected_.empty() ? (archive_ && candidate.record.archive == archive_)
                                         : candidate.id() == selected_;
        if (matches) {
            source = &candidate;
            break;
        }
    }
    if (!source) {
        error_ = noSourceText;
        notify();
        return;
    }
    busy_ = true;
    error_.reset();
    notify();
    fs::path document = *document_, root = dataRoot_;
    std::string id = source->id(), label = source->record.label;
    detached([root, document, id] { return RecoveryExporter::catalog(root).makeApproval(document, id); },
             [this, document, label](DetachedOutcome<RestoreApproval> outcome) {
                 if (outcome.value) {
                     approval_ = std::move(*outcome.value);
                     approvalSource_ = document;
                     approvalLabel_ = document.filename().string() + "\n來源：" + label +
                                      "\n\n之後 Agent 可接續本機還原；文件或對照變更時會停止。還原結果重新含個資，只留在本機。";
                     confirmingAgent_ = true;
                 } else {
                     error_ = outcome.message();
                 }
                 busy_ = false;
                 notify();
             });
}

void RestoreDocumentModel::approve() {
    confirmingAgent_ = false;
    if (!approval_ || !approvalSource_) return notify();
    busy_ = true;
    error_.reset();
    notify();
    fs::path root = dataRoot_, document = *approvalSource_;
    RestoreApproval approval = *approval_;
    detached([root, approval, document] { RecoveryExporter::catalog(root).confirmApproval(approval, document); },
             [this](DetachedOutcome<Unit> outcome) {
                 if (outcome.value)
                     status_ = approvedText;
                 else
                     error_ = outcome.message();
                 approval_.reset();
                 approvalSource_.reset();
                 busy_ = false;
                 notify();
             });
}

void RestoreDocumentModel::cancelApproval() {
    confirmingAgent_ = false;
    approval_.reset();
    approvalSource_.reset();
    notify();
}

void RestoreDocumentModel::withdraw() {
    if (!document_) return;
    busy_ = true;
    error_.reset();
    notify();
    fs::path root = dataRoot_, document = *document_;
    detached([root, document] { RecoveryExporter::catalog(root).revokeApproval(document); },
             [this](DetachedOutcome<Unit> outcome) {
                 if (outcome.value)
                     status_ = withdrawnText;
                 else
                     error_ = outcome.message();
                 busy_ = false;
                 notify();
             });
}

bool RecoveryPasswordModel::canSave() const {
    if (!location) return false;
    if (!encrypted) return true;
    return unicode::graphemeCount(password) >= 12 && unicode::canonicallyEqual(password, confirmation);
}

bool RecoveryPasswordModel::commit() {
    if (!location) return false;
    if (save_) save_(encrypted ? password : std::string(), *location);
    password.clear();
    confirmation.clear();
    return true;
}

std::string RecoveryPasswordModel::suggestedName() {
    return "私有還原_" + UUID::random().uuidString().substr(0, 8) + ".vvrestore";
}

}  // namespace velvane::desktop
