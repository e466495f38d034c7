#include "Velvane/shell/ShellWindows.h"

#include "Velvane/export-archive/ExportArchiveView.h"
#include "Velvane/shell/AboutView.h"
#include "Velvane/shell/AppSettingsView.h"
#include "Velvane/shell/InitializationRecoveryView.h"
#include "Velvane/windows/QtMainActorExecutor.h"
#include "Velvane/windows/SessionHandle.h"
#include "VelvaneCore/foundation/AppPaths.h"

namespace velvane::desktop {

void openFromArchive(SessionHandle& session, const std::filesystem::path& url,
                     const std::optional<std::string>& fingerprint) {
    if (session.busy() || session.textBusy()) {
        session.setError("主視窗正在處理文件，請稍後接續。");
        return;
    }
    session.open(DocumentOpenRequest{url, fingerprint, false});
}

void registerShellWindows(ToolRegistry& registry, SessionHandle& session) {
    registry.registerFactory("about", [](const ToolContext&) { return new AboutView(); });
    registry.registerFactory("settings", [&session](const ToolContext&) { return new AppSettingsView(session); });
    registry.registerFactory("work-recovery", [&session](const ToolContext&) {
        auto model = std::make_unique<InitializationRecoveryModel>(core::AppPaths::dataRoot(), QtMainActorExecutor::shared());
        auto* view = new InitializationRecoveryView(std::move(model), [&session] { return session.busy() || session.textBusy(); });
        QObject::connect(&session, &SessionHandle::changed, view, &InitializationRecoveryView::refresh);
        return view;
    });
    registry.registerFactory("export-archive", [&session](const ToolContext&) {
        auto model = std::make_unique<ExportArchiveModel>(core::AppPaths::dataRoot(), QtMainActorExecutor::shared());
        return new ExportArchiveView(std::move(model), [&session](const std::filesystem::path& url,
                                                                  const std::optional<std::string>& fingerprint) {
            openFromArchive(session, url, fingerprint);
        });
    });
}

}  // namespace velvane::desktop
