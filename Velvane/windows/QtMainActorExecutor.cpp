#include "Velvane/windows/QtMainActorExecutor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>

namespace velvane::desktop {

QtMainActorExecutor& QtMainActorExecutor::shared() {
    static QtMainActorExecutor* executor = new QtMainActorExecutor();
    return *executor;
}

QtMainActorExecutor::QtMainActorExecutor() {
    if (QCoreApplication::instance()) moveToThread(QCoreApplication::instance()->thread());
}

void QtMainActorExecutor::post(Task task) {
    QMetaObject::invokeMethod(this, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}

core::MainActorExecutor::TimerID QtMainActorExecutor::schedule(std::chrono::nanoseconds delay, Task task) {
    TimerID id = next_++;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, id, timer, task = std::move(task)] {
        timers_.erase(id);
        timer->deleteLater();
        task();
    });
    timers_[id] = timer;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
    timer->start(static_cast<int>(std::clamp<long long>(ms, 0, INT32_MAX)));
    return id;
}

void QtMainActorExecutor::cancel(TimerID timer) {
    auto found = timers_.find(timer);
    if (found == timers_.end()) return;
    if (found->second) {
        found->second->stop();
        found->second->deleteLater();
    }
    timers_.erase(found);
}

}  // namespace velvane::desktop
