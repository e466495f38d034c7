#include "command-line/encoders/HistoryEncoders.h"

#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/platform/FileURL.h"

namespace velvane::cli {

namespace {
std::string isoDate(double referenceSeconds) {
    return core::clock::iso8601(core::clock::referenceToUnix(referenceSeconds));
}
}  // namespace

std::string pathOfURL(const std::string& url) {
    auto path = core::fileurl::decode(url);
    return path ? path->string() : url;
}

nlohmann::json historyEventJSON(const core::DocumentHistoryEvent& event) {
    nlohmann::json object = {
        {"date", isoDate(event.date)},
        {"kind", event.kind},
        {"detail", event.detail},
        {"source", pathOfURL(event.source)},
    };
    if (event.output) object["output"] = pathOfURL(*event.output);
    return object;
}

nlohmann::json historyRecordJSON(const core::DocumentHistoryRecord& record) {
    nlohmann::json sources = nlohmann::json::array();
    for (const auto& source : record.sources) sources.push_back(pathOfURL(source));
    return {
        {"fingerprint", record.fingerprint},
        {"sources", std::move(sources)},
        {"updatedAt", isoDate(record.updatedAt)},
        {"units", record.job ? record.job->pageCount : 0},
    };
}

}  // namespace velvane::cli
