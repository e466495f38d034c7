#pragma once
// What a VelvaneCLI run leaves on its two output streams: one indented reply on success, one
// compact error object (or the blocked object for agent commands) on failure.
#include <exception>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velvane::cli {

// Indented, keys sorted, "/" written as "\/", then a line feed; straight to descriptor 1.
void printJSON(const nlohmann::json& reply);
// Compact with sorted keys, then a line feed.
void printCompactJSON(const nlohmann::json& reply);

// What an agent sees of any failure.
const nlohmann::json& blockedReply();

// The object written for a failure, chosen from the raw argument list (so that a malformed list
// is still classified by its first word).
nlohmann::json errorReply(const std::vector<std::string>& rawArguments, const std::exception_ptr& error);
// Writes errorReply to descriptor 2 with a line feed; never throws.
void writeErrorReply(const std::vector<std::string>& rawArguments, const std::exception_ptr& error);

// Writes all bytes to a descriptor, retrying short writes.
void writeAll(int descriptor, const std::string& bytes);

}  // namespace velvane::cli
