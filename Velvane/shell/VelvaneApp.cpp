#include "Velvane/shell/VelvaneApp.h"

#include <QApplication>
#include <QFont>

#include "Velvane/shell/ProgramEntry.h"

namespace velvane::desktop {

int startApplication(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setFont(QFont("Noto Sans CJK TC"));
    auto lease = takeInstallLease(core::installsafety::runtimeFolder());
    if (!lease) return 1;
    return application.exec();
}

}  // namespace velvane::desktop
