#include "launch_at_login.h"
#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/settings/desktop_settings_screen.h"
#include "services/firewall_ports.h"
#include "services/log_service.h"
#include "support/caption_presses.h"
#include "support/fakes.h"
#include "support/home_folder.h"
#include "support/screenshot.h"
#include "support/temp_folder.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoroTimer>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <unistd.h>

using namespace tessaril;
using namespace tessaril::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// A preferences store in memory that records every write in order; `refused` names a key whose
// writes fail as a full disk would.
class RecordingPreferences final : public PreferencesStore
{
public:
    // Tests may insert here directly to seed the store. That bypasses _write(), so it is neither
    // recorded nor refused.
    QHash<QString, QVariant> values;
    // One "key=value" entry for each write that succeeded. remove() leaves no entry, so a list
    // comparison says nothing about removed keys.
    QStringList writes;
    // Compared with the whole key on each write. It can be set or cleared in the middle of a test,
    // so that the same save first fails and then succeeds.
    QString refused;

    std::optional<DamagedSettings> open() override { return std::nullopt; }
    std::optional<QString> string(const QString& key) const override
    {
        // A missing key gives nullopt and a stored empty string gives an empty string, so callers
        // can tell "not set" from "emptied".
        if (!values.contains(key))
            return std::nullopt;
        return values.value(key).toString();
    }
    std::optional<qint64> integer(const QString& key) const override
    {
        // An invalid QVariant also leaves `ok` false, so a missing key and text that is not a
        // number both come back as nullopt. A stored 0 is returned as 0.
        bool ok = false;
        const qint64 number = values.value(key).toLongLong(&ok);
        return ok ? std::optional(number) : std::nullopt;
    }
    void setString(const QString& key, const QString& value) override { _write(key, value); }
    // Written at once here, with no delay, so that the order in `writes` is the order of the
    // calls.
    void setStringSoon(const QString& key, const QString& value) override { _write(key, value); }
    void setInteger(const QString& key, qint64 value) override { _write(key, value); }
    void remove(const QString& key) override { values.remove(key); }

private:
    // All three setters end here. The throw comes before both the log and the map are touched, so
    // a refused write leaves the earlier value in place and no entry in `writes`.
    void _write(const QString& key, const QVariant& value)
    {
        if (key == refused)
            throw std::runtime_error("No space left on device");
        writes << key + QLatin1Char('=') + value.toString();
        values.insert(key, value);
    }
};

// The order matters: type() and the `typed` columns go by these positions, 0 for the name, 1 for
// the folder, 2 for the port and 3 for the size.
const char* const fieldNames[]
    = {"device_name_field", "download_path_field", "port_field", "max_size_field"};
// Kept in step with fieldNames, so that index i means the same field in both and in the list from
// reasons().
const char* const errorNames[]
    = {"device_name_error", "download_path_error", "port_error", "max_size_error"};

// What the layout hands the settings screen for "Reset Pairing".
std::function<QCoro::Task<void>()> resetOf(PairingService& pairing)
{
    return [&pairing] {
        return pairing.resetPairing();
    };
}

// A reset that answers after a while, failing when `fails`; parameters, not captures, so that
// it may outlive the screen that started it.
QCoro::Task<void> slowReset(bool* finished, bool fails)
{
    co_await QCoro::sleepFor(50ms);
    *finished = true;
    if (fails)
        throw std::runtime_error("the keyring is locked");
}

// The screen over a recorded store and its own channels, without a host unless a test adds one.
// `folders` holds a download folder for the tests to type: "@" in a typed text stands for it.
// In it are "inbox", " in " (a folder whose name starts and ends with a space), "locked" (a
// folder nobody but root may write to) and "file.txt".
struct SettingsFixture
{
    QTemporaryDir folders;
    RecordingPreferences preferences;
    FakeSecureStore secure;
    FakeSecureStore fallback;
    FakeNetworkInterfaces network;
    PairingService pairing {preferences, secure, fallback, network};
    FakeClock clock;
    MethodChannels channels;
    QStringList hostCalls;
    // Answers the host has given.
    int hostAnswers = 0;
    // Declared last, so it is destroyed first, while the channels, the pairing service and the
    // stores it was built over still exist. It is null until show() or a test creates it.
    std::unique_ptr<DesktopSettingsScreen> screen;

    // Prepares the folders only. The screen is left to show(), so that a test can first fill the
    // preferences or register a host.
    SettingsFixture()
    {
        QDir(folders.path()).mkdir(QStringLiteral("inbox"));
        QDir(folders.path()).mkdir(QStringLiteral(" in "));
        QDir(folders.path()).mkdir(QStringLiteral("locked"));
        // Read and execute without write for all: the folder exists and can be entered, and only
        // writing into it fails. That separates "cannot be written to" from "does not exist".
        QFile::setPermissions(folders.filePath(QStringLiteral("locked")),
                              QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
                                  | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        writeFile(folders.filePath(QStringLiteral("file.txt")), "not a folder");
    }
    // A destructor's body runs before its members are destroyed, so write permission is back by
    // the time `folders` deletes its tree.
    ~SettingsFixture()
    {
        // So that the temporary folder can be removed.
        QFile::setPermissions(folders.filePath(QStringLiteral("locked")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Works on its own copy of the text and replaces each "@" in it: "@/ in " becomes the folder's
    // path followed by "/ in ". Typed texts and expected writes both pass through here, so they
    // agree on a path that differs from run to run.
    QString expand(QString text) const { return text.replace(QLatin1Char('@'), folders.path()); }
    QStringList expand(const QStringList& texts) const
    {
        QStringList result;
        for (const QString& text : texts)
            result << expand(text);
        return result;
    }

    // Types the four fields, in their order on the screen.
    void type(const QStringList& typed) const
    {
        // Needs show() to have run and four texts in the list; `at` does not accept a shorter one.
        // setText replaces what the field held, so an empty text clears a default such as 7777.
        for (int i = 0; i < 4; ++i)
            field(fieldNames[i])->setText(expand(typed.at(i)));
    }

    // What the four error lines say; empty for one that is hidden.
    QStringList reasons() const
    {
        // isVisible() is true only when the parents are visible too, so this is meaningful only
        // after show(). A label that is not found counts as hidden.
        QStringList result;
        for (const char* name : errorNames) {
            const auto* label = screen->findChild<QLabel*>(QString::fromLatin1(name));
            result << (label && label->isVisible() ? label->text() : QString());
        }
        return result;
    }

    // A host whose launch-at-startup handler answers `answer`, after a short wait when `later`.
    void answerWith(const std::function<MethodReply(const QString&, const QVariant&)>& answer,
                    bool later = false)
    {
        channels.registerHandler(
            launchAtStartup::channel,
            [this, answer, later](const QString& method,
                                  const QVariant& argument) -> QCoro::Task<MethodReply> {
                hostCalls << method + QLatin1Char(' ')
                        + (argument.isValid() ? QString::number(
                               argument.toMap().value(QStringLiteral("enabled")).toBool())
                                              : QStringLiteral("-"));
                if (later)
                    co_await QCoro::sleepFor(50ms);
                // The screen has taken the answer once this coroutine has returned it.
                ++hostAnswers;
                co_return answer(method, argument);
            });
    }

    DesktopSettingsScreen& show()
    {
        screen = std::make_unique<DesktopSettingsScreen>(pairing.settings(), resetOf(pairing),
                                                         channels, pairing.registry(), clock);
        screen->resize(760, 560);
        screen->show();
        return *screen;
    }

    QLineEdit* field(const char* name) const
    {
        // Null when no such field exists. The tests use the result unchecked, so renaming an
        // object in the screen makes them crash rather than fail.
        return screen->findChild<QLineEdit*>(QString::fromLatin1(name));
    }
    QPushButton* saveButton() const
    {
        return screen->findChild<QPushButton*>(QStringLiteral("save_button"));
    }
    QAbstractButton* launchSwitch() const
    {
        // Looked up by its base class: the tests need only isChecked() and clicks, whatever kind
        // of button draws the switch.
        return screen->findChild<QAbstractButton*>(QStringLiteral("launch_at_login_switch"));
    }
    QStringList labels() const
    {
        // Goes by the widget tree and not by visibility, so the texts of hidden labels are
        // included.
        QStringList texts;
        for (const QLabel* label : screen->findChildren<QLabel*>())
            texts << label->text();
        return texts;
    }
};

// What the port field's note says; empty while it is hidden.
QString portNote(const SettingsFixture& fixture)
{
    const auto* note = fixture.screen->findChild<QLabel*>(QStringLiteral("port_note"));
    return note && note->isVisible() ? note->text() : QString();
}

// The colour of a field's border, as drawn.
QColor borderColour(QLineEdit* field)
{
    QWidget* window = field->window();
    const QImage image = window->grab().toImage();
    return image.pixelColor(field->mapTo(window, QPoint(0, field->height() / 2)));
}

QStringList texts(std::initializer_list<const char*> list)
{
    QStringList result;
    for (const char* text : list)
        result << QString::fromUtf8(text);
    return result;
}

} // namespace

class TestDesktopSettingsScreen : public QObject
{
    Q_OBJECT

private slots:
    void showsEveryFieldWithItsWords()
    {
        SettingsFixture fixture;
        fixture.show();
        const QStringList labels = fixture.labels();
        for (const char* text :
             {"Settings", "Device Display Name", "Download Folder", "Sort into folders", "Port",
              "Max File Size (MB)", "Launch at Login",
              "Automatically start Tessaril when you log in",
              "How this computer appears on your phone. Applies to newly paired devices."})
            QVERIFY2(labels.contains(QString::fromUtf8(text)), text);
        QCOMPARE(fixture.saveButton()->text(), QStringLiteral("Save Settings"));
        QVERIFY(fixture.saveButton()->isEnabled());
        QVERIFY(!fixture.launchSwitch()->isChecked());
        saveScreenshot(*fixture.screen, QStringLiteral("settings"));
    }

    void fieldsStartFromTheStore_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QStringList>("shown");
        // The port and the size show their defaults, 7777 and 1024, while the name and the folder
        // stay blank.
        QTest::newRow("nothing stored")
            << QVariantMap()
            << QStringList {QString(), QString(), QStringLiteral("7777"), QStringLiteral("1024")};
        // A stored size of 0 must appear as "0". It is a real value, and treating it as "not set"
        // would show 1024.
        QTest::newRow("everything stored")
            << QVariantMap {{QStringLiteral("device_name"), QStringLiteral("Studio")},
                            {QStringLiteral("download_path"), QStringLiteral("/srv/inbox")},
                            {QStringLiteral("server_port"), 8080},
                            {QStringLiteral("max_file_size_mb"), 0}}
            << QStringList {QStringLiteral("Studio"), QStringLiteral("/srv/inbox"),
                            QStringLiteral("8080"), QStringLiteral("0")};
    }
    void fieldsStartFromTheStore()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QStringList, shown);
        SettingsFixture fixture;
        // Seeded past the setters and before show(), since the fields are filled from what the
        // store holds when the screen is made.
        for (auto it = stored.begin(); it != stored.end(); ++it)
            fixture.preferences.values.insert(it.key(), it.value());
        fixture.show();
        QCOMPARE(QStringList({fixture.field("device_name_field")->text(),
                              fixture.field("download_path_field")->text(),
                              fixture.field("port_field")->text(),
                              fixture.field("max_size_field")->text()}),
                 shown);
    }

    // The choice shows what is stored (anything unknown as "Don't sort"), and what is chosen is
    // stored on save and shown by the next screen.
    void sortChoiceIsShownAndStored_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("shownNext");
        QTest::newRow("nothing stored, by phone")
            << QVariant() << QStringLiteral("Don't sort") << 1 << QStringLiteral("phone")
            << QStringLiteral("By phone");
        QTest::newRow("by phone and month, back to none")
            << QVariant(QStringLiteral("phone_month")) << QStringLiteral("By phone and month") << 0
            << QStringLiteral("none") << QStringLiteral("Don't sort");
        QTest::newRow("unknown value, by phone and month")
            << QVariant(QStringLiteral("by colour")) << QStringLiteral("Don't sort") << 2
            << QStringLiteral("phone_month") << QStringLiteral("By phone and month");
    }
    void sortChoiceIsShownAndStored()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, shown);
        QFETCH(int, chosen);
        QFETCH(QString, written);
        QFETCH(QString, shownNext);
        SettingsFixture fixture;
        if (stored.isValid())
            fixture.preferences.values.insert(QStringLiteral("sort_into_folders"), stored);
        fixture.show();
        auto* choice
            = fixture.screen->findChild<QComboBox*>(QStringLiteral("sort_into_folders_choice"));
        QVERIFY(choice);
        QCOMPARE(choice->currentText(), shown);
        QCOMPARE(choice->count(), 3);
        choice->setCurrentIndex(chosen);
        QTest::mouseClick(fixture.saveButton(), Qt::LeftButton);
        QCOMPARE(fixture.preferences.writes.constLast(),
                 QStringLiteral("sort_into_folders=") + written);
        QCOMPARE(fixture.saveButton()->text(), QStringLiteral("Saved"));
        fixture.screen.reset();
        fixture.show();
        choice = fixture.screen->findChild<QComboBox*>(QStringLiteral("sort_into_folders_choice"));
        QCOMPARE(choice->currentText(), shownNext);
    }

    // The switch is stored when it is clicked, without Save, and moves only once it is stored;
    // a store that refuses leaves it where it was and says why below it.
    void copyTextsSwitchIsStoredAtOnce_data()
    {
        QTest::addColumn<bool>("storedOn");
        QTest::addColumn<bool>("refused");
        QTest::newRow("off, switched on") << false << false;
        QTest::newRow("on, switched off") << true << false;
        QTest::newRow("the store refuses") << false << true;
    }
    void copyTextsSwitchIsStoredAtOnce()
    {
        QFETCH(bool, storedOn);
        QFETCH(bool, refused);
        SettingsFixture fixture;
        if (storedOn)
            fixture.preferences.values.insert(u"copy_received_texts"_s, 1);
        if (refused)
            fixture.preferences.refused = u"copy_received_texts"_s;
        fixture.show();
        auto* toggle = fixture.screen->findChild<QAbstractButton*>(u"copy_texts_switch"_s);
        auto* error = fixture.screen->findChild<QLabel*>(u"copy_texts_error"_s);
        QVERIFY(toggle && error);
        QCOMPARE(toggle->accessibleName(), u"Copy received texts to the clipboard"_s);
        QCOMPARE(toggle->isChecked(), storedOn);
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(toggle->isChecked(), refused ? storedOn : !storedOn);
        QCOMPARE(error->isVisible(), refused);
        if (refused) {
            QCOMPARE(error->text(), u"Could not save: No space left on device"_s);
            QVERIFY(fixture.preferences.writes.isEmpty());
            return;
        }
        QCOMPARE(fixture.preferences.writes,
                 QStringList {u"copy_received_texts="_s + (storedOn ? u"0"_s : u"1"_s)});
        QCOMPARE(fixture.pairing.settings().copyReceivedTexts(), !storedOn);
    }

    void saveWritesInOrder_data()
    {
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QStringList>("writes");
        const auto row = [](const char* name, const QStringList& typed, const QStringList& writes) {
            QTest::newRow(name) << typed << writes;
        };
        row("all four", texts({"Studio", "@", "8080", "2048"}),
            texts({"device_name=Studio", "download_path=@", "server_port=8080",
                   "max_file_size_mb=2048"}));
        row("spaces around the port", texts({"Studio", "", " \t8080  ", "1024"}),
            texts({"device_name=Studio", "download_path=", "server_port=8080",
                   "max_file_size_mb=1024"}));
        row("emptied name", texts({"", "", "7777", "1024"}),
            texts({"device_name=", "download_path=", "server_port=7777", "max_file_size_mb=1024"}));
        row("name and folder kept as typed", texts({"  My Desk ", "@/ in ", "7777", "1024"}),
            texts({"device_name=  My Desk ", "download_path=@/ in ", "server_port=7777",
                   "max_file_size_mb=1024"}));
        row("signs", texts({"A", "", "+9000", "+5"}),
            texts({"device_name=A", "download_path=", "server_port=9000", "max_file_size_mb=5"}));
        row("lowest port and size", texts({"A", "", "1", "0"}),
            texts({"device_name=A", "download_path=", "server_port=1", "max_file_size_mb=0"}));
        row("highest port", texts({"A", "", "65535", "1"}),
            texts({"device_name=A", "download_path=", "server_port=65535", "max_file_size_mb=1"}));
        row("size too large to count in bytes", texts({"A", "", "7777", "99999999999"}),
            texts({"device_name=A", "download_path=", "server_port=7777",
                   "max_file_size_mb=99999999999"}));
    }
    void saveWritesInOrder()
    {
        QFETCH(QStringList, typed);
        QFETCH(QStringList, writes);
        SettingsFixture fixture;
        fixture.show();
        fixture.type(typed);

        QTest::mouseClick(fixture.saveButton(), Qt::LeftButton);
        // The sorting, untouched, is stored as it was with the fields.
        QCOMPARE(fixture.preferences.writes,
                 fixture.expand(writes) << QStringLiteral("sort_into_folders=none"));
        QCOMPARE(fixture.reasons(), QStringList(4));
        QCOMPARE(fixture.saveButton()->text(), QStringLiteral("Saved"));
        QVERIFY(!fixture.saveButton()->icon().isNull());
        QVERIFY(fixture.saveButton()->isEnabled());
    }

    // A value the server could not use is not stored: its field says why in red, the other
    // fields are stored, and the button does not say "Saved". Once the field is corrected, the
    // next save stores it and the reason goes.
    void badValuesAreNotStored_data()
    {
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QStringList>("reasons");
        QTest::addColumn<QStringList>("writes");
        const QString port = QStringLiteral("Enter a port from 1 to 65535");
        const QString size = QStringLiteral("Enter a size of 0 MB or more");
        const QString none;
        const auto badPort = [&](const char* name, const char* typed) {
            QTest::newRow(name) << texts({"A", "", typed, "1"})
                                << QStringList {none, none, port, none}
                                << texts({"device_name=A", "download_path=", "max_file_size_mb=1"});
        };
        badPort("port 0", "0");
        badPort("port 70000", "70000");
        badPort("port -1", "-1");
        badPort("port abc", "abc");
        badPort("port with letters", "80a");
        badPort("port not whole", "80.5");
        badPort("port empty", "");
        badPort("port too large for any port number", "99999999999");
        const auto badSize = [&](const char* name, const char* typed, const QString& reason) {
            QTest::newRow(name) << texts({"A", "", "7777", typed})
                                << QStringList {none, none, none, reason}
                                << texts({"device_name=A", "download_path=", "server_port=7777"});
        };
        badSize("size -5", "-5", size);
        badSize("size in hexadecimal", "0x10", size);
        badSize("size with a space inside", "1 024", size);
        badSize("size a sign alone", "+", size);
        badSize("size blank", " ", size);
        badSize("size too large to store", "9223372036854775808",
                QStringLiteral("This size is too large"));
        const auto badFolder
            = [&](const char* name, const char* typed, const char* reason) {
                  QTest::newRow(name)
                      << texts({"A", typed, "7777", "1"})
                      << QStringList {none, QString::fromUtf8(reason), none, none}
                      << texts({"device_name=A", "server_port=7777", "max_file_size_mb=1"});
              };
        badFolder("folder missing", "@/missing", "This folder does not exist");
        badFolder("folder not writable", "@/locked", "This folder cannot be written to");
        badFolder("folder is a file", "@/file.txt", "This is a file, not a folder");
        badFolder("folder typed with a space at its end", "@ ", "This folder does not exist");
        QTest::newRow("bad port, every other field stored")
            << texts({"Studio", "@", "0", "64"}) << QStringList {none, none, port, none}
            << texts({"device_name=Studio", "download_path=@", "max_file_size_mb=64"});
        QTest::newRow("everything but the name bad")
            << texts({"Studio", "@/missing", "abc", "-5"})
            << QStringList {none, QStringLiteral("This folder does not exist"), port, size}
            << texts({"device_name=Studio"});
    }
    void badValuesAreNotStored()
    {
        QFETCH(QStringList, typed);
        QFETCH(QStringList, reasons);
        QFETCH(QStringList, writes);
        if (::geteuid() == 0 && typed.contains(QStringLiteral("@/locked")))
            QSKIP("root may write into any folder");
        SettingsFixture fixture;
        fixture.preferences.values.insert(QStringLiteral("server_port"), 8080);
        fixture.preferences.values.insert(QStringLiteral("max_file_size_mb"), 512);
        fixture.show();
        fixture.type(typed);

        QTest::mouseClick(fixture.saveButton(), Qt::LeftButton);
        QCOMPARE(fixture.reasons(), reasons);
        QCOMPARE(fixture.preferences.writes,
                 fixture.expand(writes) << QStringLiteral("sort_into_folders=none"));
        QCOMPARE(fixture.pairing.port(), typed.at(2) == QStringLiteral("7777") ? 7777 : 8080);
        for (int i = 0; i < 4; ++i) {
            const auto* error
                = fixture.screen->findChild<QLabel*>(QString::fromLatin1(errorNames[i]));
            QCOMPARE(error->palette().color(QPalette::WindowText), theme::danger());
            // What was typed stays, to be corrected.
            QCOMPARE(fixture.field(fieldNames[i])->text(), fixture.expand(typed.at(i)));
        }
        QCOMPARE(fixture.saveButton()->text(), QStringLiteral("Save Settings"));
        QVERIFY(fixture.saveButton()->icon().isNull());

        // Corrected: every field takes a good value, and the next save stores them all.
        fixture.preferences.writes.clear();
        fixture.type(texts({"Studio", "@", "9000", "256"}));
        QTest::mouseClick(fixture.saveButton(), Qt::LeftButton);
        QCOMPARE(fixture.reasons(), QStringList(4));
        QCOMPARE(fixture.preferences.writes,
                 fixture.expand(texts({"device_name=Studio", "download_path=@", "server_port=9000",
                                       "max_file_size_mb=256", "sort_into_folders=none"})));
        QCOMPARE(fixture.saveButton()->text(), QStringLiteral("Saved"));
    }

    // "Choose…" opens the system's folder picker without blocking; the chosen folder goes into
    // the field, and is stored only by Save.
    void chooseFillsTheFolderField_data()
    {
        QTest::addColumn<bool>("chosen");
        QTest::newRow("folder chosen") << true;
        QTest::newRow("picker cancelled") << false;
    }
    void chooseFillsTheFolderField()
    {
        QFETCH(bool, chosen);
        SettingsFixture fixture;
        fixture.show();
        QLineEdit* field = fixture.field("download_path_field");
        field->setText(fixture.expand(QStringLiteral("@")));
        auto* choose
            = fixture.screen->findChild<QPushButton*>(QStringLiteral("choose_folder_button"));
        QVERIFY(choose);
        QCOMPARE(choose->text(), QStringLiteral("Choose…"));
        QTest::mouseClick(choose, Qt::LeftButton);

        auto* dialog = fixture.screen->findChild<QFileDialog*>();
        QVERIFY(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), 2000);
        // It starts where the field points.
        QCOMPARE(dialog->directory().absolutePath(), fixture.folders.path());
        const QString folder = fixture.expand(QStringLiteral("@/inbox"));
        if (chosen) {
            dialog->selectFile(folder);
            // Through QDialog, whose accept() is public; it runs the picker's own.
            static_cast<QDialog*>(dialog)->accept();
        } else {
            dialog->reject();
        }
        QCOMPARE(field->text(), chosen ? folder : fixture.expand(QStringLiteral("@")));
        QVERIFY(fixture.preferences.writes.isEmpty());

        QTest::mouseClick(fixture.saveButton(), Qt::LeftButton);
        QCOMPARE(fixture.preferences.values.value(QStringLiteral("download_path")).toString(),
                 chosen ? folder : fixture.expand(QStringLiteral("@")));
        // The picker is gone with its answer.
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.screen->findChild<QFileDialog*>(), 2000);
    }

    // The placeholder names the folder that an empty field stands for: the one the desktop names
    // for downloads, written from the home folder as the other screens write it.
    void placeholderNamesTheDefaultFolder_data()
    {
        QTest::addColumn<QString>("downloads");
        QTest::addColumn<QString>("placeholder");
        QTest::newRow("no folder named by the desktop") << ""
                                                        << "Leave empty for ~/Downloads";
        QTest::newRow("a French desktop") << "$HOME/Téléchargements"
                                          << "Leave empty for ~/Téléchargements";
        QTest::newRow("outside the home folder") << "/srv/incoming"
                                                 << "Leave empty for /srv/incoming";
    }
    void placeholderNamesTheDefaultFolder()
    {
        QFETCH(QString, downloads);
        QFETCH(QString, placeholder);
        SettingsFixture fixture;
        const HomeFolder home(fixture.expand(QStringLiteral("@/home")), downloads);
        fixture.show();
        QCOMPARE(fixture.field("download_path_field")->placeholderText(), placeholder);
    }

    // "~" stands for the home folder in what is typed; what is stored is the full path, and the
    // field shows it from "~" again the next time the screen opens. "~name" is no shorthand.
    void homeFolderAsTilde_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("shownAgain");
        QTest::newRow("the home folder") << "~"
                                         << "@/home"
                                         << ""
                                         << "~";
        QTest::newRow("a folder in it") << "~/inbox"
                                        << "@/home/inbox"
                                        << ""
                                        << "~/inbox";
        QTest::newRow("a folder in it, typed in full") << "@/home/inbox"
                                                       << "@/home/inbox"
                                                       << ""
                                                       << "~/inbox";
        QTest::newRow("a folder beside it, named like it") << "@/homeinbox"
                                                           << "@/homeinbox"
                                                           << ""
                                                           << "@/homeinbox";
        QTest::newRow("a missing folder in it") << "~/missing"
                                                << ""
                                                << "This folder does not exist"
                                                << "";
        // Read as a folder named "~jane" in the working folder, which there is not.
        QTest::newRow("another user's home") << "~jane"
                                             << ""
                                             << "This folder does not exist"
                                             << "";
        // Not "@/homeinbox", which exists.
        QTest::newRow("a name right after the tilde") << "~inbox"
                                                      << ""
                                                      << "This folder does not exist"
                                                      << "";
    }
    void homeFolderAsTilde()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, reason);
        QFETCH(QString, shownAgain);
        SettingsFixture fixture;
        QDir(fixture.folders.path()).mkpath(QStringLiteral("home/inbox"));
        QDir(fixture.folders.path()).mkpath(QStringLiteral("homeinbox"));
        const HomeFolder home(fixture.expand(QStringLiteral("@/home")));
        fixture.show();
        QLineEdit* field = fixture.field("download_path_field");
        field->setText(fixture.expand(typed));
        QTest::mouseClick(fixture.saveButton(), Qt::LeftButton);
        QCOMPARE(fixture.reasons().at(1), reason);
        QCOMPARE(fixture.preferences.string(QStringLiteral("download_path")),
                 stored.isEmpty() ? std::nullopt : std::optional(fixture.expand(stored)));
        QCOMPARE(field->text(), fixture.expand(typed));

        fixture.show();
        QCOMPARE(fixture.field("download_path_field")->text(), fixture.expand(shownAgain));
    }

    // A folder chosen in the picker goes into the field as a typed one would be written.
    void chosenFolderInHomeShowsFromTilde()
    {
        SettingsFixture fixture;
        QDir(fixture.folders.path()).mkpath(QStringLiteral("home/inbox"));
        const HomeFolder home(fixture.expand(QStringLiteral("@/home")));
        fixture.show();
        QLineEdit* field = fixture.field("download_path_field");
        field->setText(QStringLiteral("~"));
        QTest::mouseClick(
            fixture.screen->findChild<QPushButton*>(QStringLiteral("choose_folder_button")),
            Qt::LeftButton);
        auto* dialog = fixture.screen->findChild<QFileDialog*>();
        QVERIFY(dialog);
        // "~" is where it opens.
        QCOMPARE(dialog->directory().absolutePath(), fixture.expand(QStringLiteral("@/home")));
        dialog->selectFile(fixture.expand(QStringLiteral("@/home/inbox")));
        static_cast<QDialog*>(dialog)->accept();
        QCOMPARE(field->text(), QStringLiteral("~/inbox"));
        QTest::mouseClick(fixture.saveButton(), Qt::LeftButton);
        QCOMPARE(fixture.preferences.string(QStringLiteral("download_path")),
                 fixture.expand(QStringLiteral("@/home/inbox")));
    }

    // A reason speaks of what was typed when Save was pressed: it goes, with the red border and
    // what a screen reader says, as soon as its field is changed, and only that field's. Nothing
    // is checked before the next save.
    void reasonGoesWhenItsFieldChanges_data()
    {
        QTest::addColumn<int>("changed");
        QTest::addColumn<bool>("picked");
        QTest::newRow("download folder typed") << 1 << false;
        QTest::newRow("download folder picked") << 1 << true;
        QTest::newRow("port typed") << 2 << false;
        QTest::newRow("size typed") << 3 << false;
    }
    void reasonGoesWhenItsFieldChanges()
    {
        QFETCH(int, changed);
        QFETCH(bool, picked);
        SettingsFixture fixture;
        fixture.show();
        QVERIFY(QTest::qWaitForWindowExposed(fixture.screen.get()));
        fixture.type(texts({"A", "@/missing", "70000", "-5"}));
        QTest::mouseClick(fixture.saveButton(), Qt::LeftButton);
        const QStringList before = fixture.reasons();
        QCOMPARE(before.count(QString()), 1);
        QLineEdit* field = fixture.field(fieldNames[changed]);
        QCOMPARE(borderColour(field), theme::danger());
        QCOMPARE(field->accessibleDescription(), before.at(changed));

        if (picked) {
            QTest::mouseClick(
                fixture.screen->findChild<QPushButton*>(QStringLiteral("choose_folder_button")),
                Qt::LeftButton);
            auto* dialog = fixture.screen->findChild<QFileDialog*>();
            QVERIFY(dialog);
            dialog->selectFile(fixture.expand(QStringLiteral("@/inbox")));
            static_cast<QDialog*>(dialog)->accept();
        } else {
            // Still a value that cannot be stored.
            QTest::keyClick(field, Qt::Key_0);
        }
        QStringList after = before;
        after[changed] = QString();
        QCOMPARE(fixture.reasons(), after);
        // Grey, or the accent while the picker has given it the focus.
        QVERIFY(borderColour(field) != theme::danger());
        QVERIFY(field->accessibleDescription().isEmpty());
        QCOMPARE(borderColour(fixture.field(fieldNames[changed == 2 ? 3 : 2])), theme::danger());

        QTest::mouseClick(fixture.saveButton(), Qt::LeftButton);
        QCOMPARE(fixture.reasons(), picked ? after : before);
    }

    // The firewall profiles open a range of ports: for one outside it, a note below the port
    // field (informing, not red) tells how to open it. It follows the stored port: on opening,
    // and after each save, whether the typed port was stored or not.
    void portNoteForPortsTheFirewallLeavesClosed_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("noted");
        QTest::newRow("opened with the default port") << QVariant() << "" << 0;
        QTest::newRow("opened with a port outside") << QVariant(8123) << "" << 8123;
        QTest::newRow("opened with a port stored by hand that no one can listen on")
            << QVariant(70000) << "" << 0;
        QTest::newRow("saved the first port opened") << QVariant(8123) << "7777" << 0;
        QTest::newRow("saved the last port opened") << QVariant() << "7786" << 0;
        QTest::newRow("saved the port after them") << QVariant() << "7787" << 7787;
        QTest::newRow("saved the port before them") << QVariant() << "7776" << 7776;
        QTest::newRow("saved another port outside") << QVariant(9000) << "8123" << 8123;
        QTest::newRow("saved a port inside") << QVariant(8123) << "7780" << 0;
        QTest::newRow("port not stored, the stored one is noted")
            << QVariant(8123) << "70000" << 8123;
    }
    void portNoteForPortsTheFirewallLeavesClosed()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, typed);
        QFETCH(int, noted);
        SettingsFixture fixture;
        if (stored.isValid())
            fixture.preferences.values.insert(QStringLiteral("server_port"), stored);
        fixture.show();
        if (!typed.isEmpty()) {
            fixture.field("port_field")->setText(typed);
            QTest::mouseClick(fixture.saveButton(), Qt::LeftButton);
        }
        const QString note = noted == 0
            ? QString()
            : u"The firewall profiles open ports 7777–7786 only. To let phones reach port %1 "
              u"through ufw:\nsudo ufw allow %1/tcp"_s.arg(noted);
        QCOMPARE(portNote(fixture), note);
        const auto* label = fixture.screen->findChild<QLabel*>(QStringLiteral("port_note"));
        QCOMPARE(label->palette().color(QPalette::WindowText), theme::mutedText());
        QVERIFY(fixture.field("port_field")->accessibleDescription().endsWith(note));
    }

    // What the note says of the firewall profiles is what they open.
    void firewallProfilesOpenTheNotedPorts_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("line");
        QTest::newRow("ufw")
            << "packaging/ufw-tessaril"
            << u"ports=%1:%2/tcp|5353/udp"_s.arg(firewallPorts::first).arg(firewallPorts::last);
        QTest::newRow("firewalld")
            << "packaging/firewalld-tessaril.xml"
            << u"<port protocol=\"tcp\" port=\"%1-%2\"/>"_s.arg(firewallPorts::first)
                   .arg(firewallPorts::last);
    }
    void firewallProfilesOpenTheNotedPorts()
    {
        QFETCH(QString, profile);
        QFETCH(QString, line);
        QStringList lines;
        for (const QString& each :
             QString::fromUtf8(readFile(QStringLiteral(TESSARIL_SOURCE_DIR "/") + profile))
                 .split(QLatin1Char('\n')))
            lines << each.trimmed();
        QVERIFY2(lines.contains(line), qPrintable(line));
    }

    // The shell restarts the server only when a save really stored another port.
    void portChangeIsAnnouncedOnce()
    {
        SettingsFixture fixture;
        fixture.show();
        // Needs the screen, so it comes after show(). It counts the signals from here on.
        QSignalSpy changes(fixture.screen.get(), &DesktopSettingsScreen::portChanged);
        const auto saveWithPort = [&fixture](const char* port) {
            fixture.field("port_field")->setText(QString::fromUtf8(port));
            QTest::mouseClick(fixture.saveButton(), Qt::LeftButton);
        };
        // With nothing stored, 7777 is already the port in use. Saving it writes the key for the
        // first time but changes nothing for the server, so there is no signal.
        saveWithPort("7777");
        QCOMPARE(changes.size(), 0);
        saveWithPort("8080");
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().first().toInt(), 8080);
        // Neither save changes the port: " 8080 " is trimmed to the current one, and "0" is
        // rejected. The count stays at 1.
        saveWithPort(" 8080 ");
        saveWithPort("0");
        QCOMPARE(changes.size(), 1);
        // Now the port is valid and new, but its write throws. The signal must follow a successful
        // write, or the server would be restarted for a port that was not stored.
        fixture.preferences.refused = QStringLiteral("server_port");
        saveWithPort("9000");
        QCOMPARE(changes.size(), 1);
        QCOMPARE(fixture.pairing.port(), 8080);
    }

    // Return anywhere on the screen saves once, as the button does: in each field, on the
    // switch, and on the button itself.
    void returnSaves_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("key");
        QTest::newRow("display name") << "device_name_field" << int(Qt::Key_Return);
        QTest::newRow("download folder") << "download_path_field" << int(Qt::Key_Return);
        QTest::newRow("port") << "port_field" << int(Qt::Key_Return);
        QTest::newRow("size limit, Enter of the keypad") << "max_size_field" << int(Qt::Key_Enter);
        QTest::newRow("switch") << "launch_at_login_switch" << int(Qt::Key_Return);
        QTest::newRow("save button") << "save_button" << int(Qt::Key_Return);
    }
    void returnSaves()
    {
        QFETCH(QString, where);
        QFETCH(int, key);
        SettingsFixture fixture;
        fixture.answerWith(
            [](const QString&, const QVariant&) { return MethodReply::success(false); });
        fixture.show();
        fixture.field("port_field")->setText(QStringLiteral("8080"));
        auto* target = fixture.screen->findChild<QWidget*>(where);
        QVERIFY(target);
        target->setFocus();
        const Qt::KeyboardModifiers keypad
            = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        QTest::keyClick(target, Qt::Key(key), keypad);
        QCOMPARE(fixture.preferences.writes,
                 QStringList({QStringLiteral("device_name="), QStringLiteral("download_path="),
                              QStringLiteral("server_port=8080"),
                              QStringLiteral("max_file_size_mb=1024"),
                              QStringLiteral("sort_into_folders=none")}));
        QCOMPARE(fixture.saveButton()->text(), QStringLiteral("Saved"));
        // Return does not flip the switch: only the first question went to the host.
        QCOMPARE(fixture.hostCalls, QStringList {u"isEnabled -"_s});
    }

    // The screen looks like the others: the window's background shows through, the heading,
    // fields and button are the theme's, in either scheme.
    void takesTheThemesLook_data()
    {
        QTest::addColumn<theme::Scheme>("scheme");
        QTest::newRow("light") << theme::Scheme::light;
        QTest::newRow("dark") << theme::Scheme::dark;
    }

    void takesTheThemesLook()
    {
        QFETCH(theme::Scheme, scheme);
        const auto restore = qScopeGuard([] { theme::setScheme(theme::Scheme::light); });
        theme::setScheme(scheme);
        // The window outlives the fixture, which owns the screen.
        QWidget window;
        SettingsFixture fixture;
        window.setAutoFillBackground(true);
        fixture.screen = std::make_unique<DesktopSettingsScreen>(
            fixture.pairing.settings(), resetOf(fixture.pairing), fixture.channels,
            fixture.pairing.registry(), fixture.clock);
        fixture.screen->setParent(&window);
        window.resize(760, 560);
        fixture.screen->resize(window.size());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QImage image = window.grab().toImage();

        // Beside the column, and between the heading and the first label.
        QCOMPARE(image.pixelColor(image.width() - 20, image.height() / 2), theme::window());
        const QLabel* heading
            = fixture.screen->findChild<QLabel*>(QStringLiteral("settings_heading"));
        QVERIFY(heading);
        QCOMPARE(image.pixelColor(heading->mapTo(&window, QPoint(heading->width() + 4, 2))),
                 theme::window());
        QCOMPARE(QFontInfo(heading->font()).pointSizeF(),
                 QFontInfo(theme::font(theme::TextStyle::heading)).pointSizeF());
        QCOMPARE(QFontInfo(heading->font()).weight(),
                 QFontInfo(theme::font(theme::TextStyle::heading)).weight());

        // The field's border and inside, and the button's fill.
        QLineEdit* field = fixture.field("port_field");
        const QPoint fieldMiddleLeft = field->mapTo(&window, QPoint(0, field->height() / 2));
        QCOMPARE(image.pixelColor(fieldMiddleLeft), theme::strongBorder());
        QCOMPARE(image.pixelColor(fieldMiddleLeft + QPoint(4, 0)), theme::fieldFill());
        QPushButton* save = fixture.saveButton();
        QCOMPARE(image.pixelColor(save->mapTo(&window, QPoint(6, save->height() / 2))),
                 theme::accent());
    }

    void aRefusedWriteDoesNotStopTheOthers()
    {
        LogService::instance().clear();
        SettingsFixture fixture;
        fixture.preferences.refused = QStringLiteral("device_name");
        fixture.show();
        fixture.field("device_name_field")->setText(QStringLiteral("Studio"));
        QTest::mouseClick(fixture.saveButton(), Qt::LeftButton);
        QCOMPARE(fixture.preferences.writes,
                 QStringList({QStringLiteral("download_path="), QStringLiteral("server_port=7777"),
                              QStringLiteral("max_file_size_mb=1024"),
                              QStringLiteral("sort_into_folders=none")}));
        // Not everything was stored.
        QCOMPARE(fixture.saveButton()->text(), QStringLiteral("Save Settings"));
        QCOMPARE(fixture.reasons(),
                 QStringList({QStringLiteral("This could not be saved; the log says why"),
                              QString(), QString(), QString()}));
        QCOMPARE(LogService::instance().entries().last().message,
                 QStringLiteral("Could not save the display name: No space left on device"));

        fixture.preferences.refused.clear();
        QTest::mouseClick(fixture.saveButton(), Qt::LeftButton);
        QCOMPARE(fixture.reasons(), QStringList(4));
        QCOMPARE(fixture.saveButton()->text(), QStringLiteral("Saved"));
    }

    void savedSettingsOutliveTheProgram()
    {
        TempDataFolder folder;
        const QString ini = folder.file(QStringLiteral("settings.ini"));
        FakeSecureStore secure;
        FakeNetworkInterfaces network;
        FakeClock clock;
        MethodChannels channels;
        {
            SettingsPreferencesStore preferences(ini);
            preferences.open();
            PairingService pairing(preferences, secure, secure, network);
            DesktopSettingsScreen screen(pairing.settings(), resetOf(pairing), channels,
                                         pairing.registry(), clock);
            const auto type = [&screen](const char* name, const char* text) {
                screen.findChild<QLineEdit*>(QString::fromLatin1(name))
                    ->setText(QString::fromUtf8(text));
            };
            type("device_name_field", "Studio Desk");
            type("download_path_field", qPrintable(folder.path()));
            type("port_field", "8123");
            type("max_size_field", "64");
            QTest::mouseClick(screen.findChild<QPushButton*>(QStringLiteral("save_button")),
                              Qt::LeftButton);
        }
        // A new start reads the file afresh, and the screen shows what was saved.
        SettingsPreferencesStore preferences(ini);
        preferences.open();
        PairingService pairing(preferences, secure, secure, network);
        DesktopSettingsScreen screen(pairing.settings(), resetOf(pairing), channels,
                                     pairing.registry(), clock);
        QStringList shown;
        for (const char* name :
             {"device_name_field", "download_path_field", "port_field", "max_size_field"})
            shown << screen.findChild<QLineEdit*>(QString::fromLatin1(name))->text();
        QCOMPARE(shown,
                 QStringList({QStringLiteral("Studio Desk"), folder.path(), QStringLiteral("8123"),
                              QStringLiteral("64")}));
    }

    void savedReturnsItsTimeAfterTheFirstPress()
    {
        SettingsFixture fixture;
        fixture.show();
        fixture.screen->passingCaption = 400ms;
        const QStringList seen = captionsOverTwoPresses(fixture.saveButton(), 400ms, [&] {
            saveScreenshot(*fixture.screen, QStringLiteral("settings-saved"));
        });
        QCOMPARE(fixture.preferences.writes.size(), 10);
        // Three quarters of the time after the second press, only the first press's delay can
        // have ended.
        QCOMPARE(seen,
                 QStringList({QStringLiteral("Saved"), QStringLiteral("Saved"),
                              QStringLiteral("Save Settings")}));
        QVERIFY(fixture.saveButton()->icon().isNull());
    }

    void leavingWhileSavedOrWhileTheHostAnswers()
    {
        SettingsFixture fixture;
        fixture.answerWith(
            [](const QString&, const QVariant&) { return MethodReply::success(true); }, true);
        fixture.show();
        fixture.screen->passingCaption = 50ms;
        QTest::mouseClick(fixture.saveButton(), Qt::LeftButton);
        QTest::mouseClick(fixture.launchSwitch(), Qt::LeftButton);
        const QStringList writes = fixture.preferences.writes;
        fixture.screen.reset();
        // The saved delay, the isEnabled answer and the setEnabled answer all end after the
        // screen is gone.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.hostAnswers, 2, 5000);
        QVERIFY(outlast(50ms));
        QCOMPARE(fixture.preferences.writes, writes);
        QCOMPARE(fixture.hostCalls,
                 QStringList({QStringLiteral("isEnabled -"), QStringLiteral("setEnabled 1")}));
    }

    // The screen is left while "Reset Pairing" is under way: the reset ends by itself, its
    // failure still reaches the log, and the screen that went hears nothing of it.
    void leavingWhileThePairingResets_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("the reset succeeds") << false;
        QTest::newRow("the reset fails") << true;
    }
    void leavingWhileThePairingResets()
    {
        QFETCH(bool, fails);
        LogService::instance().clear();
        SettingsFixture fixture;
        bool finished = false;
        fixture.screen = std::make_unique<DesktopSettingsScreen>(
            fixture.pairing.settings(), [&finished, fails] { return slowReset(&finished, fails); },
            fixture.channels, fixture.pairing.registry(), fixture.clock);
        fixture.screen->show();
        QSignalSpy reset(fixture.screen.get(), &DesktopSettingsScreen::pairingReset);
        QTest::mouseClick(fixture.screen->findChild<QPushButton*>(u"reset_pairing_button"_s),
                          Qt::LeftButton);
        QWidget* dialog = QApplication::activeModalWidget();
        QVERIFY(dialog);
        for (QPushButton* choice : dialog->findChildren<QPushButton*>()) {
            if (choice->text() == u"Reset"_s)
                QTest::mouseClick(choice, Qt::LeftButton);
        }
        fixture.screen.reset();

        QTRY_VERIFY_WITH_TIMEOUT(finished, 2000);
        QCoreApplication::processEvents();
        QStringList said;
        for (const LogEntry& entry : LogService::instance().entries())
            said << entry.message;
        QCOMPARE(said.filter(u"reset"_s, Qt::CaseInsensitive),
                 fails ? QStringList {u"Could not reset pairing: the keyring is locked"_s}
                       : QStringList());
        QCOMPARE(reset.size(), 0);
    }

    void switchStartsFromTheHostsAnswer_data()
    {
        QTest::addColumn<bool>("host");
        QTest::addColumn<MethodReply>("reply");
        QTest::addColumn<bool>("on");
        QTest::newRow("on") << true << MethodReply::success(true) << true;
        QTest::newRow("off") << true << MethodReply::success(false) << false;
        QTest::newRow("no value") << true << MethodReply::success() << false;
        QTest::newRow("not a bool")
            << true << MethodReply::success(QStringLiteral("true")) << false;
        QTest::newRow("error") << true
                               << MethodReply::failure(QStringLiteral("FAILED"),
                                                       QStringLiteral("Input/output error"))
                               << false;
        QTest::newRow("no host for the channel") << false << MethodReply::notImplemented() << false;
    }
    void switchStartsFromTheHostsAnswer()
    {
        QFETCH(bool, host);
        QFETCH(MethodReply, reply);
        QFETCH(bool, on);
        SettingsFixture fixture;
        if (host)
            fixture.answerWith([reply](const QString&, const QVariant&) { return reply; }, true);
        fixture.show();
        QVERIFY(!fixture.launchSwitch()->isChecked());
        if (host)
            QTRY_COMPARE_WITH_TIMEOUT(fixture.hostCalls.size(), 1, 2000);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.launchSwitch()->isChecked(), on, 2000);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.hostAnswers, host ? 1 : 0, 2000);
        QVERIFY(nextTurn());
        QCOMPARE(fixture.launchSwitch()->isChecked(), on);
    }

    void switchMovesOnlyWhenTheHostDidIt_data()
    {
        QTest::addColumn<MethodReply>("reply");
        QTest::addColumn<bool>("moves");
        QTest::newRow("host succeeds") << MethodReply::success(true) << true;
        QTest::newRow("host succeeds without a value") << MethodReply::success() << true;
        QTest::newRow("host cannot change it")
            << MethodReply::failure(QStringLiteral("UNSUPPORTED"), QStringLiteral("no folder"))
            << false;
        QTest::newRow("host does not know the method") << MethodReply::notImplemented() << false;
    }
    void switchMovesOnlyWhenTheHostDidIt()
    {
        QFETCH(MethodReply, reply);
        QFETCH(bool, moves);
        SettingsFixture fixture;
        fixture.answerWith(
            [reply](const QString& method, const QVariant&) {
                return method == QStringLiteral("isEnabled") ? MethodReply::success(false) : reply;
            },
            true);
        fixture.show();
        QTRY_COMPARE_WITH_TIMEOUT(fixture.hostCalls.size(), 1, 2000);

        QTest::mouseClick(fixture.launchSwitch(), Qt::LeftButton);
        // Nothing moves before the host has answered.
        QVERIFY(!fixture.launchSwitch()->isChecked());
        QCOMPARE(fixture.hostCalls.last(), QStringLiteral("setEnabled 1"));
        QTRY_COMPARE_WITH_TIMEOUT(fixture.hostAnswers, 2, 2000);
        QCOMPARE(fixture.launchSwitch()->isChecked(), moves);

        QTest::mouseClick(fixture.launchSwitch(), Qt::LeftButton);
        QCOMPARE(fixture.hostCalls.last(),
                 moves ? QStringLiteral("setEnabled 0") : QStringLiteral("setEnabled 1"));
        QTRY_COMPARE_WITH_TIMEOUT(fixture.hostAnswers, 3, 2000);
        QVERIFY(!fixture.launchSwitch()->isChecked());
    }

    // Puts the real LaunchAtLogin behind the channel in place of answerWith(), so a click goes
    // from the switch to a file on disk and back.
    void switchRoundTripsThroughTheAutostartEntry()
    {
        QTemporaryDir config;
        // Only the parent folder exists; the "autostart" folder is left for the host to create
        // when it is turned on.
        const QString folder = config.filePath(QStringLiteral("autostart"));
        const QString entry = folder + QStringLiteral("/io.tessaril.app.desktop");
        SettingsFixture fixture;
        LaunchAtLogin host(folder, QStringLiteral("/usr/local/bin/tessaril"));
        host.registerOn(fixture.channels);

        fixture.show();
        QTest::mouseClick(fixture.launchSwitch(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(fixture.launchSwitch()->isChecked(), 2000);
        // The line breaks on both sides make this match a whole line, so a longer path or a key
        // that merely ends in "Exec" would not pass.
        QVERIFY(readFile(entry).contains("\nExec=/usr/local/bin/tessaril\n"));
        saveScreenshot(*fixture.screen, QStringLiteral("settings-launch-on"));

        // Opened again, the screen reads the entry back.
        fixture.show();
        // The new screen starts at off, so seeing it on means that the state came from the entry
        // and not from the screen before it.
        QTRY_VERIFY_WITH_TIMEOUT(fixture.launchSwitch()->isChecked(), 2000);
        QTest::mouseClick(fixture.launchSwitch(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.launchSwitch()->isChecked(), 2000);
        // Turning the switch off deletes the entry; it is not kept and marked as disabled.
        QVERIFY(!QFileInfo::exists(entry));
    }
};

// Supplies main() with an application object, which widgets need. The moc file is included after
// it because a class with Q_OBJECT that is declared in a .cpp file needs its generated code in the
// same file.
QTEST_MAIN(TestDesktopSettingsScreen)
#include "test_desktop_settings_screen.moc"
