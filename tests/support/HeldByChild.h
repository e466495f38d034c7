#pragma once
// Another process holding something (a file lock, a run lease) until the object goes away or
// release() is called: the child takes hold, tells the parent whether it did, and keeps it until
// the parent lets go.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace velvane::testsupport {

class HeldByChild {
public:
    // `take` runs in the child; whatever it takes stays held while the child waits.
    explicit HeldByChild(const std::function<bool()>& take) {
        int ready[2], hold[2];
        if (::pipe(ready) != 0) return;
        if (::pipe(hold) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            char ok = 0;
            try {
                ok = take() ? 1 : 0;
            } catch (...) {
            }
            if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
            char byte;
            while (::read(hold[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        release_ = hold[1];
        char ok = 0;
        held_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
    }
    HeldByChild(const HeldByChild&) = delete;
    HeldByChild& operator=(const HeldByChild&) = delete;
    ~HeldByChild() { release(); }

    // An exclusive lock on the file (made when missing), for the child to take.
    static bool lockFile(const std::filesystem::path& file) {
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    }

    bool held() const { return held_; }
    // Lets the child go and waits for it to end.
    void release() {
        if (release_ >= 0) ::close(release_);
        release_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

}  // namespace velvane::testsupport
