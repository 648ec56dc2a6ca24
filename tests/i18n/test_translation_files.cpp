// The translations in translations/ are complete for the sources as they are: lupdate, run over
// the sources as the build's update_translations runs it, finds no text a .ts file lacks (a new
// text without its translation) and none it holds for nothing (a text that left the sources);
// every translation keeps its text's placeholders and marks, and every plural has its forms.

#include "support/temp_folder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QXmlStreamReader>

using namespace tessaril::test;
using namespace Qt::StringLiterals;

namespace {

struct Message
{
    QString context;
    QString source;
    bool numerus = false;
    // "unfinished", "vanished", "obsolete", or empty for a finished translation.
    QString type;
    QStringList translations;
};

QList<Message> readMessages(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    QXmlStreamReader xml(&file);
    QList<Message> messages;
    QString context;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"context") {
            continue;
        } else if (xml.name() == u"name") {
            context = xml.readElementText();
        } else if (xml.name() == u"message") {
            Message message;
            message.context = context;
            message.numerus = xml.attributes().value(u"numerus"_s) == u"yes"_s;
            messages << message;
        } else if (xml.name() == u"source" && !messages.isEmpty()) {
            messages.last().source = xml.readElementText();
        } else if (xml.name() == u"translation" && !messages.isEmpty()) {
            messages.last().type = xml.attributes().value(u"type"_s).toString();
            if (!messages.last().numerus)
                messages.last().translations << xml.readElementText();
        } else if (xml.name() == u"numerusform" && !messages.isEmpty()) {
            messages.last().translations << xml.readElementText();
        }
    }
    if (xml.hasError())
        qFatal("%s: %s", qPrintable(path), qPrintable(xml.errorString()));
    return messages;
}

// What a translation must keep of its text: the placeholders (%1, %n) and the marks around
// words (<b>, <span …>), each as often.
QStringList kept(const QString& text)
{
    static const QRegularExpression marks(u"%[0-9n]|<[^>]*>"_s);
    QStringList found;
    for (const QRegularExpressionMatch& match : marks.globalMatch(text))
        found << match.captured();
    found.sort();
    return found;
}

QString describe(const Message& message)
{
    return u"%1: \"%2\""_s.arg(message.context, message.source);
}

} // namespace

class TestTranslationFiles : public QObject
{
    Q_OBJECT

private slots:
    void theSourcesAndTheTranslationsAgree_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("options");
        QTest::newRow("German") << u"tessaril_de.ts"_s << QStringList();
        // Only the English forms of the texts that count.
        QTest::newRow("English plurals") << u"tessaril_en.ts"_s << QStringList {u"-pluralonly"_s};
    }

    void theSourcesAndTheTranslationsAgree()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, options);
        const QString tree = QStringLiteral(TESSARIL_SOURCE_DIR "/translations/") + file;
        QVERIFY2(QFile::exists(tree), qPrintable(tree));

        // A copy brought up to date with the sources, as update_translations would, but with
        // the texts that left them kept and marked rather than dropped.
        TempDataFolder folder;
        const QString updated = folder.file(file);
        QVERIFY(QFile::copy(tree, updated));
        QStringList arguments = options;
        arguments << u"-locations"_s << u"none"_s << u"-I"_s
                  << QStringLiteral(TESSARIL_SOURCE_DIR "/app") << u"-I"_s
                  << QStringLiteral(TESSARIL_SOURCE_DIR "/host");
        for (const char* folderName : {"/app", "/host"}) {
            QDirIterator sources(QStringLiteral(TESSARIL_SOURCE_DIR) + QLatin1String(folderName),
                                 {u"*.cpp"_s, u"*.h"_s}, QDir::Files, QDirIterator::Subdirectories);
            while (sources.hasNext())
                arguments << sources.next();
        }
        arguments << u"-ts"_s << updated;
        QProcess lupdate;
        lupdate.start(QStringLiteral(TESSARIL_LUPDATE), arguments);
        QVERIFY(lupdate.waitForFinished(120'000));
        QVERIFY2(lupdate.exitStatus() == QProcess::NormalExit && lupdate.exitCode() == 0,
                 lupdate.readAllStandardError().constData());

        QStringList untranslated;
        QStringList gone;
        QStringList changed;
        QStringList formless;
        const QList<Message> messages = readMessages(updated);
        QVERIFY(!messages.isEmpty());
        for (const Message& message : messages) {
            if (message.type == u"vanished" || message.type == u"obsolete") {
                gone << describe(message);
                continue;
            }
            if (message.type == u"unfinished"
                || std::any_of(message.translations.cbegin(), message.translations.cend(),
                               [](const QString& text) { return text.isEmpty(); })) {
                untranslated << describe(message);
                continue;
            }
            if (message.numerus && message.translations.size() < 2)
                formless << describe(message);
            for (const QString& translation : message.translations) {
                QStringList wanted = kept(message.source);
                // A plural form may say "one" in words where the text says %n.
                if (message.numerus && !translation.contains(u"%n"_s))
                    wanted.removeAll(u"%n"_s);
                if (kept(translation) != wanted)
                    changed << describe(message) + u" as \""_s + translation + u'"';
            }
        }
        QVERIFY2(untranslated.isEmpty(),
                 qPrintable(u"Not translated in %1 (scripts/build-tests --target "
                            "update_translations, then translate):\n"_s.arg(file)
                            + untranslated.join(u'\n')));
        QVERIFY2(
            gone.isEmpty(),
            qPrintable(u"No longer in the sources, still in %1:\n"_s.arg(file) + gone.join(u'\n')));
        QVERIFY2(changed.isEmpty(),
                 qPrintable(u"Placeholders or marks lost:\n"_s + changed.join(u'\n')));
        QVERIFY2(formless.isEmpty(),
                 qPrintable(u"Plurals without their forms:\n"_s + formless.join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(TestTranslationFiles)

#include "test_translation_files.moc"
