// Renders every state of the desktop screens worth looking at to PNG files, in the light scheme
// into light/ and in the dark one into dark/, on Qt's offscreen platform, with a fixed clock and
// sample phones and transfers. No server is started: the screens are told that it listens on
// port 7777, or that it failed to start.

#include "screens/desktop/desktop_shell_layout.h"
#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/sidebar/device_list.h"
#include "screens/desktop/widgets/toast.h"
#include "services/notification_service.h"
#include "services/pairing_service.h"
#include "services/server_service.h"
#include "support/coro.h"
#include "support/fakes.h"
#include "support/temp_folder.h"
#include "support/wait.h"
#include "translations.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <cstdio>
#include <exception>
#include <utility>

using namespace tessaril;
using namespace tessaril::test;
using namespace Qt::StringLiterals;

namespace {

// Used twice in Sample, as the device_id setting and as the end of the access token's name in the
// secure store. Both must be the same id for the token to belong to this desktop.
const QString desktopId = QStringLiteral("9b2e4f10-7c3a-4d5e-8f60-1a2b3c4d5e6f");
// The moment all sample times are measured against, so captures made on different days show the
// same times.
const LocalDateTime now(QDateTime(QDate(2025, 3, 14), QTime(14, 32, 10)));

// Counts back from the fixed moment, not from the real time: before(40) is 14:31:30. A negative
// argument gives a later time, so before(-12) is 14:32:22.
LocalDateTime before(qint64 seconds)
{
    return LocalDateTime::fromMicrosecondsSinceEpoch(now.toMicrosecondsSinceEpoch()
                                                     - seconds * 1'000'000);
}

// A time in 2025, the year of the fixed moment, at zero seconds: on(3, 13, 18, 5) is 18:05:00 the
// day before.
LocalDateTime on(int month, int day, int hour, int minute)
{
    return LocalDateTime(QDateTime(QDate(2025, month, day), QTime(hour, minute)));
}

// The services the screens borrow, filled with sample phones and transfers.
struct Sample
{
    TempDataFolder folder;
    FakeSecureStore secure;
    FileSecureStore fallback {folder};
    FakeNetworkInterfaces network;
    FakeClock clock {now};
    FakeLauncher launcher;
    FakeHostInfo host;
    MethodChannels channels;
    std::unique_ptr<SettingsPreferencesStore> preferences;
    std::unique_ptr<PairingService> pairing;
    std::unique_ptr<TransferHistoryService> history;
    IncomingTransfers incoming {clock};
    BrowserInvitations invitations {clock};
    ReceivingPause receivingPause {clock};
    // Where a damaged settings file was kept, for the notice saying so.
    std::optional<QString> damagedSettingsKeptAs;

    // With `keyringLocked` the keyring is still locked at start, and the token unread.
    explicit Sample(bool withPhones, bool keyringLocked = false)
    {
        secure.locked = keyringLocked;
        const QString ini = folder.file(QStringLiteral("settings.ini"));
        {
            QSettings settings(ini, QSettings::IniFormat);
            settings.setValue(QStringLiteral("device_id"), desktopId);
            settings.setValue(QStringLiteral("device_name"), QStringLiteral("studio-pc"));
        }
        secure.secrets.insert(QStringLiteral("access-token-") + desktopId,
                              QStringLiteral("5d0c7a3e-2b1f-4e8d-9c6a-0f1e2d3c4b5a"));
        network.interfaces = {{QStringLiteral("eth0"), {QStringLiteral("192.168.1.20")}}};
        host.version = QStringLiteral("0.1.0");
        preferences = std::make_unique<SettingsPreferencesStore>(ini);
        pairing = std::make_unique<PairingService>(*preferences, secure, fallback, network);
        await(pairing->init());
        history = std::make_unique<TransferHistoryService>(folder);
        history->init();
        if (withPhones)
            _addPhones();
    }

    LayoutInputs inputs(bool serverFailed = false)
    {
        return LayoutInputs {
            .settings = &pairing->settings(),
            .registry = &pairing->registry(),
            .tokens = &pairing->tokens(),
            .payload = &pairing->payload(),
            .browserInvitations = &invitations,
            .historyService = history.get(),
            .clock = &clock,
            .launcher = &launcher,
            .hostInfo = &host,
            .network = &network,
            .channels = &channels,
            .log = &LogService::instance(),
            .incomingTransfers = &incoming,
            .receivingPause = &receivingPause,
            .serverRunning = !serverFailed,
            .boundPort = serverFailed ? std::nullopt : std::optional(7777),
            .serverError
            = serverFailed ? std::optional(QStringLiteral("Address already in use")) : std::nullopt,
            .damagedSettingsKeptAs = damagedSettingsKeptAs,
            .dismissDamagedSettingsNotice = [] {},
            .makeNewToken = [] {},
            .unlockKeyring = [] {},
            .resetPairing = [this] { return pairing->resetPairing(); },
            .restartServer = [] {},
        };
    }

    // The name is read as UTF-8 because some samples hold emoji, while ids are plain Latin-1. A
    // nullopt leaves the phone without a last-seen time, as for Kitchen iPad.
    void addPhone(const char* id, const char* name, std::optional<LocalDateTime> lastSeen)
    {
        pairing->mergePairedDevice({QString::fromLatin1(id), QString::fromUtf8(name), 0,
                                    QStringLiteral("192.168.1.31"), std::move(lastSeen)});
    }

    // Where a received file named `filename` is kept: a file that is really there, so that the
    // list does not show it missing.
    QString savedFile(const QString& filename) const
    {
        // The file on disk holds just the word "sample"; the size shown in a capture comes from
        // the history record instead. Two records with the same filename share one file.
        const QString downloads = folder.file(QStringLiteral("Downloads"));
        QDir().mkpath(downloads);
        QString path = downloads + QLatin1Char('/') + filename;
        writeFile(path, "sample");
        return path;
    }

    // `count` transfers from the phone `id` that add up to `totalBytes`, the newest today.
    void addTransfers(const char* id, const char* name, int count, qint64 totalBytes)
    {
        // Runs from the oldest transfer to the newest, 47 minutes apart. With a count of 40 the
        // first one added is 39 * 47 = 1833 minutes old, which is 07:59:10 the day before, and the
        // last is at the fixed moment. A count of 0 skips the loop, and with it the division by
        // count.
        for (int i = count - 1; i >= 0; --i) {
            const LocalDateTime at = before(qint64(i) * 60 * 47);
            // The number is padded to four digits: i = 7 gives VID_20250007.mp4.
            const QString filename
                = QStringLiteral("VID_2025%1.mp4").arg(i, 4, 10, QLatin1Char('0'));
            // Integer division drops a remainder, and the newest transfer takes it so that the
            // sizes add up exactly. For 124,768,799,948 bytes in 40 files each gets 3,119,219,998
            // and the newest 28 more.
            const qint64 size = totalBytes / count + (i == 0 ? totalBytes % count : 0);
            // The record's id is its time in microseconds with i appended, which keeps the ids of
            // one call apart.
            history->addRecord({QString::number(at.toMicrosecondsSinceEpoch()) + QString::number(i),
                                filename, size, QString::fromLatin1(id), QString::fromUtf8(name),
                                at, savedFile(filename)});
        }
    }

private:
    // Four phones that differ in what their screens show: one with many files, one with a single
    // file, and two without any, of which one also has no last-seen time.
    void _addPhones()
    {
        const auto phone
            = [this](const char* id, const char* name, std::optional<LocalDateTime> lastSeen) {
                  addPhone(id, name, std::move(lastSeen));
              };
        phone("4c1d9e2a-5b6f-4a70-8e91-b2c3d4e5f607", "Jane's iPhone", before(40));
        phone("pixel-8-pro-a41f", "Pixel 8 Pro", on(3, 13, 18, 5));
        phone("ipad-kitchen", "Kitchen iPad", std::nullopt);
        phone("7e8f9a0b-1c2d-4e3f-8a4b-5c6d7e8f9a0b", "Tom's Galaxy Tab S9 Ultra", on(3, 2, 9, 41));

        // Has to equal the id of the first phone above, since it is what ties these records to
        // that phone.
        const QString jane = QStringLiteral("4c1d9e2a-5b6f-4a70-8e91-b2c3d4e5f607");
        // Listed newest first, from 95 seconds ago back to 9 March. A new entry belongs at its
        // place in time, because the loop below relies on this order.
        const QList<std::tuple<const char*, qint64, LocalDateTime>> files = {
            {"IMG_4821.HEIC", 3'481'205, before(95)},
            {"Beach day with the kids.mov", 148'302'117, before(60LL * 42)},
            {"Boarding pass LH 1234.pdf", 231'044, before(60LL * 60 * 3)},
            {"Meeting notes.docx", 48'210, on(3, 14, 8, 12)},
            {"Project backup 2025-03.zip", 1'288'490'188, on(3, 13, 22, 47)},
            {"Voice memo 12.m4a", 2'210'876, on(3, 13, 9, 30)},
            {"keys.gpg", 3'412, on(3, 10, 16, 2)},
            {"Screenshot 2025-03-09 at 11.20.04.png", 912'334, on(3, 9, 11, 20)},
        };
        // The history keeps the newest first, so the oldest goes in first.
        for (auto it = files.crbegin(); it != files.crend(); ++it) {
            const auto& [name, size, at] = *it;
            // The times in the list all differ, so the microseconds alone are enough for an id
            // here.
            history->addRecord(
                {QString::number(at.toMicrosecondsSinceEpoch()), QString::fromUtf8(name), size,
                 jane, QStringLiteral("Jane's iPhone"), at, savedFile(QString::fromUtf8(name))});
        }
        // Received at the very time its phone was last seen, so the two values agree on screen.
        // The id "1" cannot clash with the long microsecond ids above.
        history->addRecord({QStringLiteral("1"), QStringLiteral("Receipt.jpg"), 120'331,
                            QStringLiteral("pixel-8-pro-a41f"), QStringLiteral("Pixel 8 Pro"),
                            on(3, 13, 18, 5), savedFile(QStringLiteral("Receipt.jpg"))});
    }
};

// The window a person would see: the main layout filling it.
struct Window
{
    // Mutable so that the const helpers below can grab the frame and send keys to it. It stands
    // before layout because its address is passed to the layout's constructor.
    mutable QWidget frame;
    // Owned by frame, its Qt parent, so it is not deleted here.
    DesktopShellLayout* layout;

    Window(Sample& sample, QSize size = QSize(900, 600), bool serverFailed = false)
        : layout(new DesktopShellLayout(sample.inputs(serverFailed), &frame))
    {
        frame.setAutoFillBackground(true);
        frame.resize(size);
        layout->setGeometry(frame.rect());
        frame.show();
        if (!QTest::qWaitForWindowExposed(&frame))
            qWarning("the window was not exposed");
        settle();
    }

    // Lets what showing, clicking or resizing queued run: layouts, then what they queue.
    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            tessaril::test::nextTurn();
    }

    // Skips hidden widgets, because screens that are not showing may hold a widget of the same
    // name. The search has to succeed: with no visible match qFatal ends the program, so callers
    // use the result without a null check.
    template<typename T = QWidget>
    T* find(const QString& name) const
    {
        for (T* widget : frame.findChildren<T*>(name)) {
            if (widget->isVisible())
                return widget;
        }
        qFatal("no visible %s", qPrintable(name));
    }

    DeviceList* deviceList() const { return find<DeviceList>(QStringLiteral("device_list")); }

    // The sidebar's row of the phone called `name`, scrolled into view.
    QModelIndex deviceRow(const QString& name) const
    {
        DeviceList* list = deviceList();
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QModelIndex index = list->model()->index(row, 0);
            if (index.data().toString() == name) {
                list->scrollTo(index);
                return index;
            }
        }
        qFatal("no device entry %s", qPrintable(name));
    }

    void hoverDevice(const QString& name) const
    {
        const QModelIndex row = deviceRow(name);
        hover(deviceList()->viewport(), deviceList()->visualRect(row).topLeft() + QPoint(70, 28));
    }

    // Clicks the button that shows `text` of `context`, in the language the screens speak.
    void clickText(const char* context, const char* source) const
    {
        const QString text = QCoreApplication::translate(context, source);
        for (QAbstractButton* button : frame.findChildren<QAbstractButton*>()) {
            if (button->isVisible() && button->text() == text) {
                QTest::mouseClick(button, Qt::LeftButton);
                settle();
                return;
            }
        }
        qFatal("no button %s", qPrintable(text));
    }

    void selectDevice(const QString& name) const
    {
        const QModelIndex row = deviceRow(name);
        settle();
        QTest::mouseClick(deviceList()->viewport(), Qt::LeftButton, {},
                          deviceList()->visualRect(row).topLeft() + QPoint(70, 28));
        settle();
    }

    // Opens the Rename / Delete menu of a sidebar entry.
    // Opens the menu of the received file in `row` of the device screen's list, as the right
    // mouse button does.
    void openFileMenu(int row) const
    {
        // Rows count from 0. visualRect() answers in the viewport's coordinates, so both the hover
        // and the event go to the viewport and not to the list itself.
        auto* list = find<QListView>(QStringLiteral("file_list"));
        const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
        hover(list->viewport(), at);
        // Built by hand with both the local and the global position, then delivered at once by
        // sendEvent(). The caller finds the open menu through QApplication::activePopupWidget().
        QContextMenuEvent request(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &request);
        settle();
    }

    void openMenu(const QString& name) const
    {
        hoverDevice(name);
        const QPoint button = deviceList()->menuButtonRect(deviceRow(name)).center();
        hover(deviceList()->viewport(), button);
        QTest::mouseClick(deviceList()->viewport(), Qt::LeftButton, {}, button);
        settle();
    }

    // Presses `key` `times` times where the keyboard is, as a person moving through the window.
    void press(Qt::Key key, int times = 1, Qt::KeyboardModifiers modifiers = {}) const
    {
        for (int i = 0; i < times; ++i) {
            // An open menu takes the keys, as the platform hands them to it.
            QWidget* target = QApplication::activePopupWidget();
            if (!target)
                target = QApplication::focusWidget();
            QTest::keyClick(target ? target : &frame, key, modifiers);
        }
        settle();
    }

    void hover(QWidget* widget, QPoint at = QPoint()) const
    {
        const QPoint point = at.isNull() ? widget->rect().center() : at;
        QTest::mouseMove(widget, point);
        // The offscreen platform places the pointer by its own pixels, which at a scale factor
        // are not the window's: the widget hears of the move itself as well, where it is meant.
        QMouseEvent move(QEvent::MouseMove, point, widget->mapToGlobal(point), Qt::NoButton,
                         QGuiApplication::mouseButtons(), QGuiApplication::keyboardModifiers());
        QApplication::sendEvent(widget, &move);
        settle();
    }

    // Draws the frame and the widgets inside it, but not separate top-level windows; those need
    // withOverlay().
    QImage image() const { return frame.grab().toImage(); }

    // The window with `overlay`, a separate top-level window such as a dialog or a pop-up,
    // painted where it stands; dialogs dim the window behind them as a modal sheet would.
    QImage withOverlay(QWidget* overlay, bool dim) const
    {
        QImage result = image();
        QPainter painter(&result);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPoint at = overlay->mapToGlobal(QPoint()) - frame.mapToGlobal(QPoint());
        const QRect box(at, overlay->size());
        if (dim)
            painter.fillRect(result.rect(), QColor(16, 24, 40, 70));
        for (int spread = 1; spread <= 10; ++spread) {
            QPainterPath shadow;
            shadow.addRoundedRect(QRectF(box).adjusted(-spread, -spread + 3, spread, spread + 3),
                                  6 + spread, 6 + spread);
            painter.fillPath(shadow, QColor(16, 24, 40, dim ? 7 : 4));
        }
        painter.drawImage(at, overlay->grab().toImage());
        // The frame a window manager would draw, which shadows alone do not give on a dark window.
        painter.setPen(theme::scheme() == theme::Scheme::dark ? theme::strongBorder()
                                                              : QColor(16, 24, 40, 40));
        painter.drawRect(QRectF(box).adjusted(-0.5, -0.5, 0.5, 0.5));
        return result;
    }
};

class Renderer
{
public:
    explicit Renderer(QString folder)
        : _folder(std::move(folder))
    {
    }

    // A file that cannot be written ends the whole program through qFatal, so a run that reaches
    // its end has written every picture.
    void save(const QString& name, const QImage& image)
    {
        const QString path = QDir(_folder).filePath(name + QStringLiteral(".png"));
        if (!image.save(path))
            qFatal("cannot write %s", qPrintable(path));
        std::printf("  %s\n", qPrintable(path));
    }

    void renderAll()
    {
        {
            Sample sample(true);
            Window window(sample);
            window.hoverDevice(QStringLiteral("Pixel 8 Pro"));
            save(QStringLiteral("01-pair-screen"), window.image());

            window.selectDevice(QStringLiteral("Jane's iPhone"));
            window.hover(window.find(QStringLiteral("file_list")), QPoint(200, 100));
            save(QStringLiteral("02-device-with-transfers"), window.image());

            QTest::mouseClick(window.find<QAbstractButton>(QStringLiteral("copy_id_button")),
                              Qt::LeftButton);
            Window::settle();
            save(QStringLiteral("03-device-id-copied"), window.image());
            if (!QTest::qWaitFor(
                    [&] { return !window.frame.findChild<QWidget*>(QStringLiteral("toast")); },
                    5000))
                qWarning("the toast did not go");

            window.clickText("tessaril::DeviceDetailView", "All Files");
            window.openMenu(QStringLiteral("Kitchen iPad"));
            Window::settle();
            save(QStringLiteral("04-device-menu"),
                 window.withOverlay(QApplication::activePopupWidget(), false));
            QApplication::activePopupWidget()->close();
            Window::settle();

            window.selectDevice(QStringLiteral("Kitchen iPad"));
            save(QStringLiteral("05-device-without-transfers"), window.image());

            window.selectDevice(QStringLiteral("Tom's Galaxy Tab S9 Ultra"));
            window.openMenu(QStringLiteral("Tom's Galaxy Tab S9 Ultra"));
            window.press(Qt::Key_Down);
            window.press(Qt::Key_Return);
            Window::settle();
            save(QStringLiteral("06-rename-dialog"),
                 window.withOverlay(QApplication::activeModalWidget(), true));
            QApplication::activeModalWidget()->close();
            Window::settle();

            QTest::mouseClick(window.find<QAbstractButton>(QStringLiteral("remove_button")),
                              Qt::LeftButton);
            Window::settle();
            save(QStringLiteral("07-remove-dialog"),
                 window.withOverlay(QApplication::activeModalWidget(), true));
            QApplication::activeModalWidget()->close();
            Window::settle();

            window.clickText("tessaril::DesktopSidebar", "Devices");
            window.selectDevice(QStringLiteral("Pixel 8 Pro"));
            window.clickText("tessaril::DesktopSidebar", "Log");
            window.clickText("tessaril::DesktopSidebar", "Devices");
            window.hover(window.find(QStringLiteral("sidebar")), QPoint(130, 580));
            save(QStringLiteral("08-devices-first-phone"), window.image());
        }
        {
            Sample sample(true);
            Window window(sample);
            window.selectDevice(QStringLiteral("Kitchen iPad"));
            QTest::mouseClick(window.find<QAbstractButton>(QStringLiteral("remove_button")),
                              Qt::LeftButton);
            Window::settle();
            window.clickText("DeviceDialogs", "Remove");
            save(QStringLiteral("09-select-a-device"), window.image());
        }
        {
            Sample sample(false);
            Window window(sample);
            save(QStringLiteral("10-first-start"), window.image());
        }
        {
            Sample sample(true);
            Window window(sample, QSize(900, 600), true);
            save(QStringLiteral("11-server-failed"), window.image());
            window.selectDevice(QStringLiteral("Jane's iPhone"));
            save(QStringLiteral("12-server-failed-device"), window.image());
            window.clickText("tessaril::DesktopShellLayout", "Open Settings");
            save(QStringLiteral("13-settings"), window.image());
            window.clickText("tessaril::DesktopSidebar", "Log");
            save(QStringLiteral("16-log"), window.image());
        }
        {
            Sample sample(true);
            Window window(sample, QSize(750, 500));
            save(QStringLiteral("14-pair-screen-smallest-window"), window.image());
            window.selectDevice(QStringLiteral("Jane's iPhone"));
            save(QStringLiteral("15-device-smallest-window"), window.image());
            window.clickText("tessaril::DesktopSidebar", "Settings");
            save(QStringLiteral("17-settings-smallest-window"), window.image());
            window.clickText("tessaril::DesktopSidebar", "Log");
            save(QStringLiteral("18-log-smallest-window"), window.image());
        }
        {
            Sample sample(true);
            Window window(sample, QSize(750, 500), true);
            save(QStringLiteral("19-server-failed-smallest-window"), window.image());
        }
        {
            Sample sample(true, true);
            Window window(sample, QSize(900, 600), true);
            save(QStringLiteral("26-keyring-locked"), window.image());
        }
        for (const QSize size : {QSize(900, 600), QSize(750, 500)}) {
            // The way in for a phone without the app, on a computer with two addresses; the
            // link copied.
            Sample sample(true);
            sample.network.interfaces.append(
                {QStringLiteral("wlan0"), {QStringLiteral("10.0.0.5")}});
            Window window(sample, size);
            window.clickText("tessaril::PairNewDeviceView",
                             "No app? Send from the phone's browser");
            window.hover(window.find(QStringLiteral("header")));
            const bool smallest = size.width() == 750;
            save(smallest ? QStringLiteral("42-browser-card-smallest-window")
                          : QStringLiteral("41-browser-card"),
                 window.image());
            if (!smallest) {
                window.clickText("tessaril::BrowserCard", "Copy");
                save(QStringLiteral("43-browser-link-copied"), window.image());
            }
        }
        {
            // A phone's browser paired beside the phones, and its screen.
            Sample sample(true);
            sample.pairing->mergePairedDevice(
                {QStringLiteral("b7d1e0c2-browser"), QStringLiteral("iPhone · Safari"), 0,
                 QStringLiteral("192.168.1.44"), before(20), QString(64, QLatin1Char('e'))});
            Window window(sample);
            window.hoverDevice(QStringLiteral("iPhone · Safari"));
            save(QStringLiteral("44-sidebar-with-a-browser"), window.image());
            window.selectDevice(QStringLiteral("iPhone · Safari"));
            save(QStringLiteral("45-browser-device"), window.image());
        }
        for (const QSize size : {QSize(900, 600), QSize(750, 500)}) {
            // Values the server could not use, after Save: each such field says why, in red.
            Sample sample(true);
            Window window(sample, size);
            window.clickText("tessaril::DesktopSidebar", "Settings");
            window.find<QLineEdit>(QStringLiteral("download_path_field"))
                ->setText(QStringLiteral("/home/jane/Incoming"));
            window.find<QLineEdit>(QStringLiteral("port_field"))->setText(QStringLiteral("70000"));
            window.find<QLineEdit>(QStringLiteral("max_size_field"))->setText(QStringLiteral("-5"));
            window.clickText("tessaril::DesktopSettingsScreen", "Save Settings");
            save(size.width() == 900 ? QStringLiteral("28-settings-errors")
                                     : QStringLiteral("29-settings-errors-smallest-window"),
                 window.image());
        }
        for (const QSize size : {QSize(900, 600), QSize(750, 500)}) {
            // Opened with a port the firewall profiles leave closed, so the note below it says
            // how to open it; the folder, in the home folder, shown from "~".
            Sample sample(true);
            sample.pairing->setPort(8123);
            sample.pairing->setDownloadPath(QDir::homePath() + QStringLiteral("/Incoming"));
            Window window(sample, size);
            window.clickText("tessaril::DesktopSidebar", "Settings");
            save(size.width() == 900 ? QStringLiteral("39-settings-port-note")
                                     : QStringLiteral("40-settings-port-note-smallest-window"),
                 window.image());
        }
        {
            Sample sample(false);
            sample.damagedSettingsKeptAs = QStringLiteral(
                "/home/jane/.config/tessaril/tessaril.conf.damaged-20250314T082653Z");
            Window window(sample, QSize(750, 500));
            save(QStringLiteral("27-settings-reset-smallest-window"), window.image());
        }
        {
            // Names a person would not expect, more data than fits the cards at first, and a long
            // download folder.
            Sample sample(true);
            sample.addPhone("0f3e9d2c-long-name", "MariaKonstantinopoulouGalaxyS24UltraWorkPhone",
                            before(30));
            sample.addPhone("1a2b3c4d-emoji", "Lia's 📱 Pixel 🌈✨", before(600));
            sample.pairing->setDownloadPath(
                QStringLiteral("/mnt/storage/shared/incoming/from-phones/2025"));
            sample.addTransfers("0f3e9d2c-long-name",
                                "MariaKonstantinopoulouGalaxyS24UltraWorkPhone", 40,
                                qint64(1162) * 1024 * 1024 * 1024 / 10);
            Window window(sample, QSize(750, 500));
            window.selectDevice(QStringLiteral("MariaKonstantinopoulouGalaxyS24UltraWorkPhone"));
            save(QStringLiteral("20-long-name-large-values-smallest-window"), window.image());
            window.selectDevice(QStringLiteral("Lia's 📱 Pixel 🌈✨"));
            save(QStringLiteral("21-emoji-name-smallest-window"), window.image());
        }
        {
            // A received file's menu, and a file that is no longer where it was saved.
            Sample sample(true);
            Window window(sample, QSize(900, 600));
            window.selectDevice(QStringLiteral("Jane's iPhone"));
            window.openFileMenu(1);
            save(QStringLiteral("30-file-menu"),
                 window.withOverlay(QApplication::activePopupWidget(), false));
            QApplication::activePopupWidget()->close();
            Window::settle();

            // The file goes while the list is shown; the phone's screen, opened again, shows it.
            QFile::remove(
                sample.folder.file(QStringLiteral("Downloads/Boarding pass LH 1234.pdf")));
            window.selectDevice(QStringLiteral("Pixel 8 Pro"));
            window.selectDevice(QStringLiteral("Jane's iPhone"));
            window.hover(window.find(QStringLiteral("header")));
            save(QStringLiteral("31-missing-file"), window.image());
            window.openFileMenu(2);
            save(QStringLiteral("32-missing-file-menu"),
                 window.withOverlay(QApplication::activePopupWidget(), false));
            QApplication::activePopupWidget()->close();
            Window::settle();

            window.find(QStringLiteral("file_list"))->setFocus(Qt::TabFocusReason);
            window.press(Qt::Key_Up);
            window.press(Qt::Key_Menu);
            save(QStringLiteral("33-keyboard-file-menu"),
                 window.withOverlay(QApplication::activePopupWidget(), false));
            QApplication::activePopupWidget()->close();
        }
        {
            // Files arriving from Jane's phone: one of known length, one of unknown length (a
            // moving bar), and one that failed before them; twelve seconds after they began.
            // Then the one of known length is cancelled and the other is refused as too large.
            Sample sample(true);
            const QString jane = QStringLiteral("4c1d9e2a-5b6f-4a70-8e91-b2c3d4e5f607");
            const auto begin = [&](const char* name, std::optional<qint64> length) {
                return sample.incoming.begin(jane, QStringLiteral("Jane's iPhone"),
                                             QString::fromUtf8(name), length, [] {});
            };
            IncomingTransfers::Upload memo = begin("Voice memo 13.m4a", 2'210'876);
            memo.setReceived(1'104'000);
            memo.fail(IncomingTransfers::connectionLostReason());
            IncomingTransfers::Upload video = begin("Beach day with the kids 2.mov", 148'302'117);
            video.setReceived(61'203'456);
            IncomingTransfers::Upload archive = begin("Holiday photos.zip", std::nullopt);
            archive.setReceived(12'582'912);
            sample.clock.set(before(-12));
            Window window(sample);
            window.selectDevice(QStringLiteral("Jane's iPhone"));
            save(QStringLiteral("34-device-receiving"), window.image());
            window.frame.resize(750, 500);
            window.layout->setGeometry(window.frame.rect());
            Window::settle();
            save(QStringLiteral("35-device-receiving-smallest-window"), window.image());

            QSignalSpy changes(&sample.incoming, &IncomingTransfers::changed);
            sample.incoming.cancel(sample.incoming.transfersFrom(jane).at(1).id);
            archive.fail(ServerService::tr("Larger than the %1 MB limit").arg(1024));
            window.frame.resize(900, 600);
            window.layout->setGeometry(window.frame.rect());
            // The rows hear of the endings with the next change the uploads announce.
            if (changes.isEmpty() && !changes.wait(5000))
                qWarning("the uploads did not change");
            Window::settle();
            save(QStringLiteral("36-device-uploads-failed"), window.image());
        }
        {
            // The desktop has no application for a received photo; then a phone pairs again.
            Sample sample(true);
            Window window(sample);
            window.selectDevice(QStringLiteral("Jane's iPhone"));
            sample.launcher.failure = DesktopLauncher::Failure::noApplication;
            auto* list = window.find<QListView>(QStringLiteral("file_list"));
            const QPoint first = list->visualRect(list->model()->index(0, 0)).center();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, first);
            QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, first);
            window.hover(window.find(QStringLiteral("header")));
            save(QStringLiteral("37-no-application-for-a-file"), window.image());
        }
        {
            // A phone pairs again while another phone's screen is shown: as in the shell, the
            // layout starts over and the window confirms the pairing.
            Sample sample(true);
            Window window(sample);
            window.selectDevice(QStringLiteral("Jane's iPhone"));
            window.layout->startOver();
            Toast::showMessage(window.layout,
                               NotificationService::pairingText(u"Pixel 8 Pro"_s, true),
                               std::chrono::seconds(3));
            window.hover(window.find(QStringLiteral("header")));
            save(QStringLiteral("38-paired-again"), window.image());
        }
        {
            // As many phones as the list holds: the sidebar scrolled to the middle with one under
            // the pointer; the pairing screen saying the list is full; the question of its button.
            Sample sample(true);
            QList<PairedDevice> devices = sample.pairing->getPairedDevices();
            for (qsizetype i = devices.size(); i < PairedDeviceRegistry::capacity; ++i) {
                const std::optional<LocalDateTime> seen = i % 7 == 0
                    ? std::nullopt
                    : std::optional(i % 3 == 0 ? on(1, 1 + int(i % 28), 10, int(i % 60))
                                               : before(60LL * 60 * (i % 200)));
                devices << PairedDevice {QStringLiteral("made-%1").arg(i),
                                         QStringLiteral("Galaxy A%1").arg(i), 0,
                                         QStringLiteral("192.168.1.77"), seen};
            }
            sample.pairing->savePairedDevices(devices);
            Window window(sample);
            window.hoverDevice(QStringLiteral("Galaxy A250"));
            save(QStringLiteral("46-sidebar-with-many-phones"), window.image());
            window.hover(window.find(QStringLiteral("header")));
            save(QStringLiteral("47-pair-screen-list-full"), window.image());
            window.clickText("tessaril::RemoveOldPhonesButton",
                             "Remove Phones Not Seen for 30 Days");
            save(QStringLiteral("48-remove-old-phones-dialog"),
                 window.withOverlay(QApplication::activeModalWidget(), true));
            QApplication::activeModalWidget()->close();
            Window::settle();
        }
        {
            // Settings at the smallest size, scrolled to its end: the phones not seen for 30
            // days, beside "Reset Pairing".
            Sample sample(true);
            Window window(sample, QSize(750, 500));
            window.clickText("tessaril::DesktopSidebar", "Settings");
            QScrollBar* bar = window.find(QStringLiteral("settings_screen"))
                                  ->findChild<QScrollArea*>()
                                  ->verticalScrollBar();
            bar->setValue(bar->maximum());
            window.hover(window.find(QStringLiteral("header")));
            save(QStringLiteral("49-settings-unused-phones-smallest-window"), window.image());
        }
        for (const QSize size : {QSize(900, 600), QSize(750, 500)}) {
            // Receiving paused from the tray, on a phone's screen.
            Sample sample(true);
            sample.receivingPause.pauseFor(std::chrono::minutes(30));
            Window window(sample, size);
            window.selectDevice(QStringLiteral("Jane's iPhone"));
            save(size.width() == 900 ? QStringLiteral("50-receiving-paused")
                                     : QStringLiteral("51-receiving-paused-smallest-window"),
                 window.image());
        }
        {
            // Keyboard only: Tab to a destination, then down into the phones and a file.
            Sample sample(true);
            Window window(sample, QSize(900, 600));
            window.selectDevice(QStringLiteral("Jane's iPhone"));
            QTest::mouseClick(window.find(QStringLiteral("header")), Qt::LeftButton);
            window.find<QAbstractButton>(QStringLiteral("copy_id_button"))->setFocus();
            window.press(Qt::Key_Tab, 5);
            window.press(Qt::Key_Down, 2);
            save(QStringLiteral("22-keyboard-file-list"), window.image());
            window.press(Qt::Key_Tab, 1, Qt::ShiftModifier);
            window.press(Qt::Key_Tab, 1, Qt::ShiftModifier);
            window.press(Qt::Key_Tab, 1, Qt::ShiftModifier);
            window.press(Qt::Key_Tab, 1, Qt::ShiftModifier);
            window.press(Qt::Key_Tab, 1, Qt::ShiftModifier);
            window.press(Qt::Key_Tab, 1, Qt::ShiftModifier);
            window.press(Qt::Key_Down, 2);
            window.press(Qt::Key_Menu);
            window.press(Qt::Key_Down);
            save(QStringLiteral("23-keyboard-device-menu"),
                 window.withOverlay(QApplication::activePopupWidget(), false));
            window.press(Qt::Key_Escape);
            window.press(Qt::Key_Tab, 1, Qt::ShiftModifier);
            save(QStringLiteral("24-keyboard-sidebar"), window.image());
            window.clickText("tessaril::DesktopSidebar", "Pair New Device");
            save(QStringLiteral("25-mouse-after-keyboard"), window.image());
        }
    }

private:
    QString _folder;
};

} // namespace

// The offscreen platform says which window features it lacks (raising, keyboard grabs); that
// is no news when drawing screens.
void quietPlatformNotes(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Only warnings that begin with these words are dropped; everything else goes to stderr. A
    // qFatal message is printed too and still ends the program, because Qt aborts after the
    // handler returns.
    if (type == QtWarningMsg && message.startsWith(QStringLiteral("This plugin does not support")))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

int run(int argc, char* argv[])
{
    qInstallMessageHandler(quietPlatformNotes);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // In the desktop's language, as the program would be (scripts/screenshots --language).
    installTranslations(application, QLocale::system().uiLanguages());
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: render_screens OUTPUT_FOLDER\n");
        return 2;
    }
    const QString folder = QDir(arguments.at(1)).absolutePath();
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
        return 1;
    }
    for (const auto& [scheme, name] :
         {std::pair(theme::Scheme::light, u"light"_s), std::pair(theme::Scheme::dark, u"dark"_s)}) {
        const QString schemeFolder = QDir(folder).filePath(name);
        if (!QDir().mkpath(schemeFolder)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(schemeFolder));
            return 1;
        }
        theme::setScheme(scheme);
        Renderer(schemeFolder).renderAll();
    }
    return 0;
}

// Turns an exception from setup or rendering into one line on stderr and exit code 1. By the time
// it is caught, the objects in run() have been destroyed.
int main(int argc, char* argv[])
{
    try {
        return run(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "render_screens: %s\n", failure.what());
        return 1;
    }
}
