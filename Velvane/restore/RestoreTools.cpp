#include "Velvane/restore/RestoreTools.h"

#include <QFileDialog>

#include "Velvane/restore/RestoreSheets.h"
#include "Velvane/session/AppModel.h"
#include "Velvane/windows/QtMainActorExecutor.h"
#include "VelvaneCore/foundation/AppPaths.h"

namespace velvane::desktop {

namespace fs = std::filesystem;

void registerRestoreTools(ToolRegistry& registry, RestoreModelOf modelOf) {
    registry.registerFactory("showingRestore", [modelOf](const ToolContext& context) -> QWidget* {
        std::shared_ptr<app::AppModel> session = modelOf(context.session);
        std::optional<fs::path> archive = session ? session->restoreSource() : std::nullopt;
        auto model = RestoreDocumentModel::make(core::AppPaths::dataRoot(), archive, QtMainActorExecutor::shared());
        auto* sheet = new RestoreDocumentSheet(model, RestorePanels::standard(context.parent), context.parent);
        return sheet;
    });
    registry.registerFactory("recoverySettings", [modelOf](const ToolContext& context) -> QWidget* {
        std::shared_ptr<app::AppModel> session = modelOf(context.session);
        if (!session) return nullptr;
        std::weak_ptr<app::AppModel> weak = session;
        auto save = [weak](const std::string& password, const fs::path& location) {
            auto model = weak.lock();
            if (!model) return;
            app::ExportOptions options;
            options.password = password;
            options.restoreLocation = location;
            model->exportDeidentifiedCopy(options);
        };
        QWidget* parent = context.parent;
        auto choose = [parent](const std::string& suggested) -> std::optional<fs::path> {
            QString chosen = QFileDialog::getSaveFileName(parent, "儲存私有還原檔（請勿與公開文件一起分享）",
                                                          QString::fromStdString(suggested), "*.vvrestore", nullptr,
                                                          QFileDialog::DontConfirmOverwrite);
            if (chosen.isEmpty()) return std::nullopt;
            return fs::path(chosen.toStdString());
        };
        return new RecoveryPasswordSheet(save, choose, parent);
    });
}

}  // namespace velvane::desktop
