#pragma once
// Cuts the agent's byte stream into messages at line feeds, bounds their size and tells a clean
// end of input from a broken one. Knows nothing of JSON.
#include <optional>
#include <stop_token>
#include <string>

namespace velvane::core {

class MCPStdioReader {
public:
    static constexpr std::size_t messageLimit = 65'536;
    static constexpr std::size_t pieceSize = 4'096;
    static constexpr int pollMilliseconds = 100;
    static constexpr const char* tooLargeMessage = "MCP請求過大。";
    static constexpr const char* brokenMessage = "MCP輸入中斷。";
    static constexpr const char* unfinishedMessage = "MCP輸入未完成。";

    explicit MCPStdioReader(int fd) : fd_(fd) {}

    // The next message, or nullopt at a clean end of input. Throws RedactError with one of the
    // three messages above, or OperationCancelled within one poll once stop is requested.
    std::optional<std::string> read(std::stop_token stop = {});

private:
    std::string pending_;
    int fd_;
};

}  // namespace velvane::core
