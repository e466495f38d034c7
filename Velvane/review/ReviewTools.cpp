#include "Velvane/review/ReviewTools.h"

#include <QDialog>

#include "Velvane/review/PublicOrganizationsSheet.h"
#include "Velvane/review/ReviewPanel.h"
#include "Velvane/windows/WindowCoordinator.h"

namespace velvane::app {

using desktop::ToolContext;
using desktop::ToolRegistry;

namespace {

// A registered sheet of another area as the panel opens it, or none while nobody registered it.
ReviewPanel::SheetFactory registeredSheet(ToolRegistry& registry, const std::string& id, const ToolContext& context) {
    if (!registry.available(id)) return {};
    return [&registry, id, context](QWidget* parent) -> QDialog* {
        ToolContext local = context;
        local.parent = parent;
        QWidget* view = registry.create(id, local);
        return view ? desktop::sheetDialog(*registry.entry(id), view, parent) : nullptr;
    };
}

}  // namespace

void registerReviewTools(ToolRegistry& registry, SessionModelOf modelOf) {
    registry.registerFactory("reviewPanel", [&registry, modelOf](const ToolContext& context) -> QWidget* {
        std::shared_ptr<AppModel> model = modelOf(context.session);
        if (!model) return nullptr;
        ReviewPanel::ExternalSheets sheets;
        sheets.pageReview = registeredSheet(registry, "managingPages", context);
        return new ReviewPanel(model, std::move(sheets), context.parent);
    });
    registry.registerFactory("editingOrganizations", [modelOf](const ToolContext& context) -> QWidget* {
        std::shared_ptr<AppModel> model = modelOf(context.session);
        return model ? publicOrganizationsSheet(model, context.parent) : nullptr;
    });
}

}  // namespace velvane::app
