#pragma once
// The problem report and the texts it is made of: version, system, plan and settings summary.
#include <cstdint>
#include <optional>
#include <string>

#include "VelvaneCore/foundation/AppSettings.h"

namespace velvane::app {
// The last error worth reporting in this process (the session model's); GUI thread only.
std::optional<std::string>& lastProblemReportError();
}  // namespace velvane::app

namespace velvane::desktop {

using app::lastProblemReportError;

// "1.2.0（58）", or "開發版（—）" in a build without version constants.
std::string appVersionText();
// "自動帶入的處理設定：OCR=<ocr>；遮蔽類別=<kinds sorted, joined by ", ">".
std::string processingSettingsSummary(const core::AppSettings& settings);
// "Linux <release>／<machine>／<whole GiB> GB".
std::string systemText(const std::string& release, const std::string& machine, uint64_t memoryBytes);
// The report's address for the machine and settings as they are now (settings.json read afresh).
std::string problemReportAddress();
// Keeps the error (when given), copies the error to use to the clipboard, opens the support page
// in the browser; when the browser cannot be started, an alert names the page and the address.
void openProblemReport(const std::optional<std::string>& error);
// The main window's "複製錯誤並回報…".
inline void copyProblemReport(const std::optional<std::string>& error) { openProblemReport(error); }

}  // namespace velvane::desktop
