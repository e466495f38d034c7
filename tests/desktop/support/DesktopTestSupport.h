#pragma once
// What the window tests share: waiting on the event loop, screenshots, a machine report set by
// probe and a session stand-in.
#include <QApplication>
#include <QTest>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/TestFolder.h"
#include "Velvane/windows/SessionHandle.h"
#include "VelvaneCore/foundation/EnvironmentReport.h"
#include "VelvaneCore/foundation/SettingsStore.h"

namespace velvane::testsupport {

// Runs the event loop until the condition holds or the time is up; the condition's last value.
template <typename F>
bool waitUntil(F&& condition, int milliseconds = 10000) {
    return QTest::qWaitFor(std::forward<F>(condition), milliseconds);
}

// Saves the widget's picture as build/screenshots/<name>; the path written.
std::filesystem::path saveScreenshot(QWidget& widget, const std::string& name);

// Every descendant widget of type T whose text (or title) equals text.
template <typename T>
T* findByText(QWidget& root, const QString& text) {
    for (T* candidate : root.findChildren<T*>())
        if (candidate->text() == text) return candidate;
    return nullptr;
}

inline std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

core::EnvironmentReport machine(uint64_t gibibytes, bool supportedOS = true);

// The machine report every test sees while the guard lives.
struct MachineProbe {
    explicit MachineProbe(const core::EnvironmentReport& report) {
        core::EnvironmentReport::setProbe([report] { return report; });
    }
    ~MachineProbe() { core::EnvironmentReport::setProbe({}); }
};

// A session that keeps its settings in a real settings.json and its state in plain fields.
class FakeSession : public desktop::SessionHandle {
public:
    explicit FakeSession(core::EnvironmentReport environment, std::filesystem::path settingsFile)
        : environment_(environment), store_(settingsFile) {}
    core::EnvironmentReport environment() const override { return environment_; }
    core::AppSettings settings() const override { return settings_; }
    bool busy() const override { return busy_; }
    bool textBusy() const override { return textBusy_; }
    bool reloadSettings(bool) override {
        ++reloads;
        try {
            settings_ = store_.load();
            return true;
        } catch (...) {
            return false;
        }
    }
    bool saveSettings(const core::AppSettings& settings) override {
        if (busy_) return false;
        try {
            core::AppSettings checked = settings;
            checked.selectPlan(settings.plan, environment_);
            store_.save(checked);
            settings_ = checked;
            return true;
        } catch (const std::exception& error) {
            lastError = error.what();
            return false;
        }
    }
    void open(const desktop::DocumentOpenRequest& request) override { opened.push_back(request); }
    void setError(const std::string& message) override { lastError = message; }

    void setBusy(bool busy, bool textBusy = false) {
        busy_ = busy;
        textBusy_ = textBusy;
        emit changed();
    }

    int reloads = 0;
    std::string lastError;
    std::vector<desktop::DocumentOpenRequest> opened;

private:
    core::EnvironmentReport environment_;
    core::SettingsStore store_;
    core::AppSettings settings_;
    bool busy_ = false, textBusy_ = false;
};

}  // namespace velvane::testsupport
