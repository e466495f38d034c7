#include "Velvane/shell/QtTranslations.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace velvane::desktop {

bool installQtTranslations(QCoreApplication& application) {
    const QLocale taiwan(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan);
    QLocale::setDefault(taiwan);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    bool loaded = false;
    for (const char* catalogue : {"qtbase", "qt"}) {
        auto* translator = new QTranslator(&application);
        if (translator->load(taiwan, QString::fromLatin1(catalogue), QStringLiteral("_"), folder)) {
            application.installTranslator(translator);
            loaded = true;
            break;  // "qt" is only the umbrella of "qtbase" and the other modules
        }
        delete translator;
    }
    return loaded;
}

}  // namespace velvane::desktop
