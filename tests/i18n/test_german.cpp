// The program on a German desktop. Every text the screens show comes from the German translation
// or is the user's own data, nothing is left in English and nothing is cut off in the smallest
// window, at the plain scale and at twice it, where German's longer words are hardest to fit.
// Texts that count take their forms in both languages; Qt's own dialogs and buttons speak German
// too; so do the notifications, the tray and the command line; and the program takes its
// language from the desktop's.

#include "command_line.h"
#include "screens/desktop/device/device_name_heading.h"
#include "screens/desktop/device/file_list_item.h"
#include "screens/desktop/device_dialogs.h"
#include "screens/desktop/log/log_status_strip.h"
#include "screens/desktop/sidebar/device_list_model.h"
#include "screens/desktop/widgets/elided_label.h"
#include "screens/desktop/widgets/fitted_label.h"
#include "screens/desktop/widgets/remove_old_phones_button.h"
#include "screens/sidebar_rows.h"
#include "services/notification_service.h"
#include "services/save_problem.h"
#include "support/program.h"
#include "support/screen_fixture.h"
#include "translations.h"
#include "tray/tray_app.h"

#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextDocument>
#include <QTranslator>
#include <QXmlStreamReader>
#include <functional>
#include <vector>

using namespace tessaril;
using namespace tessaril::test;
using namespace Qt::StringLiterals;

namespace {

// Speaks `language` from now on ("de", or "en" alone), as the program would on such a desktop.
void speak(const QString& language)
{
    for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
        if (!translator->language().startsWith(u"en"_s)) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }
    if (language != u"en"_s)
        QCOMPARE(installTranslations(*qApp, {language}), language);
}

bool qtSpeaksGerman()
{
    return QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + u"/qtbase_de.qm"_s);
}

// A text as it reads: rich text without its marks.
QString plain(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// The German translation as patterns, one per text and plural form, in which the placeholders
// stand for anything.
QList<QRegularExpression> germanTexts()
{
    QFile file(QStringLiteral(TESSARIL_SOURCE_DIR "/translations/tessaril_de.ts"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the German translation");
    static const QRegularExpression placeholder(u"%[0-9n]"_s);
    QList<QRegularExpression> patterns;
    QXmlStreamReader xml(&file);
    bool numerus = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"message")
            numerus = xml.attributes().value(u"numerus"_s) == u"yes"_s;
        const bool form
            = xml.name() == u"numerusform" || (xml.name() == u"translation" && !numerus);
        if (!form)
            continue;
        const QString text = plain(xml.readElementText());
        if (text.isEmpty())
            continue;
        QStringList pieces;
        for (const QString& piece : text.split(placeholder))
            pieces << QRegularExpression::escape(piece);
        patterns << QRegularExpression(u'^' + pieces.join(u"(.+)"_s) + u'$',
                                       QRegularExpression::DotMatchesEverythingOption);
    }
    return patterns;
}

const QString janeId = QStringLiteral("4c1d9e2a-0000-4000-8000-000000000001");
const QString jane = QStringLiteral("Jane's iPhone");
const QString pixel = QStringLiteral("Pixel 8");
const QString oldTablet = QStringLiteral("Kitchen iPad");

// The smallest window on a German desktop, with phones that sent files.
struct GermanWindow : ScreenFixture
{
    DesktopShellLayout* layout = nullptr;
    std::vector<IncomingTransfers::Upload> uploads;

    GermanWindow()
    {
        window.resize(750, 500);
        network.interfaces = {{u"eth0"_s, {u"192.168.1.20"_s}}};
        addDevice(janeId, jane, ago(30));
        addDevice(u"pixel-8"_s, pixel, at(2025, 3, 2, 9, 41));
        addDevice(u"ipad"_s, oldTablet, at(2025, 1, 10, 8, 0));
        addRecord(janeId, u"holiday photo.jpg"_s, 3'400'000, ago(600));
        addRecord(janeId, u"notes.pdf"_s, 47'000, at(2025, 3, 13, 18, 5));
        addRecord(janeId, u"boarding pass.pdf"_s, 1200, at(2025, 3, 2, 8, 0));
    }

    void show()
    {
        layout = showLayout();
        QVERIFY(nextTurn());
    }

    void click(const QString& text)
    {
        QAbstractButton* target = button(layout, text);
        QVERIFY2(target, qPrintable(text));
        QTest::mouseClick(target, Qt::LeftButton);
        QVERIFY(nextTurn());
    }

    void clickNamed(const QWidget* root, const QString& name)
    {
        auto* target = visible<QAbstractButton>(root, name);
        QVERIFY2(target, qPrintable(name));
        QTest::mouseClick(target, Qt::LeftButton);
        QVERIFY(nextTurn());
    }

    // What the user named or the phones sent, which no translation touches.
    QStringList data() const
    {
        return {jane, pixel, oldTablet, u"holiday photo.jpg"_s, u"notes.pdf"_s,
                u"boarding pass.pdf"_s, u"Holiday photos.zip"_s, u"clip.mov"_s, u"memo.m4a"_s,
                u"eth0 192.168.1.20"_s, pairing.deviceName(), u"Tessaril"_s,
                // The phones' identifiers, cut as the phone's screen shows them.
                u"4c1d9e2a..."_s, u"pixel-8"_s};
    }
};

bool isData(const QString& text, const QStringList& data)
{
    static const QRegularExpression letter(u"\\p{L}"_s);
    static const QRegularExpression size(u"^[0-9.]+ (B|KB|MB|GB)$"_s);
    static const QRegularExpression path(u"^[~/]"_s);
    static const QRegularExpression link(u"^https://"_s);
    return !text.contains(letter) || size.match(text).hasMatch() || path.match(text).hasMatch()
        || link.match(text).hasMatch() || data.contains(text);
}

// Every text `root` shows a person or a screen reader: labels, buttons, menu items, placeholders,
// tips and accessible names, and the rows of the phones' and the files' lists.
QStringList shownTexts(const QWidget* root)
{
    QStringList texts;
    QList<const QWidget*> widgets {root};
    for (const QWidget* child : root->findChildren<QWidget*>())
        widgets << child;
    for (const QWidget* widget : widgets) {
        if (!widget->isVisible())
            continue;
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            texts << plain(label->text());
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            texts << button->text();
        if (const auto* field = qobject_cast<const QLineEdit*>(widget))
            texts << field->placeholderText();
        if (const auto* menu = qobject_cast<const QMenu*>(widget)) {
            for (const QAction* action : menu->actions())
                texts << action->text();
        }
        if (const auto* list = qobject_cast<const QAbstractItemView*>(widget)) {
            const QAbstractItemModel* model = list->model();
            for (int row = 0; model && row < model->rowCount(); ++row) {
                const QModelIndex index = model->index(row, 0);
                if (widget->objectName() == u"device_list")
                    texts << index.data(DeviceListModel::StatusTextRole).toString();
                if (widget->objectName() == u"file_list") {
                    texts << index.data(FileListItem::TimeTextRole).toString()
                          << index.data(Qt::AccessibleDescriptionRole).toString();
                }
            }
        }
        texts << widget->toolTip() << widget->accessibleName()
              << widget->accessibleDescription().split(u'\n');
    }
    QStringList result;
    for (const QString& text : std::as_const(texts)) {
        if (!text.trimmed().isEmpty())
            result << text.trimmed();
    }
    return result;
}

// The texts of `root` that are neither German nor data. A line assembled from parts set apart
// with " · " is read part by part.
QStringList notGerman(const QWidget* root, const QStringList& data)
{
    static const QList<QRegularExpression> german = germanTexts();
    const auto isGerman = [](const QString& text) {
        return std::any_of(german.cbegin(), german.cend(), [&](const QRegularExpression& pattern) {
            return pattern.match(text).hasMatch();
        });
    };
    QStringList found;
    for (const QString& text : shownTexts(root)) {
        if (isGerman(text) || isData(text, data))
            continue;
        const QStringList parts = text.split(u" · "_s);
        if (parts.size() > 1 && std::all_of(parts.cbegin(), parts.cend(), [&](const QString& part) {
                return isGerman(part) || isData(part, data);
            }))
            continue;
        found << text;
    }
    return found;
}

// The widgets under `root` whose text does not fit them, and the pages that scroll sideways.
QStringList cutOff(const QWidget* root)
{
    QStringList found;
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisible())
            continue;
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(widget)) {
            if (area->horizontalScrollBar()->isVisible())
                found << u"%1 scrolls sideways"_s.arg(widget->parentWidget()->objectName());
        }
        // These cut their text with "…", or fit it, by design.
        if (qobject_cast<const ElidedLabel*>(widget) || qobject_cast<const FittedLabel*>(widget)
            || qobject_cast<const DeviceNameHeading*>(widget))
            continue;
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            if (label->text().isEmpty())
                continue;
            const bool fits = label->wordWrap()
                ? label->heightForWidth(label->width()) <= label->height()
                : label->minimumSizeHint().width() <= label->width();
            if (!fits)
                found << plain(label->text());
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            QSize needed = button->minimumSizeHint();
            if (!needed.isValid())
                needed = button->sizeHint();
            if (needed.width() > button->width() || needed.height() > button->height())
                found << button->text();
        }
    }
    return found;
}

// Opens a state of the window and returns what to read: the window, a menu or a dialog.
using Open = std::function<QWidget*(GermanWindow&)>;

QMenu* fileMenu(GermanWindow& window)
{
    clickDevice(window.layout, jane);
    auto* list = visible<QListView>(window.layout, u"file_list"_s);
    if (!list)
        return nullptr;
    const QPoint at = list->visualRect(list->model()->index(0, 0)).center();
    QContextMenuEvent request(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &request);
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

int count(const IncomingTransfers& transfers)
{
    return static_cast<int>(transfers.transfers().size());
}

} // namespace

Q_DECLARE_METATYPE(Open)

class TestGerman : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { speak(u"de"_s); }

    void cleanup()
    {
        // Bounded: a menu or a dialog a case left open goes with it.
        for (int i = 0; i < 5 && QApplication::activePopupWidget(); ++i)
            QApplication::activePopupWidget()->close();
        for (int i = 0; i < 5 && QApplication::activeModalWidget(); ++i)
            QApplication::activeModalWidget()->close();
        speak(u"de"_s);
    }

    void everyScreenSpeaksGerman_data()
    {
        QTest::addColumn<Open>("open");
        QTest::addColumn<QString>("expected");
        const auto shown = [](GermanWindow& w) -> QWidget* {
            w.show();
            return w.layout;
        };
        QTest::newRow("pairing") << Open(shown) << u"Warten auf den Scan …"_s;
        QTest::newRow("pairing from a browser") << Open([](GermanWindow& w) -> QWidget* {
            w.show();
            w.click(u"Keine App? Aus dem Smartphone-Browser senden"_s);
            return w.layout;
        }) << u"Stattdessen die Tessaril-App verwenden"_s;
        QTest::newRow("a phone") << Open([](GermanWindow& w) -> QWidget* {
            w.show();
            clickDevice(w.layout, jane);
            return w.layout;
        }) << u"ÜBERTRAGUNGEN"_s;
        QTest::newRow("a phone's uploads") << Open([](GermanWindow& w) -> QWidget* {
            QSignalSpy changes(&w.incoming, &IncomingTransfers::changed);
            w.uploads.push_back(
                w.incoming.begin(janeId, u"Phone"_s, u"Holiday photos.zip"_s, 100'000'000, [] {}));
            w.uploads.back().setReceived(12'000'000);
            w.uploads.push_back(
                w.incoming.begin(janeId, u"Phone"_s, u"clip.mov"_s, std::nullopt, [] {}));
            w.uploads.pop_back();
            auto cancelled
                = w.incoming.begin(janeId, u"Phone"_s, u"memo.m4a"_s, std::nullopt, [] {});
            w.incoming.cancel(w.incoming.transfers().constFirst().id);
            for (int turn = 0; turn < 10 && (count(w.incoming) < 3 || changes.isEmpty()); ++turn)
                changes.wait(2000);
            w.show();
            clickDevice(w.layout, jane);
            return w.layout;
        }) << u"Die Verbindung wurde unterbrochen"_s;
        QTest::newRow("a phone without files") << Open([](GermanWindow& w) -> QWidget* {
            w.show();
            clickDevice(w.layout, pixel);
            return w.layout;
        }) << u"Noch keine Übertragungen"_s;
        QTest::newRow("settings") << Open([](GermanWindow& w) -> QWidget* {
            w.show();
            w.click(u"Einstellungen"_s);
            return w.layout;
        }) << u"Einstellungen speichern"_s;
        QTest::newRow("settings refusing what was typed") << Open([](GermanWindow& w) -> QWidget* {
            w.show();
            w.click(u"Einstellungen"_s);
            visible<QLineEdit>(w.layout, u"port_field"_s)->setText(u"70000"_s);
            visible<QLineEdit>(w.layout, u"max_size_field"_s)->setText(u"-5"_s);
            w.clickNamed(w.layout, u"save_button"_s);
            return w.layout;
        }) << u"Geben Sie einen Port von 1 bis 65535 ein"_s;
        QTest::newRow("log") << Open([](GermanWindow& w) -> QWidget* {
            w.show();
            w.click(u"Protokoll"_s);
            return w.layout;
        }) << u"Das Protokoll wird nur im Arbeitsspeicher gehalten."_s;
        QTest::newRow("server failed") << Open([](GermanWindow& w) -> QWidget* {
            w.serverRunning = false;
            w.boundPort.reset();
            w.serverError = u"Address already in use"_s;
            w.show();
            return w.layout;
        }) << u"Derzeit keine Verbindung möglich"_s;
        QTest::newRow("damaged settings kept") << Open([](GermanWindow& w) -> QWidget* {
            w.damagedSettingsKeptAs = u"~/.config/tessaril/tessaril.conf.damaged-2025"_s;
            w.show();
            return w.layout;
        }) << u"Schließen"_s;
        QTest::newRow("a phone's menu") << Open([](GermanWindow& w) -> QWidget* {
            w.show();
            return openDeviceMenu(w.layout, jane);
        }) << u"Umbenennen"_s;
        QTest::newRow("a file's menu") << Open([](GermanWindow& w) -> QWidget* {
            w.show();
            return fileMenu(w);
        }) << u"Im Ordner anzeigen"_s;
        QTest::newRow("renaming a phone") << Open([](GermanWindow& w) -> QWidget* {
            w.show();
            chooseFromMenu(openDeviceMenu(w.layout, jane), u"Umbenennen"_s);
            return modalDialog();
        }) << u"Gerät umbenennen"_s;
        QTest::newRow("removing a phone") << Open([](GermanWindow& w) -> QWidget* {
            w.show();
            clickDevice(w.layout, jane);
            w.clickNamed(w.layout, u"remove_button"_s);
            return modalDialog();
        }) << u"Gerät entfernen"_s;
        QTest::newRow("after removing a phone") << Open([](GermanWindow& w) -> QWidget* {
            w.show();
            clickDevice(w.layout, jane);
            w.clickNamed(w.layout, u"remove_button"_s);
            QTest::mouseClick(button(modalDialog(), u"Entfernen"_s), Qt::LeftButton);
            waitFor([] { return !QApplication::activeModalWidget(); }, 5000);
            return w.layout;
        }) << u"Wählen Sie in der Seitenleiste ein Gerät aus"_s;
        QTest::newRow("resetting the pairing") << Open([](GermanWindow& w) -> QWidget* {
            w.show();
            w.click(u"Einstellungen"_s);
            w.clickNamed(w.layout, u"reset_pairing_button"_s);
            return modalDialog();
        }) << u"Kopplung zurücksetzen"_s;
        QTest::newRow("removing unused phones") << Open([](GermanWindow& w) -> QWidget* {
            w.show();
            w.click(u"Einstellungen"_s);
            w.click(u"Inaktive Geräte entfernen"_s);
            return modalDialog();
        }) << u"1 Gerät entfernen"_s;
    }

    void everyScreenSpeaksGerman()
    {
        QFETCH(Open, open);
        QFETCH(QString, expected);
        GermanWindow window;
        QWidget* shown = open(window);
        QVERIFY(shown);
        QVERIFY2(shownTexts(shown).contains(expected),
                 qPrintable(shownTexts(shown).join(u" | "_s)));
        const QStringList english = notGerman(shown, window.data());
        QVERIFY2(english.isEmpty(), qPrintable(u"Not German: "_s + english.join(u" | "_s)));
        const QStringList cut = cutOff(shown);
        QVERIFY2(cut.isEmpty(), qPrintable(u"Cut off: "_s + cut.join(u" | "_s)));
    }

    // Counts of 0, 1, 2 and 5 in both languages, for every text that counts.
    void countsTakeTheirForms_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("sidebar");
        QTest::addColumn<QString>("tray");
        QTest::addColumn<QString>("unused");
        QTest::addColumn<QString>("removeButton");
        QTest::addColumn<QString>("removeQuestion");
        QTest::addColumn<QString>("transfers");
        QTest::addColumn<QString>("addresses");

        QTest::newRow("English, 0") << u"en"_s << 0 << u"Never connected"_s << u"Tessaril"_s
                                    << u"No phones have gone 30 days without connecting."_s
                                    << QString() << QString() << u"0 transfers"_s << u"IPs"_s;
        QTest::newRow("English, 1")
            << u"en"_s << 1 << u"Receiving 1 file…"_s << u"Tessaril — receiving 1 file (45%)"_s
            << u"1 phone has not connected for 30 days."_s << u"Remove 1 Phone"_s
            << u"1 phone has not connected for 30 days. It will need to pair again to send files."_s
            << u"1 transfers"_s << u"IP"_s;
        for (int count : {2, 5}) {
            QTest::addRow("English, %d", count)
                << u"en"_s << count << u"Receiving %1 files…"_s.arg(count)
                << u"Tessaril — receiving %1 files (45%)"_s.arg(count)
                << u"%1 phones have not connected for 30 days."_s.arg(count)
                << u"Remove %1 Phones"_s.arg(count)
                << u"%1 phones have not connected for 30 days. They will need to pair again to "
                   "send files."_s.arg(count)
                << u"%1 transfers"_s.arg(count) << u"IPs"_s;
        }
        QTest::newRow("German, 0")
            << u"de"_s << 0 << u"Nie verbunden"_s << u"Tessaril"_s
            << u"Alle Geräte waren in den letzten 30 Tagen verbunden."_s << QString() << QString()
            << u"0 Übertragungen"_s << u"IP-Adressen"_s;
        QTest::newRow("German, 1")
            << u"de"_s << 1 << u"Empfängt 1 Datei …"_s << u"Tessaril – empfängt 1 Datei (45 %)"_s
            << u"1 Gerät hat sich seit 30 Tagen nicht verbunden."_s << u"1 Gerät entfernen"_s
            << u"1 Gerät hat sich seit 30 Tagen nicht verbunden. Um wieder Dateien zu senden, muss "
               u"es "
               "erneut gekoppelt werden."_s
            << u"1 Übertragung"_s << u"IP-Adresse"_s;
        for (int count : {2, 5}) {
            QTest::addRow("German, %d", count)
                << u"de"_s << count << u"Empfängt %1 Dateien …"_s.arg(count)
                << u"Tessaril – empfängt %1 Dateien (45 %)"_s.arg(count)
                << u"%1 Geräte haben sich seit 30 Tagen nicht verbunden."_s.arg(count)
                << u"%1 Geräte entfernen"_s.arg(count)
                << u"%1 Geräte haben sich seit 30 Tagen nicht verbunden. Um wieder Dateien zu "
                   u"senden, "
                   "müssen sie erneut gekoppelt werden."_s.arg(count)
                << u"%1 Übertragungen"_s.arg(count) << u"IP-Adressen"_s;
        }
    }

    void countsTakeTheirForms()
    {
        QFETCH(QString, language);
        QFETCH(int, count);
        QFETCH(QString, sidebar);
        QFETCH(QString, tray);
        QFETCH(QString, unused);
        QFETCH(QString, removeButton);
        QFETCH(QString, removeQuestion);
        QFETCH(QString, transfers);
        QFETCH(QString, addresses);
        speak(language);

        const PairedDevice neverSeen {janeId, jane, 0, std::nullopt, std::nullopt};
        QCOMPARE(DeviceListModel::statusText(neverSeen, count, LocalDateTime()), sidebar);

        IncomingTransfer arriving;
        arriving.declaredLength = 1000;
        arriving.received = 450;
        QCOMPARE(TrayApp::toolTipText(QList<IncomingTransfer>(count, arriving)), tray);

        QCOMPARE(RemoveOldPhonesButton::countText(count), unused);

        ScreenFixture fixture;
        if (!removeQuestion.isEmpty()) {
            confirmOldPhonesRemoval(&fixture.window, count, [] {});
            QWidget* dialog = modalDialog();
            QVERIFY(dialog);
            QCOMPARE(textOf(dialog, u"remove_old_phones_dialog_message"_s), removeQuestion);
            QVERIFY2(button(dialog, removeButton), qPrintable(removeButton));
            dialog->close();
        }

        fixture.addDevice(janeId, jane);
        for (int i = 0; i < count; ++i)
            fixture.addRecord(janeId, u"f%1.jpg"_s.arg(i), 100, fixture.ago(i + 1));
        DesktopShellLayout* layout = fixture.showLayout();
        clickDevice(layout, jane);
        QVERIFY(textOf(layout, u"device_metadata"_s).endsWith(u" · "_s + transfers));

        LogStatusStrip strip(nullptr);
        QStringList listed;
        for (int i = 0; i < count; ++i)
            listed << u"eth%1 10.0.0.%1"_s.arg(i);
        strip.set(true, 7777, listed, u"studio"_s);
        auto* label = strip.findChild<QWidget*>(u"status_ips"_s)->findChild<QLabel*>(u"label"_s);
        QCOMPARE(label->text().trimmed(), addresses);
    }

    // Qt's own texts: the standard buttons, and the folder picker of Settings.
    void qtsOwnDialogsSpeakGerman()
    {
        if (!qtSpeaksGerman())
            QSKIP("Qt's German (qt6-translations-l10n) is not installed");
        QDialogButtonBox buttons(QDialogButtonBox::Cancel | QDialogButtonBox::Save);
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), u"Abbrechen"_s);

        GermanWindow window;
        window.show();
        window.click(u"Einstellungen"_s);
        window.clickNamed(window.layout, u"choose_folder_button"_s);
        auto* picker = window.layout->findChild<QFileDialog*>(u"download_folder_dialog"_s);
        QVERIFY(picker);
        QTRY_VERIFY_WITH_TIMEOUT(picker->isVisible(), 5000);
        QCOMPARE(picker->windowTitle(), u"Download-Ordner auswählen"_s);
        auto* pickerButtons = picker->findChild<QDialogButtonBox*>();
        QVERIFY(pickerButtons);
        QCOMPARE(pickerButtons->button(QDialogButtonBox::Cancel)->text(), u"Abbrechen"_s);
        picker->reject();
    }

    void notificationsAndTheTraySpeakGerman()
    {
        FakeNotifier notifier;
        FakeLauncher launcher;
        NotificationService notifications(notifier, launcher);
        notifications.init();
        notifications.showFileReceived(u"photo.jpg"_s, u"/home/jane/Downloads/photo.jpg"_s);
        notifications.showFileReceived(NotificationService::pairingText(pixel, true));
        QCOMPARE(notifier.shown.size(), 2);
        QCOMPARE(notifier.shown.at(0).title, u"Tessaril"_s);
        QCOMPARE(notifier.shown.at(0).body, u"Empfangen: photo.jpg"_s);
        QStringList actions;
        for (const NotificationAction& action : notifier.shown.at(0).actions)
            actions << action.label;
        QCOMPARE(actions, QStringList({u"Öffnen"_s, u"Im Ordner anzeigen"_s}));
        QCOMPARE(notifier.shown.at(1).body, u"Empfangen: Erneut gekoppelt mit Pixel 8"_s);

        const SaveProblem gone {SaveProblem::Kind::folderMissing, u"~/Inbox"_s};
        QCOMPARE(gone.reason(), u"Der Ordner ~/Inbox existiert nicht"_s);
        QCOMPARE(gone.notice(),
                 u"Tessaril konnte keine Dateien speichern: Der Ordner ~/Inbox "
                 "existiert nicht. Wählen Sie in den Einstellungen einen anderen "
                 "Ordner."_s);

        TrayApp tray([] {}, [] {});
        tray.init();
        QStringList items;
        for (const QAction* action : tray.menu()->actions()) {
            if (!action->isSeparator())
                items << action->text();
        }
        QCOMPARE(items, QStringList({u"Tessaril anzeigen"_s, u"Beenden"_s}));
    }

    void theCommandLineSpeaksGerman()
    {
        const QProcessEnvironment display = [] {
            QProcessEnvironment env;
            env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
            return env;
        }();
        const CommandLine help = readCommandLine({u"tessaril"_s, u"--help"_s}, display);
        QVERIFY2(help.output.contains(u"Empfängt Dateien von Ihren gekoppelten Smartphones über "
                                      "das lokale Netzwerk."_s),
                 qPrintable(help.output));
        QVERIFY(help.output.contains(u"Diese Hilfe anzeigen und beenden."_s));
        const CommandLine extra = readCommandLine({u"tessaril"_s, u"photos"_s}, display);
        QCOMPARE(extra.exitCode, 2);
        QVERIFY2(extra.errors.startsWith(u"Unerwartetes Argument „photos“.\n\n"_s),
                 qPrintable(extra.errors));
        const CommandLine headless = readCommandLine({u"tessaril"_s}, {});
        QCOMPARE(headless.errors,
                 u"tessaril: keine grafische Sitzung: weder DISPLAY noch "
                 "WAYLAND_DISPLAY ist gesetzt\n"_s);
        if (qtSpeaksGerman()) {
            QVERIFY(help.output.startsWith(u"Aufruf: "_s));
            const CommandLine unknown = readCommandLine({u"tessaril"_s, u"--bogus"_s}, display);
            QVERIFY2(unknown.errors.startsWith(u"Unbekannte Option 'bogus'."_s),
                     qPrintable(unknown.errors));
        }
    }

    // The real program, started from a desktop of each kind, answers --help in its language.
    void theProgramFollowsTheDesktop_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("description");
        const QString english = u"Receives files from your paired phones over the local network."_s;
        const QString german
            = u"Empfängt Dateien von Ihren gekoppelten Smartphones über das lokale Netzwerk."_s;
        QTest::newRow("LANGUAGE=de") << QStringList {u"LANGUAGE=de"_s} << german;
        QTest::newRow("LANG=de_AT.UTF-8") << QStringList {u"LANG=de_AT.UTF-8"_s} << german;
        QTest::newRow("LC_MESSAGES=de_CH.UTF-8, LANG=C.UTF-8")
            << QStringList {u"LC_MESSAGES=de_CH.UTF-8"_s, u"LANG=C.UTF-8"_s} << german;
        QTest::newRow("LANGUAGE=fr:de, no French") << QStringList {u"LANGUAGE=fr:de"_s} << german;
        QTest::newRow("LANGUAGE=en:de, English first")
            << QStringList {u"LANGUAGE=en:de"_s} << english;
        QTest::newRow("LANG=C.UTF-8") << QStringList {u"LANG=C.UTF-8"_s} << english;
        QTest::newRow("LANG=fr_FR.UTF-8, no French")
            << QStringList {u"LANG=fr_FR.UTF-8"_s} << english;
    }

    void theProgramFollowsTheDesktop()
    {
        QFETCH(QStringList, environment);
        QFETCH(QString, description);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
            env.remove(QString::fromLatin1(name));
        for (const QString& setting : environment)
            env.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(TESSARIL_BINARY), {u"--help"_s});
        QVERIFY(program.waitForFinished(30'000));
        QCOMPARE(program.exitCode(), 0);
        const QString output = QString::fromLocal8Bit(program.readAllStandardOutput());
        QVERIFY2(output.contains(description), qPrintable(output));
    }

    // Its window started in German, the program still keeps its log in English, and a second
    // start is told in German that the first one answered.
    void theRunningProgramSpeaksGermanAndLogsInEnglish()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no D-Bus session bus; run under dbus-run-session (scripts/test does)");
        const QByteArray language = qgetenv("LANGUAGE");
        qputenv("LANGUAGE", "de");
        Program program;
        qputenv("LANGUAGE", language);
        QVERIFY(program.start());
        QVERIFY2(program.waitForLog("HTTPS server listening"), program.log().constData());
        const Program::Run second = program.runAgain();
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(QString::fromUtf8(second.output),
                 u"Tessaril läuft bereits; sein Fenster wurde in den Vordergrund geholt.\n"_s);
        QVERIFY2(program.waitForLog("Shown for another start of Tessaril"),
                 program.log().constData());
        QCOMPARE(program.stop(), 0);
    }
};

// At the plain scale and at twice it, as the desktop may draw.
int main(int argc, char* argv[])
{
    int failures = 0;
    for (const char* scale : {"1", "2"}) {
        qputenv("QT_SCALE_FACTOR", scale);
        QApplication application(argc, argv);
        TestGerman test;
        failures += QTest::qExec(&test, argc, argv);
    }
    return failures;
}

#include "test_german.moc"
