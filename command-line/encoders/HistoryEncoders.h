#pragma once
// Reply objects of the history records and events. They take no privacy switch: the history
// command always shows the paths it holds.
#include <nlohmann/json.hpp>

#include "VelvaneCore/records/DocumentHistoryRecord.h"

namespace velvane::cli {

nlohmann::json historyEventJSON(const core::DocumentHistoryEvent& event);
nlohmann::json historyRecordJSON(const core::DocumentHistoryRecord& record);
// A stored file URL as its path; text that is not a file URL is shown as it is.
std::string pathOfURL(const std::string& url);

}  // namespace velvane::cli
