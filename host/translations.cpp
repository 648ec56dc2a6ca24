#include "translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tessaril {

namespace {

// Built into the program (host/CMakeLists.txt, app/CMakeLists.txt), so an uninstalled build
// speaks the desktop's language too.
const QString builtIn = QStringLiteral(":/i18n");

// The translator goes with the application it was installed into.
bool install(QCoreApplication& application, const QLocale& locale, const QString& name,
             const QString& folder)
{
    auto* translator = new QTranslator(&application);
    if (translator->load(locale, name, QStringLiteral("_"), folder)
        && QCoreApplication::installTranslator(translator))
        return true;
    delete translator;
    return false;
}

} // namespace

QString installTranslations(QCoreApplication& application, const QStringList& languages)
{
    const QLocale english(QLocale::English);
    install(application, english, QStringLiteral("tessaril"), builtIn);
    for (const QString& name : languages) {
        const QLocale locale(name);
        // "C" and names Qt does not know.
        if (locale.language() == QLocale::C)
            continue;
        if (locale.language() == QLocale::English)
            break;
        if (!install(application, locale, QStringLiteral("tessaril"), builtIn))
            continue;
        // Debian's qt6-translations-l10n; without it Qt's dialogs stay English.
        install(application, locale, QStringLiteral("qtbase"),
                QLibraryInfo::path(QLibraryInfo::TranslationsPath));
        return QLocale::languageToCode(locale.language());
    }
    return QLocale::languageToCode(english.language());
}

} // namespace tessaril
