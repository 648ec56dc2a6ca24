#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

namespace tessaril {

// Puts the program's texts into `application` in the first of `languages` (most preferred first,
// as QLocale::uiLanguages() gives them: "de-DE", "de", "en") that the program has a translation
// for, and Qt's own texts (its dialogs, the standard buttons) in the same language. English, the
// language the texts are written in, ends the search. Always installed, beneath any other: the
// English forms of the texts that count ("1 file", "2 files"). Returns the language chosen
// ("de"), or "en".
QString installTranslations(QCoreApplication& application, const QStringList& languages);

} // namespace tessaril
