#include "VelvaneCore/records/DocumentHistoryRecord.h"

#include <algorithm>

#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/Regex.h"

namespace velvane::core {

using nlohmann::json;
using namespace jsonfields;

namespace {

bool isAbsoluteURL(const std::string& text) {
    static const Regex pattern("^[A-Za-z][A-Za-z0-9+.\\-]*:\\S+$");
    return pattern.matches(text);
}

std::string requireURL(const json& object, const char* key) {
    std::string text = requireString(object, key);
    if (!isAbsoluteURL(text)) throw JSONFieldError(std::string("key \"") + key + "\": not a URL");
    return text;
}

std::optional<std::string> optionalURL(const json& object, const char* key) {
    auto text = optionalString(object, key);
    if (text && !isAbsoluteURL(*text)) throw JSONFieldError(std::string("key \"") + key + "\": not a URL");
    return text;
}

}  // namespace

std::string DocumentHistoryRecord::progressSummary() const {
    if (!job) return "接續進度已清除，歷史仍保留";
    if (!job->isText)
        return std::to_string(job->analyzedPages.size()) + "／" + std::to_string(job->pageCount) + " 頁已辨識";
    if (job->pageCount < 1) return "尚未辨識";
    int64_t inRange = std::count_if(job->analyzedPages.begin(), job->analyzedPages.end(),
                                    [&](int64_t page) { return page >= 0 && page < job->pageCount; });
    if (inRange == job->pageCount && int64_t(job->analyzedPages.size()) == job->pageCount)
        return "辨識完成，可接續檢查或匯出";
    if (inRange == 0) return "尚未辨識";
    int64_t percent = int64_t(double(inRange) / double(job->pageCount) * 100.0);
    percent = std::min<int64_t>(percent, 99);
    return "辨識進度 " + std::to_string(percent) + "%；可接續未完成內容";
}

json DocumentHistoryRecord::toJSON() const {
    json object{{"fingerprint", fingerprint}, {"createdAt", createdAt}, {"updatedAt", updatedAt}, {"sources", sources}};
    if (job) object["job"] = job->toJSON();
    putOptional(object, "lastOutput", lastOutput);
    return object;
}

DocumentHistoryRecord DocumentHistoryRecord::fromJSON(const json& value) {
    DocumentHistoryRecord record;
    record.fingerprint = requireString(value, "fingerprint");
    record.createdAt = requireDouble(value, "createdAt");
    record.updatedAt = requireDouble(value, "updatedAt");
    const json& sources = require(value, "sources");
    if (!sources.is_array()) throw JSONFieldError("key \"sources\": expected an array");
    for (const auto& source : sources) {
        if (!source.is_string() || !isAbsoluteURL(source.get<std::string>()))
            throw JSONFieldError("key \"sources\": expected URLs");
        record.sources.push_back(source.get<std::string>());
    }
    if (auto it = value.find("job"); it != value.end() && !it->is_null()) record.job = DocumentJob::fromJSON(*it);
    record.lastOutput = optionalURL(value, "lastOutput");
    return record;
}

DocumentHistoryEvent::DocumentHistoryEvent(std::string kind_, std::string detail_, std::string source_,
                                           std::optional<std::string> configuration_)
    : id(UUID::random()),
      date(clock::referenceDateNow()),
      kind(std::move(kind_)),
      detail(std::move(detail_)),
      source(std::move(source_)),
      configuration(std::move(configuration_)) {}

json DocumentHistoryEvent::toJSON() const {
    json object{{"id", id.uuidString()}, {"date", date}, {"kind", kind}, {"detail", detail}, {"source", source}};
    putOptional(object, "configuration", configuration);
    putOptional(object, "output", output);
    if (audit) object["audit"] = audit->toJSON();
    return object;
}

DocumentHistoryEvent DocumentHistoryEvent::fromJSON(const json& value) {
    DocumentHistoryEvent event;
    auto id = UUID::parse(requireString(value, "id"));
    if (!id) throw JSONFieldError("key \"id\": not a UUID");
    event.id = *id;
    event.date = requireDouble(value, "date");
    event.kind = requireString(value, "kind");
    event.detail = requireString(value, "detail");
    event.source = requireURL(value, "source");
    event.configuration = optionalString(value, "configuration");
    event.output = optionalURL(value, "output");
    if (auto it = value.find("audit"); it != value.end() && !it->is_null()) event.audit = ReviewAudit::fromJSON(*it);
    return event;
}

}  // namespace velvane::core
