#include "tests/desktop/support/DesktopTestSupport.h"

#include <QPixmap>

namespace velvane::testsupport {

std::filesystem::path saveScreenshot(QWidget& widget, const std::string& name) {
    std::filesystem::path folder = VELVANE_SCREENSHOT_DIR;
    std::filesystem::create_directories(folder);
    std::filesystem::path file = folder / name;
    QApplication::processEvents();
    widget.grab().save(QString::fromStdString(file.string()), "PNG");
    return file;
}

core::EnvironmentReport machine(uint64_t gibibytes, bool supportedOS) {
    return core::EnvironmentReport(gibibytes << 30, false, false, supportedOS, core::CPUFacts{"x86_64", "", true, true});
}

void FakeMainActor::runUntilIdle() {
    while (!queue_.empty()) {
        Task task = std::move(queue_.front());
        queue_.pop_front();
        task();
    }
}

void FakeMainActor::advance(std::chrono::nanoseconds by) {
    now_ += by;
    runUntilIdle();
    for (;;) {
        auto due = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (it->second.first <= now_ && (due == timers_.end() || it->second.first < due->second.first)) due = it;
        if (due == timers_.end()) break;
        Task task = std::move(due->second.second);
        timers_.erase(due);
        task();
        runUntilIdle();
    }
}

}  // namespace velvane::testsupport
