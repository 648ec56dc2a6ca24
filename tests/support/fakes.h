#pragma once

#include "platform/clock.h"
#include "platform/desktop_launcher.h"
#include "platform/host_info.h"
#include "platform/network_interfaces.h"
#include "platform/notifier.h"
#include "platform/secure_store.h"
#include "platform/window_manager.h"
#include "support/hold.h"

#include <QHash>
#include <QSize>
#include <QStringList>
#include <optional>
#include <stdexcept>

namespace tessaril::test {

// A clock that says what the test sets.
class FakeClock final : public Clock
{
public:
    explicit FakeClock(LocalDateTime now
                       = LocalDateTime(QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53, 589))))
        : _now(std::move(now))
    {
    }
    LocalDateTime now() const override { return _now; }
    void set(LocalDateTime now) { _now = std::move(now); }

private:
    // Stands still between calls to set(), so two readings with no set() in between are equal.
    LocalDateTime _now;
};

// An in-memory secret store; `unavailable` makes every call fail as an unreachable keyring,
// `locked` as a keyring that is there but locked.
class FakeSecureStore final : public SecureStore
{
public:
    QHash<QString, QString> secrets;
    bool unavailable = false;
    bool locked = false;
    // Every call, answered or refused.
    int calls = 0;
    int writes = 0;
    int unlockRequests = 0;
    // Reads wait while it is held, as behind the keyring's prompt.
    Hold readHold;

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        ++calls;
        co_await readHold.pass();
        _check();
        if (!secrets.contains(key))
            co_return std::nullopt;
        co_return secrets.value(key);
    }
    QCoro::Task<void> write(QString key, QString secret) override
    {
        ++calls;
        _check();
        ++writes;
        secrets.insert(key, secret);
        co_return;
    }
    QCoro::Task<void> remove(QString key) override
    {
        ++calls;
        _check();
        secrets.remove(key);
        co_return;
    }
    // The user is asked; whether they unlock is up to the test.
    void requestUnlock() override { ++unlockRequests; }

private:
    // Runs first in each coroutine, before the secrets are touched. What it throws there is kept
    // in the task and reaches the caller when the task is awaited. With both flags set,
    // `unavailable` wins.
    void _check() const
    {
        if (unavailable)
            throw SecureStoreUnavailable("The name org.freedesktop.secrets was not provided");
        if (locked)
            throw SecureStoreLocked("the keyring is locked");
    }
};

// Answers with the list the test filled in, empty by default; while `fails` is set it throws
// instead, whatever the list holds.
class FakeNetworkInterfaces final : public NetworkInterfaces
{
public:
    QList<InterfaceAddresses> interfaces;
    bool fails = false;

    QList<InterfaceAddresses> ipv4Interfaces() const override
    {
        if (fails)
            throw std::runtime_error("netlink socket refused");
        return interfaces;
    }
};

class FakeHostInfo final : public HostInfo
{
public:
    QString host = QStringLiteral("studio-pc");
    QString os = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    QString version = QStringLiteral("1.2.3");

    QString hostName() const override { return host; }
    QString osVersion() const override { return os; }
    QString applicationVersion() const override { return version; }
};

// Records what the application asked of its window.
class FakeWindowManager final : public WindowManager
{
    Q_OBJECT

public:
    // Kept as a plain pointer; the fake never deletes the widget.
    QWidget* content = nullptr;
    bool visible = false;
    // Set to true only by the test; restore() clears it without touching `visible`.
    bool minimized = false;
    bool closeGuard = false;
    bool closed = false;
    QString title;
    QSize minimumSize;
    QSize size;
    // Holds restore, show, hide, focus and close in call order; the setters leave no entry.
    QStringList calls;

    void setContent(QWidget* widget) override { content = widget; }
    bool isMinimized() const override { return minimized; }
    void restore() override { minimized = false, calls << QStringLiteral("restore"); }
    void show() override { visible = true, calls << QStringLiteral("show"); }
    void hide() override { visible = false, calls << QStringLiteral("hide"); }
    void focus() override { calls << QStringLiteral("focus"); }
    void setTitle(const QString& text) override { title = text; }
    void setMinimumSize(QSize value) override { minimumSize = value; }
    void setSize(QSize value) override { size = value; }
    // A geometry is the text "WxH"; one that names no valid size does not fit.
    QByteArray saveGeometry() const override
    {
        // A size of 800 by 600 gives "800x600". The default QSize gives "-1x-1", which
        // restoreGeometry() refuses.
        return QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height());
    }
    bool restoreGeometry(const QByteArray& geometry) override
    {
        const QList<QByteArray> parts = geometry.split('x');
        // Text that is no number becomes 0, so "800xabc" gives 800 by 0, and "800" has one part
        // and gives an invalid size; isEmpty() catches both, and `size` keeps its old value.
        const QSize restored
            = parts.size() == 2 ? QSize(parts[0].toInt(), parts[1].toInt()) : QSize();
        if (restored.isEmpty())
            return false;
        size = restored;
        return true;
    }
    void setCloseGuard(bool enabled) override { closeGuard = enabled; }
    void close() override
    {
        // Recorded whether or not the guard holds the window open, so `closed` is what tells the
        // two apart. With the guard on, `closed` and `visible` stay as they were until close() is
        // called again with the guard off.
        calls << QStringLiteral("close");
        if (closeGuard)
            emit closeRequested();
        else
            closed = true, visible = false;
    }
};

// Records every notification instead of showing it.
class FakeNotifier final : public Notifier
{
    Q_OBJECT

public:
    QString applicationName;
    QList<DesktopNotification> shown;

    void setApplicationName(const QString& name) override { applicationName = name; }
    void show(const DesktopNotification& notification) override { shown << notification; }
};

// Records what was handed to the file manager and the desktop's applications. A file that has
// gone never gets here (the launcher reports it); `failure` makes the desktop fail every request.
class FakeLauncher final : public DesktopLauncher
{
    Q_OBJECT

public:
    QStringList openedFolders;
    QStringList revealedFiles;
    QStringList openedFiles;
    QStringList openedLinks;
    // The activation token of each request, in the order of the requests.
    QStringList activationTokens;
    std::optional<Failure> failure;

private:
    void _launch(Request request, const QString& path, const QString& activationToken) override
    {
        activationTokens << activationToken;
        switch (request) {
        case Request::openFolder:
            openedFolders << path;
            break;
        case Request::revealFile:
            revealedFiles << path;
            break;
        case Request::openFile:
            openedFiles << path;
            break;
        case Request::openLink:
            openedLinks << path;
            break;
        }
        if (failure)
            _fail(request, *failure, path, QStringLiteral("the test's desktop failed"));
    }
};

} // namespace tessaril::test
