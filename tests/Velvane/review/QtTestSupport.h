#pragma once
// One offscreen application for the widget tests, and screenshots into build/screenshots/.
#include <QApplication>
#include <QDir>
#include <QWidget>

#include <ostream>
#include <string>

// Readable failure output for QString values.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace velvane::testsupport {

inline QApplication& application() {
    static int argc = 1;
    static char name[] = "velvane-desktop-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

inline void screenshot(QWidget& widget, const std::string& name) {
    QApplication::processEvents();  // widgets added to visible layouts are shown by a queued call
    QDir().mkpath(QStringLiteral(VELVANE_SCREENSHOTS_DIR));
    widget.grab().save(QStringLiteral(VELVANE_SCREENSHOTS_DIR "/") + QString::fromStdString(name));
}

}  // namespace velvane::testsupport
