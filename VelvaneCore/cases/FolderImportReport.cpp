#include "VelvaneCore/cases/FolderImportReport.h"

#include <map>

#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

using nlohmann::json;
using namespace jsonfields;

std::string FolderImportEntry::statusLabel() const {
    static const std::map<std::string, std::string> labels = {
        {"ready", "待加入"},       {"added", "已加入"},       {"existing", "已在案件"},  {"duplicate", "重複內容"},
        {"conflict", "需人工處理"}, {"generated", "輸出副本"}, {"unsupported", "不支援格式"}, {"skipped", "略過"},
        {"failed", "無法讀取"},    {"changed", "掃描中變動"}};
    auto found = labels.find(status);
    return found == labels.end() ? status : found->second;
}

json FolderImportEntry::toJSON() const {
    json object{{"source", source}, {"relativePath", relativePath}, {"status", status}, {"detail", detail}};
    putOptional(object, "fingerprint", fingerprint);
    putOptional(object, "bytes", bytes);
    putOptional(object, "modified", modified);
    return object;
}

FolderImportEntry FolderImportEntry::fromJSON(const json& value) {
    FolderImportEntry entry;
    entry.source = requireString(value, "source");
    entry.relativePath = requireString(value, "relativePath");
    entry.status = requireString(value, "status");
    entry.detail = requireString(value, "detail");
    entry.fingerprint = optionalString(value, "fingerprint");
    entry.bytes = optionalInt(value, "bytes");
    entry.modified = optionalDouble(value, "modified");
    return entry;
}

std::vector<FolderImportEntry> FolderImportReport::entriesWithStatus(const std::string& status) const {
    std::vector<FolderImportEntry> result;
    for (const FolderImportEntry& entry : entries)
        if (entry.status == status) result.push_back(entry);
    return result;
}

std::string FolderImportReport::summary() const {
    size_t added = entriesWithStatus("added").size(), existing = entriesWithStatus("existing").size(),
           duplicate = entriesWithStatus("duplicate").size();
    size_t rest = entries.size() - added - existing - duplicate;
    std::string text = "新增 " + std::to_string(added) + " 份、已在案件 " + std::to_string(existing) + " 份、重複 " +
                       std::to_string(duplicate) + " 份；其餘 " + std::to_string(rest) + " 項請查看匯入結果。";
    if (truncated) text += " 已達掃描上限，請改選較小的子資料夾繼續。";
    return text;
}

json FolderImportReport::toJSON() const {
    json list = json::array();
    for (const FolderImportEntry& entry : entries) list.push_back(entry.toJSON());
    return json{{"root", root}, {"entries", list}, {"visited", visited}, {"truncated", truncated}};
}

FolderImportReport FolderImportReport::fromJSON(const json& value) {
    FolderImportReport report;
    report.root = requireString(value, "root");
    const json& list = require(value, "entries");
    if (!list.is_array()) throw JSONFieldError("key \"entries\": expected an array");
    for (const json& entry : list) report.entries.push_back(FolderImportEntry::fromJSON(entry));
    report.visited = requireInt(value, "visited");
    report.truncated = requireBool(value, "truncated");
    return report;
}

}  // namespace velvane::core
