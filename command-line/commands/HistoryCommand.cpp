// velvane history [FILE]: every document's processing history, or the events of one file.
#include "VelvaneCore/analysis-state/DocumentHistoryStore.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "command-line/dispatcher/CommandTable.h"
#include "command-line/dispatcher/Replies.h"
#include "command-line/encoders/HistoryEncoders.h"

namespace velvane::cli {

namespace {

void history(CommandContext& context) {
    rejectUnsupportedOptions({}, context.invocation);
    core::DocumentHistoryStore store;
    if (!context.invocation.file) {
        nlohmann::json records = nlohmann::json::array();
        for (const auto& record : store.records()) records.push_back(historyRecordJSON(record));
        printJSON({{"history", std::move(records)}});
        return;
    }
    std::string fingerprint = core::FileDigest::sha256(requiredFileURL(context.invocation));
    nlohmann::json events = nlohmann::json::array();
    for (const auto& event : store.events(fingerprint)) events.push_back(historyEventJSON(event));
    printJSON({{"fingerprint", fingerprint}, {"events", std::move(events)}});
}

const CommandRegistration registration({"history"}, history);

}  // namespace

}  // namespace velvane::cli
