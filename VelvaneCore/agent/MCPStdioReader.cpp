#include "VelvaneCore/agent/MCPStdioReader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::core {

std::optional<std::string> MCPStdioReader::read(std::stop_token stop) {
    while (true) {
        if (stop.stop_requested()) throw OperationCancelled();
        std::size_t lineFeed = pending_.find('\n');
        if (lineFeed != std::string::npos) {
            std::string message = pending_.substr(0, lineFeed);
            pending_.erase(0, lineFeed + 1);
            if (message.size() > messageLimit) throw RedactError(tooLargeMessage);
            return message;
        }
        if (pending_.size() > messageLimit) throw RedactError(tooLargeMessage);
        pollfd entry{fd_, POLLIN, 0};
        int ready = ::poll(&entry, 1, pollMilliseconds);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw RedactError(brokenMessage);
        }
        if (ready == 0) continue;
        char piece[pieceSize];
        ssize_t count = ::read(fd_, piece, sizeof piece);
        if (count == 0) {
            if (pending_.empty()) return std::nullopt;
            throw RedactError(unfinishedMessage);
        }
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw RedactError(brokenMessage);
        }
        pending_.append(piece, static_cast<std::size_t>(count));
    }
}

}  // namespace velvane::core
