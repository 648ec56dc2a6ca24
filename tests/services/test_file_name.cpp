/*
 * Checks how upload names are measured, shortened, numbered and refused, by calling the functions
 * directly with strings. Each test is a pair: the slot ending in _data fills a table, and the slot
 * of the same name runs once per row. Limits count bytes of UTF-8 while QString counts UTF-16
 * units, so many rows sit exactly on a limit or one character past it, with characters of one to
 * four bytes.
 */
#include "services/file_name.h"

#include <QTest>

using namespace tessaril;

namespace {

// One byte per character, so the count is also the size in UTF-8. The tables build stems from this
// letter and long extensions from "e", which shows in a failed comparison which part was cut.
QString a(qsizetype count)
{
    return QString(count, QLatin1Char('a'));
}

QString e(qsizetype count)
{
    return QString(count, QLatin1Char('e'));
}

const QString cjk(1, QChar(0x4e2d)); // 3 bytes of UTF-8
const QString emoji = QStringLiteral("\U0001F600"); // 4 bytes, a surrogate pair in a QString

} // namespace

// The names an upload is saved under, checked without a server or a disk.
class TestFileName : public QObject
{
    Q_OBJECT

private slots:
    void utf8Size_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("bytes");
        QTest::newRow("empty") << QString() << qsizetype(0);
        QTest::newRow("ASCII") << QStringLiteral("photo.jpg") << qsizetype(9);
        QTest::newRow("2-byte character") << QStringLiteral("\u00e9") << qsizetype(2);
        QTest::newRow("3-byte character") << cjk << qsizetype(3);
        QTest::newRow("surrogate pair") << emoji << qsizetype(4);
        QTest::newRow("bidirectional control") << QStringLiteral("\u202e") << qsizetype(3);
        // Never in a decoded name; an encoder writes the replacement character for it.
        QTest::newRow("lone high surrogate") << QString(1, QChar(0xd83d)) << qsizetype(3);
        // 3 + 3 + 4 + 2 = 12 bytes.
        QTest::newRow("mixed") << a(3) + cjk + emoji + QStringLiteral("\u00e9") << qsizetype(12);
    }
    void utf8Size()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, bytes);
        // The qualification is needed: inside the class the plain name finds the test slot, which
        // hides the function. The same goes for fitToBytes and numberedName.
        QCOMPARE(tessaril::utf8Size(text), bytes);
        // Compares the table itself with Qt's encoder. The emoji's first half is 0xd83d as well,
        // so rows containing it rest on the table's number alone.
        if (!text.contains(QChar(0xd83d)))
            QCOMPARE(text.toUtf8().size(), bytes);
    }

    void fitToBytes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("maxBytes");
        QTest::addColumn<QString>("fitted");
        QTest::newRow("fits") << QStringLiteral("abc") << qsizetype(3) << QStringLiteral("abc");
        QTest::newRow("ASCII cut")
            << QStringLiteral("abcdef") << qsizetype(4) << QStringLiteral("abcd");
        // A limit of zero gives an empty string, not an error.
        QTest::newRow("nothing") << QStringLiteral("abc") << qsizetype(0) << QString();
        // The two letters leave one byte, too little for the last character, so the result is
        // shorter than the limit.
        QTest::newRow("never inside a 2-byte character")
            << a(2) + QStringLiteral("\u00e9") << qsizetype(3) << a(2);
        // Two characters take 6 bytes and a third would make 9, so 2 of the 8 bytes stay unused.
        QTest::newRow("never inside a 3-byte character")
            << cjk.repeated(3) << qsizetype(8) << cjk.repeated(2);
        // Two pairs take 8 bytes and a third would make 12. Cutting by UTF-16 units could leave
        // half a pair behind.
        QTest::newRow("never between the halves of a surrogate pair")
            << emoji.repeated(3) << qsizetype(11) << emoji.repeated(2);
        QTest::newRow("surrogate pair that just fits")
            << emoji.repeated(3) << qsizetype(12) << emoji.repeated(3);
    }
    void fitToBytes()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, maxBytes);
        QFETCH(QString, fitted);
        QCOMPARE(tessaril::fitToBytes(text, maxBytes), fitted);
    }

    // Every name that the download folder can be asked for: the sent name while it fits, its
    // stem shortened on whole characters where it does not, and the number and the extension
    // always whole, unless the extension leaves no room for a stem and goes with it.
    void numberedName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("counter");
        QTest::addColumn<qsizetype>("maxBytes");
        QTest::addColumn<QString>("candidate");
        // The parameter types turn plain literals into qint64 and qsizetype. A table takes only
        // values of exactly its column's type, which is why the tables above spell out qsizetype.
        const auto row = [](const QString& label, const QString& name, qint64 counter,
                            qsizetype maxBytes, const QString& candidate) {
            QTest::newRow(qPrintable(label)) << name << counter << maxBytes << candidate;
        };

        // Counter 1 means the name as sent; a number is added from 2 on.
        row(QStringLiteral("short name"), QStringLiteral("photo.jpg"), 1, 255,
            QStringLiteral("photo.jpg"));
        row(QStringLiteral("short name, second"), QStringLiteral("photo.jpg"), 2, 255,
            QStringLiteral("photo_2.jpg"));
        row(QStringLiteral("the last dot starts the extension"), QStringLiteral("a.tar.gz"), 3, 255,
            QStringLiteral("a.tar_3.gz"));
        row(QStringLiteral("no extension"), QStringLiteral("README"), 2, 255,
            QStringLiteral("README_2"));
        // The only dot comes first, so the stem is empty and the number lands in front of the dot.
        row(QStringLiteral("all extension"), QStringLiteral(".bashrc"), 2, 255,
            QStringLiteral("_2.bashrc"));

        // 255-byte ASCII names sent again and again.
        const QString ascii255 = a(251) + QStringLiteral(".txt");
        row(QStringLiteral("255 bytes, first"), ascii255, 1, 255, ascii255);
        // "_2" and ".txt" take 6 of the 255 bytes, which leaves 249 for the stem. "_10" takes one
        // byte more, so the tenth keeps 248.
        row(QStringLiteral("255 bytes, second"), ascii255, 2, 255,
            a(249) + QStringLiteral("_2.txt"));
        row(QStringLiteral("255 bytes, tenth"), ascii255, 10, 255,
            a(248) + QStringLiteral("_10.txt"));
        row(QStringLiteral("256 bytes, first"), a(252) + QStringLiteral(".txt"), 1, 255, ascii255);
        // The limit is a parameter, not fixed at 255: 143 - 4 leaves 139 bytes for the stem.
        row(QStringLiteral("255 bytes, names of 143 bytes"), ascii255, 1, 143,
            a(139) + QStringLiteral(".txt"));

        // 86 CJK characters and ".pdf": 262 bytes.
        const QString cjkPdf = cjk.repeated(86) + QStringLiteral(".pdf");
        // 255 - 4 leaves 251 bytes, enough for 83 characters (249 bytes); the name ends up at 253.
        row(QStringLiteral("86 CJK characters, first"), cjkPdf, 1, 255,
            cjk.repeated(83) + QStringLiteral(".pdf"));
        // The stem is as long as in the first name, because "_2" fits exactly into the two bytes
        // that were spare. "_10" needs a third, which costs a whole character.
        row(QStringLiteral("86 CJK characters, second"), cjkPdf, 2, 255,
            cjk.repeated(83) + QStringLiteral("_2.pdf"));
        row(QStringLiteral("86 CJK characters, tenth"), cjkPdf, 10, 255,
            cjk.repeated(82) + QStringLiteral("_10.pdf"));
        row(QStringLiteral("86 CJK characters, names of 143 bytes"), cjkPdf, 1, 143,
            cjk.repeated(46) + QStringLiteral(".pdf"));

        // A name that is one extension of 300 bytes: it is all stem.
        const QString longExtension = QLatin1Char('.') + e(299);
        // The extension does not fit, so the name is cut as one piece: the dot and 254 letters.
        row(QStringLiteral("one 300-byte extension, first"), longExtension, 1, 255,
            QLatin1Char('.') + e(254));
        // Without a separate extension the number goes to the very end: 1 + 252 + 2 = 255.
        row(QStringLiteral("one 300-byte extension, second"), longExtension, 2, 255,
            QLatin1Char('.') + e(252) + QStringLiteral("_2"));
        // The extension alone is 261 bytes. The name is cut from its end to 6 + 249 = 255 bytes,
        // and the stem stays whole.
        row(QStringLiteral("extension with no room for the stem"),
            QStringLiteral("photo.") + e(260), 1, 255, QStringLiteral("photo.") + e(249));
        // 254 bytes of extension leave room for one character of the stem, but not for it and
        // "_2" as well.
        const QString roomForOne = QStringLiteral("ab.") + e(253);
        row(QStringLiteral("extension leaving room for one character"), roomForOne, 1, 255,
            QStringLiteral("a.") + e(253));
        // 254 + 2 is already over 255, so the extension is no longer kept apart. The name is cut
        // to 253 bytes, "ab." and 250 letters, and "_2" follows it.
        row(QStringLiteral("extension leaving room for one character, second"), roomForOne, 2, 255,
            QStringLiteral("ab.") + e(250) + QStringLiteral("_2"));
        // The extension takes 253 bytes and leaves 2, but the stem's only character needs 3. An
        // empty stem is not accepted, so the extension is shortened instead: 3 + 1 + 251 = 255.
        row(QStringLiteral("multi-byte first character with no room beside the extension"),
            cjk + QLatin1Char('.') + e(252), 1, 255, cjk + QLatin1Char('.') + e(251));

        // Names at the limit that end in a character of several bytes.
        row(QStringLiteral("255 bytes ending in a 2-byte character, second"),
            a(249) + QStringLiteral("\u00e9.txt"), 2, 255, a(249) + QStringLiteral("_2.txt"));
        // 249 bytes are free for the stem. The letters take 248 and the last character needs 3, so
        // it goes whole and the name is 254 bytes.
        row(QStringLiteral("255 bytes ending in a 3-byte character, second"),
            a(248) + cjk + QStringLiteral(".txt"), 2, 255, a(248) + QStringLiteral("_2.txt"));
        row(QStringLiteral("255 bytes ending in a surrogate pair, first"),
            a(247) + emoji + QStringLiteral(".txt"), 1, 255,
            a(247) + emoji + QStringLiteral(".txt"));
        row(QStringLiteral("255 bytes ending in a surrogate pair, second"),
            a(247) + emoji + QStringLiteral(".txt"), 2, 255, a(247) + QStringLiteral("_2.txt"));
        row(QStringLiteral("256 bytes ending in a 2-byte character"),
            a(250) + QStringLiteral("\u00e9.txt"), 1, 255, a(250) + QStringLiteral(".txt"));
        // 251 bytes hold 62 pairs (248 bytes), and the name comes to 252.
        row(QStringLiteral("surrogate pairs cut at the limit"),
            emoji.repeated(64) + QStringLiteral(".txt"), 1, 255,
            emoji.repeated(62) + QStringLiteral(".txt"));
    }
    void numberedName()
    {
        QFETCH(QString, name);
        QFETCH(qint64, counter);
        QFETCH(qsizetype, maxBytes);
        QFETCH(QString, candidate);
        const QString named = tessaril::numberedName(name, counter, maxBytes);
        QCOMPARE(named, candidate);
        QVERIFY(named.toUtf8().size() <= maxBytes);
        // Half a surrogate pair would not survive the trip through UTF-8, so this catches a cut
        // inside a character whatever the table says.
        QCOMPARE(QString::fromUtf8(named.toUtf8()), named);
    }

    // Control characters and bidirectional controls are refused; their neighbours are ordinary
    // characters of names.
    void controlCharacters_data()
    {
        QTest::addColumn<int>("character");
        QTest::addColumn<bool>("refused");
        // Labels have at least four hex digits, so 0x0a shows as "U+000a".
        const auto row = [](int character, bool refused) {
            QTest::newRow(
                qPrintable(QStringLiteral("U+%1").arg(character, 4, 16, QLatin1Char('0'))))
                << character << refused;
        };
        // Both ends of each refused range are here: 0x00 to 0x1f, 0x7f to 0x9f, 0x200e to 0x200f,
        // 0x202a to 0x202e and 0x2066 to 0x2069, with 0x061c on its own.
        for (const int character :
             {0x00,   0x0a,   0x1b,   0x1f,   0x7f,   0x80,   0x85,   0x9f,   0x061c, 0x200e,
              0x200f, 0x202a, 0x202b, 0x202c, 0x202d, 0x202e, 0x2066, 0x2067, 0x2068, 0x2069})
            row(character, true);
        // Mostly the characters just outside those ranges, so a range one too wide fails here:
        // 0x20 and 0x7e, 0x2029 and 0x202f, 0x2065 and 0x206a.
        for (const int character : {0x20, 0x7e, 0xa0, 0xe9, 0x061b, 0x061d, 0x200b, 0x200d, 0x2010,
                                    0x2029, 0x202f, 0x2065, 0x206a, 0x4e2d})
            row(character, false);
    }
    void controlCharacters()
    {
        QFETCH(int, character);
        QFETCH(bool, refused);
        // The character stands in the middle, so looking at the ends of a name is not enough.
        // QChar holds one UTF-16 unit, so the table must stay at or below 0xffff; zero is fine,
        // since QString stores its length.
        const QString name = QStringLiteral("a") + QChar(character) + QStringLiteral(".txt");
        QCOMPARE(hasControlCharacter(name), refused);
    }
};

QTEST_GUILESS_MAIN(TestFileName)
#include "test_file_name.moc"
