// Every test's application speaks English, as the program does on an English desktop, whatever
// the language of the machine the tests run on: the texts that count ("1 file", "2 files") then
// read as the program shows them. Tests of another language install it on top.

#include "translations.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

void speakEnglish()
{
    tessaril::installTranslations(*QCoreApplication::instance(), {QStringLiteral("en")});
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(speakEnglish)
