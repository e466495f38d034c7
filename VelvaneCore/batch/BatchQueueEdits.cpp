#include "VelvaneCore/batch/BatchQueueEdits.h"

#include <algorithm>
#include <unordered_set>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/FileURL.h"

namespace velvane::core::batchedits {

namespace {

bool queueable(const std::string& extension) {
    static const std::set<std::string> accepted = {"pdf", "jpg",  "jpeg", "png", "txt",  "md",   "csv",  "tsv", "log", "dat",
                                                   "json", "xml", "html", "htm", "yaml", "yml", "docx", "xlsx", "pptx", "odt"};
    return accepted.count(extension) > 0;
}

std::string comparableExtension(const std::string& url) {
    auto path = fileurl::decode(url);
    std::string extension = path ? lowercasedExtension(*path) : "";
    return extension == "jpg" ? "jpeg" : extension;
}

// The standardised file URL of a source URL.
std::string standardised(const std::string& url) {
    auto path = fileurl::decode(url);
    if (!path) throw RedactError("批次文件格式不支援。");
    return fileurl::encode(path->lexically_normal());
}

// The selected items in queue order; throws `message` unless every selected id was found.
std::vector<BatchItem*> selected(BatchSnapshot& snapshot, const std::set<UUID>& selection, const std::string& message) {
    std::vector<BatchItem*> found;
    for (auto& item : snapshot.items)
        if (selection.count(item.id)) found.push_back(&item);
    if (selection.empty() || found.size() != selection.size()) throw RedactError(message);
    return found;
}

}  // namespace

std::vector<UUID> addDocuments(BatchSnapshot& snapshot, const std::vector<BatchSource>& sources, double now) {
    for (const auto& source : sources) {
        auto path = fileurl::decode(source.source);
        if (!path || !queueable(lowercasedExtension(*path))) throw RedactError("批次文件格式不支援。");
    }
    std::unordered_set<std::string> fingerprints;
    for (const auto& item : snapshot.items) fingerprints.insert(item.fingerprint);
    for (const auto& source : sources) fingerprints.insert(source.fingerprint);
    if (fingerprints.size() > BatchSnapshot::itemLimit) throw RedactError(BatchSnapshot::itemLimitMessage);
    std::vector<UUID> appended;
    for (const auto& source : sources) {
        auto existing = std::find_if(snapshot.items.begin(), snapshot.items.end(),
                                     [&](const BatchItem& item) { return item.fingerprint == source.fingerprint; });
        if (existing != snapshot.items.end()) {
            if (comparableExtension(existing->source) != comparableExtension(source.source))
                throw RedactError("同一內容副檔名不同，未變更批次。");
            if (existing->state != BatchState::running) existing->source = standardised(source.source);
            continue;
        }
        BatchItem item;
        item.id = UUID::random();
        item.fingerprint = source.fingerprint;
        item.source = standardised(source.source);
        item.settings = source.settings;
        item.state = BatchState::queued;
        item.message = "等待辨識";
        item.updatedAt = now;
        appended.push_back(item.id);
        snapshot.items.push_back(std::move(item));
    }
    snapshot.updatedAt = now;
    return appended;
}

void move(BatchSnapshot& snapshot, const std::set<UUID>& selection, BatchMove direction, double now) {
    std::vector<size_t> positions;
    for (size_t i = 0; i < snapshot.items.size(); ++i) {
        const BatchState state = snapshot.items[i].state;
        if (state == BatchState::queued || state == BatchState::paused) positions.push_back(i);
    }
    std::vector<BatchItem> movable;
    for (size_t position : positions) movable.push_back(snapshot.items[position]);
    size_t found = 0;
    for (const auto& item : movable) found += selection.count(item.id);
    if (selection.empty() || found != selection.size())
        throw RedactError("只能調整等待或暫停的文件；請重新選取。");
    auto isSelected = [&](const BatchItem& item) { return selection.count(item.id) > 0; };
    if (direction == BatchMove::up) {
        for (size_t i = 1; i < movable.size(); ++i)
            if (isSelected(movable[i]) && !isSelected(movable[i - 1])) std::swap(movable[i], movable[i - 1]);
    } else if (direction == BatchMove::down) {
        for (size_t i = movable.size(); i-- > 1;)
            if (isSelected(movable[i - 1]) && !isSelected(movable[i])) std::swap(movable[i - 1], movable[i]);
    } else {
        std::stable_partition(movable.begin(), movable.end(), isSelected);
    }
    for (size_t i = 0; i < positions.size(); ++i) snapshot.items[positions[i]] = std::move(movable[i]);
    snapshot.updatedAt = now;
}

void retry(BatchSnapshot& snapshot, const std::set<UUID>& selection, double now) {
    const char* const message = "只能重試範圍內失敗、待處理、已取消或暫停的文件；請先納入範圍。";
    for (const UUID& id : selection) {
        const BatchItem* item = snapshot.find(id);
        const bool retryable = item && batchitem::inScope(*item) &&
                               (item->state == BatchState::failed || item->state == BatchState::attention ||
                                item->state == BatchState::paused || item->state == BatchState::cancelled);
        if (!retryable) throw RedactError(message);
    }
    for (const UUID& id : selection) {
        BatchItem* item = snapshot.find(id);
        item->state = BatchState::queued;
        item->message = "等待接續辨識";
        item->updatedAt = now;
    }
    snapshot.updatedAt = now;
}

void setAutoExport(BatchSnapshot& snapshot, bool enabled, double now) {
    snapshot.autoExport = enabled;
    if (enabled)
        for (auto& item : snapshot.items)
            if (batchitem::inScope(item) && item.state == BatchState::completed && !item.output) {
                item.state = BatchState::queued;
                item.message = "等待另存已辨識結果";
                item.updatedAt = now;
            }
    snapshot.updatedAt = now;
}

void resetInterrupted(BatchSnapshot& snapshot, double now) {
    for (auto& item : snapshot.items) {
        const bool reset = item.state == BatchState::running ||
                           (item.state == BatchState::paused && batchitem::inScope(item));
        if (!reset) continue;
        if (!item.conversionPhase) {
            item.state = BatchState::queued;
            item.message = "接續上次未完成的工作";
        } else if (*item.conversionPhase == BatchConversionPhase::publishing) {
            item.state = BatchState::attention;
            item.message = "上次儲存副本時中斷，請核對輸出資料夾後再重試";
        } else {
            item.state = BatchState::cancelled;
            item.message = "已取消轉檔";
        }
        item.attempt.reset();
        item.conversionPhase.reset();
    }
    snapshot.pauseRequested = false;
    snapshot.updatedAt = now;
}

void setConversion(BatchSnapshot& snapshot, const std::set<UUID>& selection, BatchConversion conversion, double now) {
    const std::string name = batchconversion::displayName(conversion);
    const std::string message = "請選取可轉為" + name + "的文件，並等候已開始的工作完成。";
    std::vector<BatchItem*> items = selected(snapshot, selection, message);
    for (const BatchItem* item : items) {
        auto source = batchitem::sourcePath(*item);
        if (item->state == BatchState::running || !source || !batchconversion::acceptsSource(*source, conversion))
            throw RedactError(message);
    }
    snapshot.version = std::max<int64_t>(snapshot.version, 2);
    for (BatchItem* item : items) {
        item->conversion = conversion;
        item->state = BatchState::queued;
        item->fraction = 0;
        item->message = "等待轉為" + name;
        item->output.reset();
        item->exportError.reset();
        item->updatedAt = now;
    }
    snapshot.updatedAt = now;
}

void cancelConversion(BatchSnapshot& snapshot, const std::set<UUID>& selection, double now) {
    const std::string message = "請選取等待、暫停或處理中的轉檔。已開始儲存的副本會完成寫入。";
    std::vector<BatchItem*> items = selected(snapshot, selection, message);
    for (const BatchItem* item : items)
        if (!batchitem::canCancelConversion(*item)) throw RedactError(message);
    for (BatchItem* item : items) {
        if (item->state == BatchState::running) {
            item->conversionPhase = BatchConversionPhase::cancelling;
            item->message = "正在取消轉檔";
        } else {
            item->state = BatchState::cancelled;
            item->message = "已取消轉檔，可選取後重新排隊";
        }
        item->updatedAt = now;
    }
    snapshot.updatedAt = now;
}

void beginPublishing(BatchSnapshot& snapshot, const BatchItem& requested, double now) {
    BatchItem* item = snapshot.find(requested.id);
    if (!item || item->state != BatchState::running || item->attempt != requested.attempt || !item->conversion ||
        item->conversion != requested.conversion)
        throw RedactError("轉檔工作已變更。");
    if (item->conversionPhase == BatchConversionPhase::cancelling) throw BatchConversionCancelled();
    if (snapshot.pauseRequested) throw BatchPause();
    item->conversionPhase = BatchConversionPhase::publishing;
    item->message = "正在儲存轉檔副本";
    item->updatedAt = now;
    snapshot.updatedAt = now;
}

}  // namespace velvane::core::batchedits
