#include "Velvane/shell/OstrellAppDelegate.h"

namespace velvane::desktop {

OstrellAppDelegate::TerminateReply OstrellAppDelegate::applicationShouldTerminate() {
    if (!registry_.hasPendingWork()) return waiting_ ? TerminateReply::later : TerminateReply::now;
    if (waiting_) return TerminateReply::later;
    waiting_ = true;
    registry_.prepare(prepareTimeout, [this](bool prepared) {
        waiting_ = false;
        if (reply_) reply_(prepared);
    });
    return TerminateReply::later;
}

}  // namespace velvane::desktop
