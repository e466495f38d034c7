#pragma once
// The one entry of the pages tool: an argument vector and standard input in, an exit status and
// the text for standard output back. Every command runs behind one guard; nothing is printed on
// failure.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velvane::pdfpages {

// Exit statuses shared by the commands.
enum ExitStatus : int {
    kSuccess = 0,
    kFailure = 1,
    kOwnerPasswordNeeded = 2,
    kSignedInput = 3,
    kCannotFlatten = 32,
    kInvalidRequest = 33,
    kNothingToFlatten = 34,
    kEncryptedOrSigned = 35,
    kUnsupportedLayers = 36,
};

// Where a command's request comes from. Read at most once, and only by commands that take one.
class RequestSource {
public:
    virtual ~RequestSource() = default;
    // The whole input, or nullopt when more than maxBytes arrive (or it cannot be read).
    virtual std::optional<std::string> readAll(size_t maxBytes) = 0;
};

class StringRequestSource : public RequestSource {
public:
    explicit StringRequestSource(std::string text) : text_(std::move(text)) {}
    std::optional<std::string> readAll(size_t maxBytes) override;

private:
    std::string text_;
};

// Reads a file descriptor (standard input in the program) to its end, stopping past the limit.
class DescriptorRequestSource : public RequestSource {
public:
    explicit DescriptorRequestSource(int fd) : fd_(fd) {}
    std::optional<std::string> readAll(size_t maxBytes) override;

private:
    int fd_;
};

struct ToolResult {
    int status = kFailure;
    std::string standardOutput;  // empty unless the command succeeded and reports something
};

// argv[0] is the program path, as in main.
ToolResult runTool(const std::vector<std::string>& argv, RequestSource& input);
ToolResult runTool(const std::vector<std::string>& argv, const std::string& standardInput);

}  // namespace velvane::pdfpages
