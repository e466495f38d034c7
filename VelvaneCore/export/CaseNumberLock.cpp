#include "VelvaneCore/export/CaseNumberLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"

namespace velvane::core {

namespace {
constexpr std::chrono::milliseconds pollInterval{50};
}

CaseNumberLock CaseNumberLock::acquire(const std::filesystem::path& ledgerFolder, std::stop_token stop) {
    createOwnerOnlyDirectories(ledgerFolder);
    const std::filesystem::path path = ledgerFolder / ".lock";
    files::FileDescriptor descriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!descriptor.valid()) throw RedactError(openMessage);
    for (;;) {
        if (::flock(descriptor.get(), LOCK_EX | LOCK_NB) == 0) return CaseNumberLock(std::move(descriptor));
        if (errno != EWOULDBLOCK && errno != EINTR) throw RedactError(lockMessage);
        if (stop.stop_requested()) throw OperationCancelled();
        std::this_thread::sleep_for(pollInterval);
    }
}

}  // namespace velvane::core
