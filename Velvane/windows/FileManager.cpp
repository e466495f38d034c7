#include "Velvane/windows/FileManager.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDesktopServices>
#include <QUrl>

namespace velvane::desktop {

namespace {
DesktopOpener& opener() {
    static DesktopOpener current;
    return current;
}
}  // namespace

void setDesktopOpener(DesktopOpener replacement) { opener() = std::move(replacement); }

bool revealInFileManager(const std::filesystem::path& file) {
    if (opener()) return opener()("reveal:" + file.string());
    const QString url = QUrl::fromLocalFile(QString::fromStdString(file.string())).toString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusInterface manager("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                               "org.freedesktop.FileManager1", bus);
        if (manager.isValid()) {
            QDBusMessage reply = manager.call("ShowItems", QStringList{url}, QString());
            if (reply.type() != QDBusMessage::ErrorMessage) return true;
        }
    }
    return openFolder(file.parent_path());
}

bool openFolder(const std::filesystem::path& folder) {
    if (opener()) return opener()(QUrl::fromLocalFile(QString::fromStdString(folder.string())).toString().toStdString());
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

bool openAddress(const std::string& address) {
    if (opener()) return opener()(address);
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
}

}  // namespace velvane::desktop
