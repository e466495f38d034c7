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

}  // namespace velvane::testsupport
