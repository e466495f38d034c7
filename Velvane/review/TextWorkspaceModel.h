#pragma once
// What the conversion list of a text document needs of the text workspace's model. The text
// workspace implements it; every edit goes through it and it announces each change.
#include <QObject>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "Velvane/session/PersonAssignment.h"
#include "VelvaneCore/records/DocumentReview.h"
#include "VelvaneCore/text-documents/TextDocument.h"

namespace velvane::app {

class TextWorkspaceModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Published values.
    virtual const core::DocumentReview& review() const = 0;
    virtual const std::map<core::UUID, std::string>& groupRoles() const = 0;
    virtual void setGroupRoles(std::map<core::UUID, std::string> roles) = 0;
    virtual bool busy() const = 0;
    virtual std::optional<std::string> error() const = 0;
    virtual void setError(std::optional<std::string> error) = 0;
    virtual std::optional<std::string> previewError() const = 0;
    virtual const std::optional<core::TextDocument>& document() const = 0;

    // The text written in place of a group, or a status word.
    virtual std::string outputCode(const core::ReviewGroup& group) const = 0;
    virtual bool canUndo() const = 0;
    virtual bool canRedo() const = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;
    virtual void setGroups(const std::set<core::UUID>& groups, bool enabled) = 0;
    virtual void setMask(const core::UUID& mask, bool enabled) = 0;
    virtual void setRole(const std::string& role, const core::ReviewGroup& group) = 0;
    // Throw RedactError (or the stores' errors).
    virtual std::map<core::UUID, std::string> loadRoles() = 0;
    virtual void reveal(const core::UUID& mask) = 0;
    virtual PersonAssignment prepareAssignment(const core::ReviewGroup& group) = 0;
    virtual void applyAssignment(const std::optional<core::UUID>& identity, const PersonAssignment& assignment) = 0;

signals:
    void changed();
};

// "Ostrell.projectRoleChanged": posted application-wide after a case person's role changed.
class ProjectRoleNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr const char* name = "Ostrell.projectRoleChanged";
    static ProjectRoleNotifier& shared();
    void post(const core::UUID& project) { emit projectRoleChanged(project); }

signals:
    void projectRoleChanged(const velvane::core::UUID& project);
};

}  // namespace velvane::app
