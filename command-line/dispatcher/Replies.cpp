#include "command-line/dispatcher/Replies.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::cli {

void writeAll(int descriptor, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "write");
        }
        written += static_cast<std::size_t>(count);
    }
}

void printJSON(const nlohmann::json& reply) {
    std::string bytes = core::CanonicalJSON::writePretty(reply);
    writeAll(1, bytes);
    writeAll(1, "\n");
}

void printCompactJSON(const nlohmann::json& reply) {
    std::string bytes = core::CanonicalJSON::write(reply);
    writeAll(1, bytes);
    writeAll(1, "\n");
}

const nlohmann::json& blockedReply() {
    static const nlohmann::json reply = {
        {"status", "blocked"},
        {"readable", false},
        {"action", "open_gui"},
        {"message", "操作未完成，請在 Ostrell 本機介面檢查；不要讀取原文或私有紀錄。"},
    };
    return reply;
}

namespace {

std::string describe(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const core::RedactError& e) {
        return e.description();
    } catch (const core::OperationCancelled&) {
        return "已取消操作。";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "操作失敗。";
}

}  // namespace

nlohmann::json errorReply(const std::vector<std::string>& rawArguments, const std::exception_ptr& error) {
    const std::string first = rawArguments.empty() ? "" : rawArguments.front();
    if (first.starts_with("agent-") || first == "internal-mcp-agent" || first == "mcp") return blockedReply();
    bool includePrivate = std::find(rawArguments.begin(), rawArguments.end(), "--include-private") != rawArguments.end();
    if (first == "pdf-content" && !includePrivate)
        return {{"error", "操作未完成，請在本機介面檢查來源或參數；內容編輯請先show確認草稿進度。"}};
    if ((first == "table-extract" || first == "table-session") && !includePrivate)
        return {{"error", "無法檢查表格，請在本機介面檢查來源或參數。"}};
    return {{"error", describe(error)}};
}

namespace {

// A message may carry a path or a stored name that is not UTF-8: such bytes become U+FFFD so
// that the reply is still written.
nlohmann::json withValidText(const nlohmann::json& value) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (core::unicode::isValidUTF8(text)) return value;
        return core::unicode::fromUTF32(core::unicode::toUTF32(text));
    }
    if (!value.is_object()) return value;
    nlohmann::json result = nlohmann::json::object();
    for (const auto& [key, member] : value.items()) result[withValidText(key).get<std::string>()] = withValidText(member);
    return result;
}

}  // namespace

void writeErrorReply(const std::vector<std::string>& rawArguments, const std::exception_ptr& error) {
    try {
        std::string bytes = core::CanonicalJSON::write(withValidText(errorReply(rawArguments, error)));
        writeAll(2, bytes + "\n");
    } catch (...) {
        // The error path has nothing left to report with.
    }
}

}  // namespace velvane::cli
