#include "Velvane/export-archive/ExportArchiveModel.h"

#include "VelvaneCore/export-records/ExportArchiveRelocations.h"
#include "VelvaneCore/export-records/ExportArchiveStore.h"
#include "VelvaneCore/export-records/ExportArchiver.h"
#include "VelvaneCore/foundation/DetachedWork.h"
#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::desktop {

using namespace core;

namespace {

struct Loaded {
    ExportArchiveCatalog catalog;
    std::string message;
};

}  // namespace

ExportArchiveModel::ExportArchiveModel(std::filesystem::path root, MainActorExecutor& executor)
    : root_(std::move(root)), executor_(executor) {}

void ExportArchiveModel::setQuery(std::string value) {
    query_ = std::move(value);
    notify();
}

void ExportArchiveModel::setProject(std::string value) {
    project_ = std::move(value);
    notify();
}

void ExportArchiveModel::setStatus(std::string value) {
    status_ = std::move(value);
    notify();
}

void ExportArchiveModel::setSelected(std::optional<std::string> value) {
    if (value == selected_) return;
    selected_ = std::move(value);
    sourceIndex_ = -1;
    notify();
}

void ExportArchiveModel::setSourceIndex(int64_t value) {
    sourceIndex_ = value;
    notify();
}

void ExportArchiveModel::setMessage(std::string value) {
    message_ = std::move(value);
    notify();
}

std::vector<ExportArchiveEntry> ExportArchiveModel::visibleEntries() const {
    if (!catalog_) return {};
    return catalog_->filtered(query_, project_, status_);
}

std::optional<ExportArchiveEntry> ExportArchiveModel::selectedEntry() const {
    if (!selected_) return std::nullopt;
    for (auto& entry : visibleEntries())
        if (entry.record.id == *selected_) return entry;
    return std::nullopt;
}

std::optional<int64_t> ExportArchiveModel::chosenSourceIndex() const {
    auto entry = selectedEntry();
    if (!entry || !entry->record.inputs || sourceIndex_ < 0) return std::nullopt;
    return sourceIndex_;
}

void ExportArchiveModel::load(bool retryPending, std::function<void()> done) {
    if (busy_) return;
    busy_ = true;
    notify();
    std::function<Loaded()> work = [root = root_, retryPending] {
        Loaded loaded;
        if (retryPending) {
            ExportArchiveRetry retry = ExportArchiveStore::retryPending(ExportArchiver(root));
            size_t archived = 0;
            for (const auto& result : retry.results) archived += result.status == "archived";
            loaded.message = "已補登 " + std::to_string(archived) + " 份；仍待補登 " +
                             std::to_string(retry.results.size() - archived) + " 份。";
        }
        loaded.catalog = ExportArchiveStore::catalog(root);
        return loaded;
    };
    runDetached(*workers_, &executor_, std::weak_ptr<int>(life_), std::move(work),
                [this, done = std::move(done)](DetachedOutcome<Loaded> outcome) {
                    if (outcome.value) {
                        catalog_ = std::move(outcome.value->catalog);
                        message_ = std::move(outcome.value->message);
                        if (!selectedEntry() && selected_) {
                            selected_.reset();
                            sourceIndex_ = -1;
                        }
                    } else {
                        message_ = outcome.message();
                    }
                    busy_ = false;
                    notify();
                    if (done) done();
                });
}

void ExportArchiveModel::verifiedCopyURL(std::function<void(Verified)> done) { verify(false, std::move(done)); }

void ExportArchiveModel::verifiedOriginalURL(std::function<void(Verified)> done) { verify(true, std::move(done)); }

void ExportArchiveModel::verify(bool original, std::function<void(Verified)> done) {
    if (busy_) return done(Verified{std::nullopt, busyText});
    auto entry = selectedEntry();
    if (!entry) return done(Verified{std::nullopt, noSelectionText});
    busy_ = true;
    notify();
    std::function<LocatedFile()> work = [root = root_, record = entry->record, index = chosenSourceIndex(), original] {
        return original ? ExportArchiveSources(root).sourceStatus(record, index)
                        : ExportArchiveLocations(root).outputStatus(record);
    };
    runDetached(
        *workers_, &executor_, std::weak_ptr<int>(life_), std::move(work),
        [this, original, done = std::move(done)](DetachedOutcome<LocatedFile> outcome) {
            busy_ = false;
            notify();
            if (!outcome.value) return done(Verified{std::nullopt, outcome.message()});
            switch (outcome.value->second) {
                case ExportArchiveAvailability::available:
                    return done(Verified{std::filesystem::path(outcome.value->first), {}});
                case ExportArchiveAvailability::changed:
                    return done(Verified{std::nullopt, original ? "原文件內容已變更，不能接續舊工作。"
                                                                : "副本內容已變更，與匯出時不同。"});
                case ExportArchiveAvailability::missing:
                case ExportArchiveAvailability::unavailable:
                    return done(Verified{std::nullopt, original ? "找不到原文件，請按「原檔搬家了…」重新指定。"
                                                                : "副本已搬移、遺失或無法讀取；請使用「重新指定副本位置」。"});
            }
        });
}

void ExportArchiveModel::relocateCopy(const ExportArchiveRecord& record, const std::filesystem::path& url,
                                      std::function<void()> done) {
    relocate(false, record, url, std::move(done));
}

void ExportArchiveModel::relocateOriginal(const ExportArchiveRecord& record, const std::filesystem::path& url,
                                          std::function<void()> done) {
    relocate(true, record, url, std::move(done));
}

void ExportArchiveModel::relocate(bool original, const ExportArchiveRecord& record, const std::filesystem::path& url,
                                  std::function<void()> done) {
    if (busy_) return;
    busy_ = true;
    notify();
    std::function<bool()> work = [root = root_, record, chosen = url.string(), index = chosenSourceIndex(), original] {
        if (original)
            ExportArchiveSources(root).relocate(record, chosen, index);
        else
            ExportArchiveLocations(root).relocate(record, chosen);
        return true;
    };
    runDetached(*workers_, &executor_, std::weak_ptr<int>(life_), std::move(work),
                [this, original, done = std::move(done)](DetachedOutcome<bool> outcome) {
                    busy_ = false;
                    if (!outcome.value) {
                        message_ = outcome.message();
                        notify();
                        if (done) done();
                        return;
                    }
                    notify();
                    load(false, [this, original, done] {
                        message_ = original ? "已核對原文件並記住新位置，可按「接續原文件」繼續。原有標記與復原紀錄保留。"
                                            : "已核對完整內容並記住新位置；原始匯出紀錄保留。";
                        notify();
                        if (done) done();
                    });
                });
}

}  // namespace velvane::desktop
