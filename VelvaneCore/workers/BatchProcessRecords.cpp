#include "VelvaneCore/workers/BatchProcessRecords.h"

#include <unistd.h>

#include <cmath>
#include <limits>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

namespace jf = jsonfields;

namespace {

void requireObject(const nlohmann::json& value) {
    if (!value.is_object()) throw JSONFieldError("the worker record is not an object");
}

std::optional<std::string> optionalURL(const nlohmann::json& object, const char* key) {
    auto text = jf::optionalString(object, key);
    if (text && !looksLikeURL(*text)) throw JSONFieldError(std::string("not a URL: ") + key);
    return text;
}

}  // namespace

BatchProcessRequest BatchProcessRequest::make(const UUID& project, BatchItem item, AppSettings settings,
                                              std::optional<bool> retryFailures) {
    BatchProcessRequest r;
    r.nonce = UUID::random();
    r.project = project;
    r.item = std::move(item);
    r.settings = std::move(settings);
    r.parentPID = static_cast<int32_t>(::getpid());
    r.retryFailures = retryFailures;
    return r;
}

nlohmann::ordered_json BatchProcessRequest::toJSON() const {
    nlohmann::ordered_json j;
    j["nonce"] = nonce.uuidString();
    j["project"] = project.uuidString();
    j["item"] = item.toJSON();
    j["settings"] = settings.toJSON();
    j["parentPID"] = parentPID;
    if (retryFailures) j["retryFailures"] = *retryFailures;
    return j;
}

BatchProcessRequest BatchProcessRequest::fromJSON(const nlohmann::json& value) {
    requireObject(value);
    BatchProcessRequest r;
    r.nonce = jf::requireUUID(value, "nonce");
    r.project = jf::requireUUID(value, "project");
    r.item = BatchItem::fromJSON(jf::require(value, "item"));
    r.settings = AppSettings::fromJSON(jf::require(value, "settings"));
    const int64_t pid = jf::requireInt(value, "parentPID");
    if (pid < std::numeric_limits<int32_t>::min() || pid > std::numeric_limits<int32_t>::max())
        throw JSONFieldError("parentPID out of range");
    r.parentPID = static_cast<int32_t>(pid);
    r.retryFailures = jf::optionalBool(value, "retryFailures");
    return r;
}

nlohmann::ordered_json BatchProcessProgress::toJSON() const {
    if (!std::isfinite(fraction)) throw JSONFieldError("fraction is not finite");
    nlohmann::ordered_json j;
    j["nonce"] = nonce.uuidString();
    j["sequence"] = sequence;
    j["fraction"] = fraction;
    j["message"] = message;
    return j;
}

BatchProcessProgress BatchProcessProgress::fromJSON(const nlohmann::json& value) {
    requireObject(value);
    BatchProcessProgress p;
    p.nonce = jf::requireUUID(value, "nonce");
    p.sequence = jf::requireInt(value, "sequence");
    p.fraction = jf::requireDouble(value, "fraction");
    p.message = jf::requireString(value, "message");
    return p;
}

nlohmann::ordered_json BatchProcessResult::toJSON() const {
    nlohmann::ordered_json j;
    j["nonce"] = nonce.uuidString();
    j["needsAttention"] = needsAttention;
    j["message"] = message;
    if (output) j["output"] = *output;
    if (exportError) j["exportError"] = *exportError;
    return j;
}

BatchProcessResult BatchProcessResult::fromJSON(const nlohmann::json& value) {
    requireObject(value);
    BatchProcessResult r;
    r.nonce = jf::requireUUID(value, "nonce");
    r.needsAttention = jf::requireBool(value, "needsAttention");
    r.message = jf::requireString(value, "message");
    r.output = optionalURL(value, "output");
    r.exportError = jf::optionalString(value, "exportError");
    return r;
}

BatchOutcome BatchProcessResult::accepted(const UUID& requestNonce) const {
    const bool valid = nonce == requestNonce && unicode::graphemeCount(message) <= batchTextLimit &&
                       (!output || fileurl::decode(*output)) &&
                       (!exportError || unicode::graphemeCount(*exportError) <= batchTextLimit);
    if (!valid) throw RedactError("批次工作結果不符。");
    return BatchOutcome{needsAttention, message, output, exportError};
}

}  // namespace velvane::core
