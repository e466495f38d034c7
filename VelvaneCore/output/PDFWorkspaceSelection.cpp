#include "VelvaneCore/output/PDFWorkspaceSelection.h"

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/output/RecordJSON.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

using nlohmann::json;
using namespace jsonfields;
using recordjson::requireArray;

namespace {

std::filesystem::path pathFrom(const json& value) {
    if (!value.is_string()) throw JSONFieldError("not a file URL");
    auto path = fileurl::decode(value.get<std::string>());
    if (!path) throw JSONFieldError("not a file URL");
    return *path;
}

}  // namespace

json PDFWorkspaceSelection::toJSON() const {
    return json{{"fingerprint", fingerprint}, {"revision", revision}, {"pageIDs", pageIDs}};
}

PDFWorkspaceSelection PDFWorkspaceSelection::fromJSON(const json& value) {
    PDFWorkspaceSelection selection;
    selection.fingerprint = requireString(value, "fingerprint");
    selection.revision = requireInt(value, "revision");
    for (const auto& id : requireArray(value, "pageIDs")) {
        if (!id.is_number_integer()) throw JSONFieldError("key \"pageIDs\": not integers");
        selection.pageIDs.push_back(id.get<int64_t>());
    }
    return selection;
}

PDFWorkspaceSelection::Partition PDFWorkspaceSelection::partition(const PDFPageArrangement& plan, int64_t planRevision,
                                                                  const std::set<int64_t>& removed,
                                                                  bool includeAll) const {
    plan.validate();
    if (fingerprint != plan.fingerprint || revision != planRevision)
        throw RedactError("頁面選取已過期，請重新選取後匯出。");
    const RedactError mismatch("選取的頁面與目前文件不符。");
    std::set<int64_t> picked(pageIDs.begin(), pageIDs.end());
    if (picked.empty() || picked.size() != pageIDs.size()) throw mismatch;
    std::set<int64_t> present;
    for (const auto& item : plan.pages) present.insert(item.sourcePage);
    for (int64_t id : picked)
        if (!present.count(id)) throw mismatch;
    for (int64_t page : removed)
        if (page < 0 || page >= plan.pageCount) throw mismatch;
    Partition result;
    for (const auto& item : plan.pages) {
        bool left = !includeAll && (removed.count(item.sourcePage) || (item.copied && item.copied->removed));
        if (left) continue;
        (picked.count(item.sourcePage) ? result.selected : result.remaining).push_back(item);
    }
    if (result.selected.empty()) throw RedactError("選取範圍沒有可匯出的頁面。");
    return result;
}

json PDFWorkspaceExportResult::toJSON() const {
    json outputList = json::array();
    for (const auto& output : outputs) outputList.push_back(fileurl::encode(output));
    json object{{"folder", fileurl::encode(folder, true)},
                {"outputs", outputList},
                {"recordID", recordID},
                {"agentVerified", agentVerified}};
    if (searchableReports) {
        json reports = json::array();
        for (const auto& report : *searchableReports) reports.push_back(report.toJSON());
        object["searchableReports"] = reports;
    }
    if (archives) object["archives"] = *archives;
    return object;
}

PDFWorkspaceExportResult PDFWorkspaceExportResult::fromJSON(const json& value) {
    PDFWorkspaceExportResult result;
    result.folder = pathFrom(require(value, "folder"));
    for (const auto& output : requireArray(value, "outputs")) result.outputs.push_back(pathFrom(output));
    result.recordID = requireString(value, "recordID");
    result.agentVerified = requireBool(value, "agentVerified");
    if (value.contains("searchableReports")) {
        result.searchableReports.emplace();
        for (const auto& report : requireArray(value, "searchableReports"))
            result.searchableReports->push_back(SearchablePDFResult::fromJSON(report));
    }
    if (value.contains("archives")) {
        result.archives.emplace();
        for (const auto& archive : requireArray(value, "archives")) result.archives->push_back(archive);
    }
    return result;
}

}  // namespace velvane::core
