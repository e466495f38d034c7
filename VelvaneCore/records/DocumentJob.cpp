#include "VelvaneCore/records/DocumentJob.h"

#include <system_error>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/records/DocumentFileKey.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

using nlohmann::json;

DocumentJob::DocumentJob(AnalysisCheckpointKey key, AppSettings settings, int64_t pageCount,
                         std::set<int64_t> analyzedPages, bool isText, std::string ns,
                         std::optional<InitialDocumentAssembly> assembly)
    : key(std::move(key)),
      settings(std::move(settings)),
      pageCount(pageCount),
      analyzedPages(std::move(analyzedPages)),
      isText(isText),
      ns(std::move(ns)),
      assembly(std::move(assembly)) {}

bool DocumentJob::isFullyAnalyzed() const {
    if (pageCount <= 0 || int64_t(analyzedPages.size()) != pageCount) return false;
    // A set of pageCount distinct indices equals {0..pageCount-1} exactly when it lies in that range.
    return *analyzedPages.begin() == 0 && *analyzedPages.rbegin() == pageCount - 1;
}

bool DocumentJob::isSelectedPages() const { return !isText && key.configuration == selectedPagesConfiguration; }

void DocumentJob::verifySource() const {
    auto path = key.sourcePath();
    if (!path) throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), key.source);
    if (FileDigest::sha256(*path) != key.fingerprint) throw RedactError("原檔已變動，請重新分析。");
}

DocumentJob DocumentJob::withSource(const std::filesystem::path& newSource) const {
    DocumentJob copy = *this;
    copy.key = key.withSource(newSource);
    return copy;
}

json DocumentJob::toJSON() const {
    json pages = json::array();
    for (int64_t page : analyzedPages) pages.push_back(page);
    json object{{"key", key.toJSON()},   {"settings", settings.toJSON()}, {"pageCount", pageCount},
                {"analyzedPages", pages}, {"isText", isText},              {"namespace", ns}};
    if (assembly) object["assembly"] = assembly->toJSON();
    return object;
}

DocumentJob DocumentJob::fromJSON(const json& value) {
    DocumentJob job;
    job.key = AnalysisCheckpointKey::fromJSON(jsonfields::require(value, "key"));
    job.settings = AppSettings::fromJSON(jsonfields::require(value, "settings"));
    job.pageCount = jsonfields::requireInt(value, "pageCount");
    const json& pages = jsonfields::require(value, "analyzedPages");
    if (!pages.is_array()) throw JSONFieldError("key \"analyzedPages\": expected an array");
    for (const json& page : pages) job.analyzedPages.insert(jsonfields::requireInt(json{{"page", page}}, "page"));
    job.isText = jsonfields::requireBool(value, "isText");
    job.ns = jsonfields::requireString(value, "namespace");
    auto assembly = value.find("assembly");
    if (assembly != value.end() && !assembly->is_null()) job.assembly = InitialDocumentAssembly::fromJSON(*assembly);
    return job;
}

std::string DocumentJob::encoded() const { return CanonicalJSON::writePretty(toJSON()); }

std::string DocumentJob::fileName(const std::string& fingerprint) {
    return "document-" + digest::fileKey(fingerprint) + ".json";
}

}  // namespace velvane::core
