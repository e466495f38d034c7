// GoogleTest under a Qt application on the offscreen platform, with every data folder of the
// program pointed into one temporary folder for the whole run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/desktop/support/DesktopTestSupport.h"
#include "VelvaneCore/foundation/NativeProcessGuard.h"

int main(int argc, char** argv) {
    velvane::core::NativeProcessGuard::runIfRequested();
    velvane::testsupport::TemporaryFolder home;
    // One full-HD screen, like the machines the windows were tried on (the plugin's own is 800 × 600).
    const std::filesystem::path screens = home / "offscreen.json";
    std::ofstream(screens) << R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1920, "height": 1080,
                                 "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QByteArray::fromStdString(screens.string()));
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        std::filesystem::path folder = home / name;
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        ::setenv(name, folder.c_str(), 1);
    }
    ::setenv("VELVANE_DATA_DIR", (home / "data").c_str(), 1);
    ::unsetenv("VELVANE_SHARED_DATA_DIR");
    ::unsetenv("VELVANE_PRIVATE_SCRATCH");
    QApplication application(argc, argv);
    QApplication::setFont(QFont("Noto Sans CJK TC"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
