#pragma once
// The session model as the windows see it: every change of a published field becomes one queued
// changed() signal (several changes in one main-actor turn give one signal, after all are stored).
#include <QPointer>
#include <memory>

#include "Velvane/session/AppModel.h"
#include "Velvane/windows/SessionHandle.h"

namespace velvane::desktop {

class AppModelAdapter : public SessionHandle {
    Q_OBJECT
public:
    explicit AppModelAdapter(std::shared_ptr<app::AppModel> model, QObject* parent = nullptr);

    app::AppModel& model() const { return *model_; }
    const std::shared_ptr<app::AppModel>& shared() const { return model_; }

    core::EnvironmentReport environment() const override { return model_->environment(); }
    core::AppSettings settings() const override { return model_->settings(); }
    bool busy() const override { return model_->busy(); }
    bool textBusy() const override { return model_->textBusy(); }
    bool reloadSettings(bool updatingChoice) override { return model_->reloadSettings(updatingChoice); }
    bool saveSettings(const core::AppSettings& settings) override { return model_->saveSettings(settings); }
    void open(const DocumentOpenRequest& request) override;
    void setError(const std::string& message) override { model_->setError(message); }

    // Emits changed() now (tests, and after a window's own direct call).
    void flush();

private:
    void schedule();

    std::shared_ptr<app::AppModel> model_;
    bool scheduled_ = false;
};

}  // namespace velvane::desktop
