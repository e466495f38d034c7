#pragma once
// Qt's own texts (file dialogs, standard buttons) in Traditional Chinese, like the rest of the program.
#include <QCoreApplication>

namespace velvane::desktop {

// Loads Qt's Traditional Chinese catalogues and makes Taiwan the default locale for dates and
// numbers. Answers whether the base catalogue was found; without it Qt's texts stay in English.
bool installQtTranslations(QCoreApplication& application);

}  // namespace velvane::desktop
