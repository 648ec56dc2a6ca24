#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString webRoot = u":/web"_s;

QString readResource(const QString& name)
{
    QFile file(webRoot + u'/' + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The names the program holds under :/web.
QSet<QString> resourceNames()
{
    const QStringList names = QDir(webRoot).entryList(QDir::Files);
    return QSet<QString>(names.cbegin(), names.cend());
}

// Every value of every `attribute="…"` (or '…') in `html`.
QStringList attributeValues(const QString& html, const QString& attribute)
{
    const QRegularExpression pattern(u"\\s"_s + attribute
                                         + u"\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')"_s,
                                     QRegularExpression::CaseInsensitiveOption);
    QStringList values;
    for (const auto& match : pattern.globalMatch(html))
        values << match.captured(1) + match.captured(2);
    return values;
}

// Every url(…) of a style sheet, without its quotes.
QStringList cssUrls(const QString& css)
{
    static const QRegularExpression pattern(u"url\\(\\s*[\"']?([^\"')]*)[\"']?\\s*\\)"_s);
    QStringList urls;
    for (const auto& match : pattern.globalMatch(css))
        urls << match.captured(1);
    return urls;
}

} // namespace

// The browser page as the program holds it: the server serves these resources under a content
// policy that lets the page load nothing but its own files and run no inline code, so every
// file the page names must be one of them, named by its own path, and nothing may be inline.
class TestPageResources : public QObject
{
    Q_OBJECT

private slots:
    void thePagesFilesAreCompiledIn()
    {
        const QSet<QString> names = resourceNames();
        for (const QString& name : {u"index.html"_s, u"app.js"_s, u"style.css"_s})
            QVERIFY2(names.contains(name), qPrintable(name));
        for (const QString& name : names)
            QVERIFY2(!readResource(name).isEmpty(), qPrintable(name));
    }

    // What the page loads is its own script and style sheet, and anything it names is a
    // resource under :/web, reached as /web/{name}: no other origin, no other path.
    void thePageNamesOnlyItsOwnFiles()
    {
        const QString html = readResource(u"index.html"_s);
        const QSet<QString> names = resourceNames();
        const QStringList scripts = attributeValues(html, u"src"_s).filter(u".js"_s);
        QCOMPARE(scripts, QStringList {u"/web/app.js"_s});
        QVERIFY(attributeValues(html, u"href"_s).contains(u"/web/style.css"_s));

        QStringList named;
        for (const QString& attribute :
             {u"src"_s, u"href"_s, u"srcset"_s, u"action"_s, u"poster"_s, u"data"_s})
            named << attributeValues(html, attribute);
        for (const QString& url : std::as_const(named)) {
            QVERIFY2(url.startsWith(u"/web/"_s), qPrintable(url));
            QVERIFY2(names.contains(url.mid(5)), qPrintable(url));
        }
        // The style sheet's images are named relative to it, that is under /web/ too.
        for (const QString& url : cssUrls(readResource(u"style.css"_s)))
            QVERIFY2(names.contains(url), qPrintable(url));
        QVERIFY(!readResource(u"style.css"_s).contains(u"@import"_s));
        // The script's modules import one another by their names beside it.
        static const QRegularExpression import(u"\\b(?:import|from)\\s*[\"']([^\"']*)[\"']"_s);
        for (const QString& name : names) {
            if (!name.endsWith(u".js"_s))
                continue;
            for (const auto& match : import.globalMatch(readResource(name))) {
                const QString specifier = match.captured(1);
                QVERIFY2(specifier.startsWith(u"./"_s) && names.contains(specifier.mid(2)),
                         qPrintable(name + u": "_s + specifier));
            }
        }
    }

    // Inline code and styles would be refused by the policy: the page would load without them.
    void nothingIsInline()
    {
        const QString html = readResource(u"index.html"_s);
        static const QRegularExpression inlineScript(u"<script(?![^>]*\\ssrc=)[^>]*>"_s,
                                                     QRegularExpression::CaseInsensitiveOption);
        QVERIFY2(!inlineScript.match(html).hasMatch(), "a script without src");
        QVERIFY(!html.contains(u"<style"_s, Qt::CaseInsensitive));
        QCOMPARE(attributeValues(html, u"style"_s), QStringList());
        static const QRegularExpression handler(u"\\son[a-z]+\\s*="_s,
                                                QRegularExpression::CaseInsensitiveOption);
        QVERIFY2(!handler.match(html).hasMatch(), "an event handler attribute");
        QVERIFY(!html.contains(u"javascript:"_s, Qt::CaseInsensitive));
    }

    // No file reaches beyond the page's own origin: no address with a scheme or a host, save
    // the SVG namespace, which names and loads nothing.
    void noFileNamesAnotherOrigin()
    {
        static const QRegularExpression origin(u"(\\b[a-z][a-z0-9+.-]*:)?//[^\\s\"'`)]+"_s,
                                               QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression comment(u"^\\s*//.*$|/\\*[\\s\\S]*?\\*/"_s,
                                                QRegularExpression::MultilineOption);
        const QSet<QString> names = resourceNames();
        for (const QString& name : names) {
            QString text = readResource(name);
            if (name.endsWith(u".js"_s) || name.endsWith(u".css"_s))
                text.remove(comment);
            text.remove(u"xmlns=\"http://www.w3.org/2000/svg\""_s);
            for (const auto& match : origin.globalMatch(text))
                QFAIL(qPrintable(name + u": "_s + match.captured(0)));
        }
    }
};

QTEST_GUILESS_MAIN(TestPageResources)
#include "test_page_resources.moc"
