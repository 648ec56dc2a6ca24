#pragma once

#include "platform/preferences_store.h"
#include "screens/desktop/desktop_shell_layout.h"
#include "screens/desktop/look/desktop_theme.h"
#include "services/pairing_service.h"
#include "services/transfer_history_service.h"
#include "support/coro.h"
#include "support/fakes.h"
#include "support/temp_folder.h"
#include "support/wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QWidget>
#include <memory>

namespace tessaril::test {

// The services and fakes that the desktop screens borrow, over a real INI preferences file,
// and a window to show a screen in. The clock stands at 14 March 2025, 09:26:53.
struct ScreenFixture
{
    TempDataFolder folder;
    FakeSecureStore secure;
    FileSecureStore fallback {folder};
    FakeNetworkInterfaces network;
    FakeClock clock;
    FakeLauncher launcher;
    FakeHostInfo host;
    MethodChannels channels;
    LogService log {&clock};
    SettingsPreferencesStore preferences {folder.file(QStringLiteral("settings.ini"))};
    PairingService pairing {preferences, secure, fallback, network};
    TransferHistoryService history {folder};
    IncomingTransfers incoming {clock};
    BrowserInvitations invitations {clock};
    ReceivingPause receivingPause {clock};

    bool serverRunning = true;
    std::optional<int> boundPort = 7777;
    std::optional<QString> serverError;
    std::optional<QString> damagedSettingsKeptAs;
    int newTokenRequests = 0;
    int serverRestarts = 0;

    QWidget window;

    ScreenFixture()
    {
        await(pairing.init());
        history.init();
        theme::setScheme(theme::Scheme::light);
        window.setAutoFillBackground(true);
        window.resize(900, 600);
    }

    LayoutInputs inputs()
    {
        return LayoutInputs {
            .settings = &pairing.settings(),
            .registry = &pairing.registry(),
            .tokens = &pairing.tokens(),
            .payload = &pairing.payload(),
            .browserInvitations = &invitations,
            .historyService = &history,
            .clock = &clock,
            .launcher = &launcher,
            .hostInfo = &host,
            .network = &network,
            .channels = &channels,
            .log = &log,
            .incomingTransfers = &incoming,
            .receivingPause = &receivingPause,
            .serverRunning = serverRunning,
            .boundPort = boundPort,
            .serverError = serverError,
            .damagedSettingsKeptAs = damagedSettingsKeptAs,
            .dismissDamagedSettingsNotice = [this] { damagedSettingsKeptAs.reset(); },
            .makeNewToken = [this] { ++newTokenRequests; },
            .unlockKeyring = [this] { pairing.requestUnlock(); },
            .resetPairing = [this] { return pairing.resetPairing(); },
            .restartServer = [this] { ++serverRestarts; },
        };
    }

    // Shows `content` alone in the window, as the shell shows its page.
    template<typename Widget>
    Widget* show(Widget* content)
    {
        content->setParent(&window);
        content->setGeometry(window.rect());
        // Also when the window was shown already, with an earlier screen.
        content->show();
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qWarning("the window was not shown");
        return content;
    }

    // Shows a main layout built from the fixture's inputs.
    DesktopShellLayout* showLayout() { return show(new DesktopShellLayout(inputs())); }

    PairedDevice addDevice(const QString& id, const QString& name,
                           std::optional<LocalDateTime> lastSeen = std::nullopt)
    {
        PairedDevice device {id, name, 0, std::nullopt, std::move(lastSeen)};
        pairing.mergePairedDevice(device);
        return device;
    }

    TransferRecord addRecord(const QString& deviceId, const QString& filename, qint64 size,
                             const LocalDateTime& receivedAt)
    {
        TransferRecord record {QString::number(receivedAt.toMicrosecondsSinceEpoch()),
                               filename,
                               size,
                               deviceId,
                               QStringLiteral("Phone"),
                               receivedAt,
                               QStringLiteral("/home/jane/Downloads/") + filename};
        history.addRecord(record);
        return record;
    }

    // A record whose file is really there, in a "Downloads" folder inside the fixture's folder.
    TransferRecord addSavedFile(const QString& deviceId, const QString& filename,
                                const LocalDateTime& receivedAt)
    {
        const QString downloads = folder.file(QStringLiteral("Downloads"));
        QDir().mkpath(downloads);
        TransferRecord record {QString::number(receivedAt.toMicrosecondsSinceEpoch()),
                               filename,
                               7,
                               deviceId,
                               QStringLiteral("Phone"),
                               receivedAt,
                               downloads + QLatin1Char('/') + filename};
        writeFile(record.savedPath, "content");
        history.addRecord(record);
        return record;
    }

    LocalDateTime at(int year, int month, int day, int hour, int minute, int second = 0) const
    {
        return LocalDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute, second)));
    }

    // The moment `seconds` before the clock's now.
    LocalDateTime ago(qint64 seconds) const
    {
        return LocalDateTime::fromMicrosecondsSinceEpoch(clock.now().toMicrosecondsSinceEpoch()
                                                         - seconds * 1'000'000);
    }
};

// The visible widget of type T named `name` under `root`, or null.
template<typename T = QWidget>
T* visible(const QWidget* root, const QString& name = QString())
{
    for (T* widget : root->findChildren<T*>(name)) {
        if (widget->isVisible())
            return widget;
    }
    return nullptr;
}

// The visible widgets of type T named `name` under `root`, in creation order.
template<typename T = QWidget>
QList<T*> allVisible(const QWidget* root, const QString& name = QString())
{
    QList<T*> result;
    for (T* widget : root->findChildren<T*>(name)) {
        if (widget->isVisible())
            result << widget;
    }
    return result;
}

// The visible button showing `text` under `root`, or null.
inline QAbstractButton* button(const QWidget* root, const QString& text)
{
    for (QAbstractButton* candidate : allVisible<QAbstractButton>(root)) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// Whether a visible label under `root` shows exactly `text`.
inline bool showsText(const QWidget* root, const QString& text)
{
    for (QLabel* label : allVisible<QLabel>(root)) {
        if (label->text() == text)
            return true;
    }
    return false;
}

// The text of the visible label named `name` under `root`.
inline QString textOf(const QWidget* root, const QString& name)
{
    const QLabel* label = visible<QLabel>(root, name);
    return label ? label->text() : QStringLiteral("<no visible label %1>").arg(name);
}

// The item of `menu` showing `text`, or null.
inline QAction* menuItem(const QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Clicks the item of `menu` showing `text`, as a person does, and waits (bounded) for the menu
// to close.
inline void chooseFromMenu(QMenu* menu, const QString& text)
{
    QVERIFY(menu);
    QAction* action = menuItem(menu, text);
    QVERIFY2(action, qPrintable(text));
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget(), 2000);
}

// The modal dialog open now, waiting (bounded) for it to appear.
inline QWidget* modalDialog()
{
    waitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000);
    return QApplication::activeModalWidget();
}

} // namespace tessaril::test
