#pragma once
// What the side windows read of the main window's session and may ask of it. The session model's
// adapter implements it; changed() is emitted after every change of the session model.
#include <QObject>

#include "VelvaneCore/foundation/AppSettings.h"
#include "VelvaneCore/foundation/EnvironmentReport.h"
#include "Velvane/windows/ToolRegistry.h"

namespace velvane::desktop {

class SessionHandle : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual core::EnvironmentReport environment() const = 0;
    virtual core::AppSettings settings() const = 0;
    virtual bool busy() const = 0;
    virtual bool textBusy() const = 0;
    // Re-reads settings.json; false when it could not (the session shows why).
    virtual bool reloadSettings(bool updatingChoice) = 0;
    // Saves through the session; false when refused or failed (the session shows why).
    virtual bool saveSettings(const core::AppSettings& settings) = 0;
    // Opens a file handed over by another window; the session decides.
    virtual void open(const DocumentOpenRequest& request) = 0;
    virtual void setError(const std::string& message) = 0;

signals:
    void changed();
};

}  // namespace velvane::desktop
