#include "Velvane/main-window/ProblemReport.h"

#include <sys/utsname.h>

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <algorithm>
#include <vector>

#include "Velvane/windows/FileManager.h"
#include "VelvaneCore/foundation/EnvironmentReport.h"
#include "VelvaneCore/foundation/ProductSupport.h"
#include "VelvaneCore/foundation/SettingsStore.h"
#include "VelvaneCore/updates/UpdateTarget.h"

namespace velvane::desktop {

using namespace core;

std::string appVersionText() {
#ifdef VELVANE_VERSION_SHORT
    std::string shortVersion = VELVANE_VERSION_SHORT;
#else
    // Without a packaging version the build reports the version that updates compare against.
    std::string shortVersion = core::UpdateTarget::current;
#endif
#ifdef VELVANE_VERSION_BUILD
    std::string build = VELVANE_VERSION_BUILD;
#else
    std::string build;
#endif
    if (shortVersion.empty()) shortVersion = "開發版";
    if (build.empty()) build = "—";
    return shortVersion + "（" + build + "）";
}

std::string processingSettingsSummary(const AppSettings& settings) {
    std::vector<std::string> kinds;
    for (PIIKind kind : settings.kinds) kinds.push_back(piikind::rawValue(kind));
    std::sort(kinds.begin(), kinds.end());
    std::string text = "自動帶入的處理設定：OCR=" + ocrpreference::rawValue(settings.ocr) + "；遮蔽類別=";
    for (size_t i = 0; i < kinds.size(); ++i) text += (i ? ", " : "") + kinds[i];
    return text;
}

std::string systemText(const std::string& release, const std::string& machine, uint64_t memoryBytes) {
    return "Linux " + release + "／" + machine + "／" + std::to_string(memoryBytes >> 30) + " GB";
}

std::string problemReportAddress() {
    struct utsname name {};
    std::string release, machine;
    if (::uname(&name) == 0) {
        release = name.release;
        machine = name.machine;
    }
    const EnvironmentReport environment = EnvironmentReport::current();
    std::string plan, details;
    try {
        AppSettings settings = SettingsStore().load();
        plan = modeltier::shortLabel(settings.effectiveTier(environment)) + "／" + auditmode::rawValue(settings.mode);
        details = processingSettingsSummary(settings);
    } catch (...) {
        // Unreadable settings leave plan and details empty.
    }
    return ProductSupport::problemReportURL(appVersionText(), systemText(release, machine, environment.memory), plan,
                                            details, lastProblemReportError());
}

void openProblemReport(const std::optional<std::string>& error) {
    if (error) lastProblemReportError() = error;
    if (const auto& text = lastProblemReportError())
        if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(*text));
    if (openAddress(problemReportAddress())) return;
    auto* alert = new QMessageBox(QMessageBox::Warning, "無法開啟問題回報頁",
                                  QString::fromStdString("請用瀏覽器開啟 " + ProductSupport::website() + "/support，或寄信至 " +
                                                         ProductSupport::supportEmail() + "。"));
    alert->setInformativeText(alert->text());
    alert->setText("無法開啟問題回報頁");
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
}

}  // namespace velvane::desktop
