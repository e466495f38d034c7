#pragma once
// The GUI thread as the main actor: posted tasks run from the Qt event loop, one at a time.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <map>

#include "VelvaneCore/foundation/MainActorExecutor.h"

namespace velvane::desktop {

class QtMainActorExecutor final : public QObject, public core::MainActorExecutor {
public:
    // The executor of the running application; created on first use on the GUI thread.
    static QtMainActorExecutor& shared();

    // Safe from any thread: the task is queued to the GUI thread.
    void post(Task task) override;
    // Main actor only.
    TimerID schedule(std::chrono::nanoseconds delay, Task task) override;
    void cancel(TimerID timer) override;

private:
    QtMainActorExecutor();
    TimerID next_ = 1;
    std::map<TimerID, QPointer<QTimer>> timers_;
};

}  // namespace velvane::desktop
