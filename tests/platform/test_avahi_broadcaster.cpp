#include "platform/mdns_broadcaster.h"
#include "services/discovery_service.h"
#include "services/log_service.h"
#include "services/pairing_service.h"
#include "support/coro.h"
#include "support/fakes.h"
#include "support/pairing_fixture.h"
#include "support/wait.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>

using namespace tessaril;
using namespace tessaril::test;

namespace {

// Fixed, so that the announced name is known beforehand: its first block, 3f9a2c71, is the part
// that appears in `instance`.
const QString deviceId = QStringLiteral("3f9a2c71-5b6e-4d2a-9c1f-7e8d9a0b1c2d");
// The full name as the browser reports it, with the service type and the final dot; the log lines
// use only the first label, tessaril-3f9a2c71.
const QString instance = QStringLiteral("tessaril-3f9a2c71._tessaril._tcp.local.");
const QString serviceType = QStringLiteral("_tessaril._tcp.local.");
// Both addresses lie in one /24, so the two machines reach each other over the link without a
// route or a gateway.
const QString addressA = QStringLiteral("10.213.1.1");
const QString addressB = QStringLiteral("10.213.1.2");
constexpr int commandTimeoutMs = 10000;
// Probing, announcing and a browser's first queries take a few seconds on the link.
constexpr int networkTimeoutMs = 20000;

// Searches PATH first and then the system folders, because an ordinary user's PATH often lacks the
// sbin folders where tools such as ip and avahi-daemon may live. The result is empty when the
// program is in neither.
QString executable(const QString& name)
{
    QString found = QStandardPaths::findExecutable(name);
    if (!found.isEmpty())
        return found;
    return QStandardPaths::findExecutable(
        name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin")});
}

// The outcome of one finished command. `output` holds its trimmed text, or the reason when it did
// not finish, so it can go straight into a failure message.
struct CommandResult
{
    bool ok = false;
    QString output;
};

// Blocks until the command ends or the time limit passes. `ok` needs both a normal exit and exit
// code 0, so a crash counts as failure too; a program that cannot be started comes back through
// the timeout branch, also with `ok` false.
CommandResult runCommand(const QString& program, const QStringList& arguments)
{
    QProcess process;
    // Error text goes into the same output, since that is where ip explains a failure.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(commandTimeoutMs)) {
        process.kill();
        // Waits again after the kill so that the child is reaped before `process` is destroyed.
        process.waitForFinished(commandTimeoutMs);
        return {false, program + QStringLiteral(" did not finish: ") + process.errorString()};
    }
    const QString output = QString::fromLocal8Bit(process.readAll()).trimmed();
    return {process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, output};
}

// Ends a process the lab started: first politely, then for sure; waits are bounded.
void stopProcess(QProcess& process)
{
    // A process that was never started or has already ended is left alone, so the lab's destructor
    // can call this however far the setup got.
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// Two machines on one link, made of network namespaces: machine A runs a private D-Bus daemon
// and avahi-daemon, machine B a browser that watches "_tessaril._tcp" as a phone would. The
// program under test talks to A's daemon over the private bus. Nothing of this touches the
// machine's own interfaces, and everything is taken down when the lab goes away.
class MdnsLab : public QObject
{
    Q_OBJECT

public:
    // Only chooses names and finds the ip command; nothing on the machine changes before
    // createLink(). The browser's output is connected here, before the browser can start, so none
    // of its lines is missed.
    MdnsLab()
    {
        static int labs = 0;
        // The process id keeps parallel test runs apart and the counter keeps the labs of one run
        // apart. Process 41873 gives its second lab the tag 41873x2 and the interfaces tm41873x2a
        // and tm41873x2b, 11 characters each; a seven-digit process id still leaves room for a
        // four-digit counter within the limit of 15.
        const QString tag
            = QString::number(::getpid()) + QLatin1Char('x') + QString::number(++labs);
        _netnsA = QStringLiteral("tessaril-mdns-") + tag + QStringLiteral("-a");
        _netnsB = QStringLiteral("tessaril-mdns-") + tag + QStringLiteral("-b");
        // Interface names have at most 15 characters.
        _vethA = QStringLiteral("tm") + tag + QLatin1Char('a');
        _vethB = QStringLiteral("tm") + tag + QLatin1Char('b');
        _busName = QStringLiteral("mdns-lab-") + tag;
        _ip = executable(QStringLiteral("ip"));
        connect(&_browser, &QProcess::readyReadStandardOutput, this, &MdnsLab::_readBrowser);
    }

    // Takes the lab down from the users to what they use: browser and daemon first, then the bus
    // they depended on, and the namespaces last, when no process of the lab should still be
    // running inside them.
    ~MdnsLab() override
    {
        stopProcess(_browser);
        stopProcess(_avahi);
        // Empty when the lab failed or was skipped before it connected to the bus.
        if (_bus)
            QDBusConnection::disconnectFromBus(_busName);
        stopProcess(_busDaemon);
        // Deleting a namespace also removes the veth end inside it, so the interfaces need no
        // cleanup of their own.
        for (const QString& netns : std::as_const(_namespaces))
            runCommand(_ip, {QStringLiteral("netns"), QStringLiteral("delete"), netns});
    }

    // Nothing when the link is up; otherwise why namespaces cannot be made here.
    std::optional<QString> createLink()
    {
        // A missing tool is a failure and not a reason to skip: it is recorded with _fail() while
        // the return value stays empty. The caller therefore has to look at failure() as well
        // after an empty result, as BUILD_LAB does.
        if (_ip.isEmpty()) {
            _fail(QStringLiteral("the ip command is missing; scripts/install-deps installs "
                                 "iproute2"));
            return std::nullopt;
        }
        for (const QString& netns : {_netnsA, _netnsB}) {
            const CommandResult added
                = runCommand(_ip, {QStringLiteral("netns"), QStringLiteral("add"), netns});
            if (!added.ok)
                return QStringLiteral("network namespaces cannot be created here (root or "
                                      "CAP_NET_ADMIN is needed): ")
                    + added.output;
            // Noted only once it exists, so the destructor deletes just what was made. If the
            // second namespace is refused, the first is still removed.
            _namespaces << netns;
        }
        // The order matters: the veth pair has to exist before its ends can get addresses and be
        // brought up. Both ends are created directly inside their namespaces, so neither appears
        // among the machine's own interfaces, even for a moment.
        const QList<QStringList> steps {
            {QStringLiteral("link"), QStringLiteral("add"), _vethA, QStringLiteral("netns"),
             _netnsA, QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
             QStringLiteral("name"), _vethB, QStringLiteral("netns"), _netnsB},
            {QStringLiteral("-n"), _netnsA, QStringLiteral("address"), QStringLiteral("add"),
             addressA + QStringLiteral("/24"), QStringLiteral("dev"), _vethA},
            {QStringLiteral("-n"), _netnsB, QStringLiteral("address"), QStringLiteral("add"),
             addressB + QStringLiteral("/24"), QStringLiteral("dev"), _vethB},
            {QStringLiteral("-n"), _netnsA, QStringLiteral("link"), QStringLiteral("set"), _vethA,
             QStringLiteral("up")},
            {QStringLiteral("-n"), _netnsB, QStringLiteral("link"), QStringLiteral("set"), _vethB,
             QStringLiteral("up")},
        };
        for (const QStringList& step : steps) {
            const CommandResult result = runCommand(_ip, step);
            if (!result.ok) {
                // Stops at the first step that fails, since the later ones build on it and would
                // only hide the real cause.
                _fail(QStringLiteral("ip ") + step.join(QLatin1Char(' ')) + QStringLiteral(": ")
                      + result.output);
                break;
            }
        }
        return std::nullopt;
    }

    // Whatever went wrong while the lab was built, for the test's failure message.
    QString failure() const { return _failure; }

    // Starts the private D-Bus daemon and connects the test to it. It has to succeed before bus()
    // or startAvahi() is used, because both need what it stores: the open connection and the
    // daemon's address.
    bool startBus()
    {
        if (!_failure.isEmpty())
            return false;
        const QString config = _dir.filePath(QStringLiteral("bus.conf"));
        // The bus listens on a socket file in the lab's own folder and lets its users own any name
        // and send to anyone. That way avahi-daemon can claim its service name here without the
        // policy files of the system bus.
        writeFile(
            config,
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <listen>unix:path="
                + _dir.filePath(QStringLiteral("bus")).toUtf8()
                + "</listen>\n"
                  "  <auth>EXTERNAL</auth>\n"
                  "  <policy context=\"default\">\n"
                  "    <allow user=\"*\"/>\n"
                  "    <allow own=\"*\"/>\n"
                  "    <allow send_destination=\"*\"/>\n"
                  "    <allow receive_sender=\"*\"/>\n"
                  "  </policy>\n"
                  "</busconfig>\n");
        // Without forking, the process held in _busDaemon is the daemon itself, so stopProcess()
        // reaches it. Printing the address on standard output also serves as the sign that it is
        // ready.
        _busDaemon.start(executable(QStringLiteral("dbus-daemon")),
                         {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                          QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
        // Waits in short slices for a whole line, and gives up early if the daemon exits, for
        // example over a configuration it rejects. The address then stays empty and the daemon's
        // error output becomes the failure text.
        QDeadlineTimer deadline(commandTimeoutMs);
        while (!_busDaemon.canReadLine() && !deadline.hasExpired()
               && _busDaemon.state() != QProcess::NotRunning)
            _busDaemon.waitForReadyRead(100);
        _busAddress = QString::fromUtf8(_busDaemon.readLine()).trimmed();
        if (_busAddress.isEmpty())
            return _fail(QStringLiteral("dbus-daemon gave no address: ")
                         + QString::fromLocal8Bit(_busDaemon.readAllStandardError()));
        // Qt keeps connections by name for the whole process, so the name carries the lab's tag; a
        // reused name could hand a later lab the connection of an earlier one.
        _bus = QDBusConnection::connectToBus(_busAddress, _busName);
        if (!_bus->isConnected())
            return _fail(QStringLiteral("cannot connect to the lab's bus: ")
                         + _bus->lastError().message());
        return true;
    }

    // Needs a successful startBus() first: the optional is read without a check.
    QDBusConnection bus() const { return *_bus; }

    // Starts avahi-daemon on machine A and waits until it has its host name.
    bool startAvahi()
    {
        // An earlier failure is kept and not overwritten, so the message shown at the end names
        // the first cause.
        if (!_failure.isEmpty())
            return false;
        const QString config = _dir.filePath(QStringLiteral("avahi-daemon.conf"));
        writeFile(config,
                  "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=" + _vethA.toUtf8()
                      + "\nenable-dbus=yes\n[publish]\npublish-workstation=no\n");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Points the daemon at the private bus instead of the machine's system bus. The bus socket
        // is a path in the file system, so it can be reached from inside the network namespace,
        // which separates only the network.
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), _busAddress);
        _avahi.setProcessEnvironment(environment);
        _avahi.setProcessChannelMode(QProcess::MergedChannels);
        // The daemon keeps its pid file and socket in /run/avahi-daemon; a private /run keeps
        // them apart from any other avahi-daemon on this machine. The command execs into the
        // daemon, so the process the lab stops is the daemon itself.
        _avahiOutput.clear();
        _avahi.start(_ip,
                     {QStringLiteral("netns"), QStringLiteral("exec"), _netnsA,
                      executable(QStringLiteral("unshare")), QStringLiteral("--mount"),
                      QStringLiteral("--propagation"), QStringLiteral("private"),
                      QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                      QStringLiteral("mount -t tmpfs tmpfs /run && exec %1 --no-drop-root "
                                     "--no-chroot --no-rlimits --no-proc-title -f %2")
                          .arg(executable(QStringLiteral("avahi-daemon")), config)});
        // Reads until the daemon reports that startup is complete. The output is gathered before
        // it is searched, because the line may arrive in two pieces; it is cleared before each
        // start, so a restart cannot be taken as complete on the strength of the previous run's
        // line.
        QDeadlineTimer deadline(networkTimeoutMs);
        while (!deadline.hasExpired() && _avahi.state() != QProcess::NotRunning) {
            _avahi.waitForReadyRead(100);
            _avahiOutput += _avahi.readAll();
            if (_avahiOutput.contains("Server startup complete"))
                return true;
        }
        return _fail(QStringLiteral("avahi-daemon did not start: ")
                     + QString::fromLocal8Bit(_avahiOutput + _avahi.readAll()));
    }

    void stopAvahi() { stopProcess(_avahi); }

    // Starts the browser on machine B; with `occupiedName`, B first announces that name itself.
    bool startBrowser(const QString& occupiedName = {})
    {
        if (!_failure.isEmpty())
            return false;
        const QString python = QStringLiteral("/usr/bin/python3");
        // Tried separately beforehand, so a missing module is reported by name and not as a
        // browser that did not start.
        if (!runCommand(python, {QStringLiteral("-c"), QStringLiteral("import zeroconf")}).ok)
            return _fail(QStringLiteral("/usr/bin/python3 cannot import zeroconf; "
                                        "scripts/install-deps installs python3-zeroconf"));
        QStringList arguments {
            QStringLiteral("netns"),
            QStringLiteral("exec"),
            _netnsB,
            python,
            QStringLiteral(TESSARIL_SOURCE_DIR "/tests/platform/mdns_browser.py"),
            serviceType,
            QStringLiteral("--address"),
            addressB};
        if (!occupiedName.isEmpty())
            arguments << QStringLiteral("--occupy") << occupiedName;
        // The browser's errors go straight to the test's own output, which leaves standard output
        // to the JSON lines that _readBrowser() parses.
        _browser.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _browser.start(_ip, arguments);
        // Returns only when the browser has reported that it is ready. With an occupied name, a
        // test can thus rely on this order: browser first, advertising afterwards.
        if (!waitForEvent(0, [](const QJsonObject& event) {
                return event.value(QStringLiteral("event")) == QStringLiteral("ready");
            }))
            return _fail(QStringLiteral("the browser did not start"));
        return true;
    }

    // Makes machine B announce something of its own on `host`, so that A's host name is taken.
    void claimHost(const QString& host)
    {
        // Sent over the browser's standard input and not waited for; the caller has to watch for
        // the effect with waitForEvent().
        _browser.write(QByteArrayLiteral("claim-host ") + host.toUtf8() + '\n');
    }

    // How many events the browser has reported so far; later waits can start from here.
    qsizetype mark() const { return _events.size(); }

    // The first event, from index `from` on, that `matches`; waits for it (bounded).
    std::optional<QJsonObject> waitForEvent(qsizetype from,
                                            const std::function<bool(const QJsonObject&)>& matches,
                                            int timeoutMs = networkTimeoutMs)
    {
        // Each poll searches again from `from`, so `matches` may see the same event several times
        // and should have no side effects. The wait also ends when the browser is no longer
        // running, as no more events can come; a last search is made before that is checked. Empty
        // means no match, whether through timeout or a browser that ended.
        std::optional<QJsonObject> found;
        waitFor(
            [&] {
                for (qsizetype i = from; i < _events.size() && !found; ++i) {
                    if (matches(_events.at(i)))
                        found = _events.at(i);
                }
                return found || _browser.state() == QProcess::NotRunning;
            },
            timeoutMs);
        return found;
    }

    // The browser's view of `name` once it has resolved it (port and TXT record known).
    std::optional<QJsonObject> waitForAnnouncement(qsizetype from, const QString& name)
    {
        // An event without a port is passed over even when the name fits. If "Added" comes first
        // without a port and "Updated" follows with one, the second is returned, so callers can
        // read the port and the TXT entries at once.
        return waitForEvent(from, [name](const QJsonObject& event) {
            const QString kind = event.value(QStringLiteral("event")).toString();
            return (kind == QStringLiteral("Added") || kind == QStringLiteral("Updated"))
                && event.value(QStringLiteral("name")).toString() == name
                && event.contains(QStringLiteral("port"));
        });
    }

    // Pass a mark taken before the step that withdraws the name; otherwise a "Removed" from an
    // earlier round would count.
    bool waitForWithdrawal(qsizetype from, const QString& name)
    {
        return waitForEvent(from,
                            [name](const QJsonObject& event) {
                                return event.value(QStringLiteral("event"))
                                    == QStringLiteral("Removed")
                                    && event.value(QStringLiteral("name")).toString() == name;
                            })
            .has_value();
    }

    QString events() const
    {
        QStringList lines;
        for (const QJsonObject& event : _events)
            lines << QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
        return lines.join(QLatin1Char('\n'));
    }

private:
    // Returns false so that a bool method can record the reason and leave in one statement.
    bool _fail(const QString& why)
    {
        _failure = why;
        return false;
    }

    // Takes whole lines only: half a JSON object stays in the process buffer until the next signal
    // brings the rest. Lines that are not JSON objects are dropped.
    void _readBrowser()
    {
        while (_browser.canReadLine()) {
            const QJsonDocument line = QJsonDocument::fromJson(_browser.readLine());
            if (line.isObject())
                _events << line.object();
        }
    }

    // Under /tmp rather than TMPDIR: avahi-daemon's private /run must not hide these files.
    QTemporaryDir _dir {QStringLiteral("/tmp/tessaril-mdns-XXXXXX")};
    QString _ip;
    QString _netnsA, _netnsB, _vethA, _vethB;
    // Namespaces that were really created, as opposed to the two names chosen in the constructor.
    QStringList _namespaces;
    QString _busName;
    QString _busAddress;
    QString _failure;
    QProcess _busDaemon;
    // Optional because QDBusConnection has no default constructor and there is no connection until
    // startBus().
    std::optional<QDBusConnection> _bus;
    QProcess _avahi;
    QByteArray _avahiOutput;
    QProcess _browser;
    // Only ever appended to, so an index returned by mark() stays valid for the life of the lab.
    QList<QJsonObject> _events;
};

// This desktop as the program builds it: its settings and identity in a real INI file, the
// discovery service over the real Avahi broadcaster on the lab's bus.
struct Desktop : PairingFixture
{
    // Members are destroyed from the last to the first: discovery goes before the broadcaster it
    // was built on, and the log goes after both.
    LogService log;
    // Set from the reference that start() returns, and not deleted here.
    PairingService* pairing = nullptr;
    std::unique_ptr<AvahiBroadcaster> broadcaster;
    std::unique_ptr<DiscoveryService> discovery;

    Desktop(const QDBusConnection& bus, const QString& deviceName)
    {
        preset(QStringLiteral("device_id"), deviceId);
        preset(QStringLiteral("device_name"), deviceName);
        pairing = &start();
        broadcaster = std::make_unique<AvahiBroadcaster>(bus);
        discovery = std::make_unique<DiscoveryService>(pairing->settings(), *broadcaster, log);
    }

    // Compares the whole line, not a part of it. Level INFO, category mdns and message "Stopped
    // advertising" match only "INFO [mdns] Stopped advertising".
    bool logged(const QString& line) const
    {
        for (const LogEntry& entry : log.entries()) {
            if (logLevelText(entry.level) + QStringLiteral(" [") + entry.category
                    + QStringLiteral("] ") + entry.message
                == line)
                return true;
        }
        return false;
    }

    QString logText() const { return log.dump(); }
};

// Keeps the order in which the browser listed the entries, so a test can compare the complete
// list. A missing "txt" key gives an empty list.
QStringList txtOf(const QJsonObject& event)
{
    QStringList entries;
    const QJsonArray txt = event.value(QStringLiteral("txt")).toArray();
    for (const auto& entry : txt)
        entries << entry.toString();
    return entries;
}

QStringList addressesOf(const QJsonObject& event)
{
    QStringList addresses;
    const QJsonArray list = event.value(QStringLiteral("addresses")).toArray();
    for (const auto& address : list)
        addresses << address.toString();
    return addresses;
}

} // namespace

// Builds the lab for one test, skipping only when namespaces cannot be made here.
#define BUILD_LAB(lab)                                                                             \
    if (const std::optional<QString> reason = (lab).createLink())                                  \
        QSKIP(qPrintable(*reason));                                                                \
    QVERIFY2((lab).failure().isEmpty(), qPrintable((lab).failure()));                              \
    QVERIFY2((lab).startBus(), qPrintable((lab).failure()))

// Tests that use the network build a fresh lab and declare it before the desktop, so the desktop
// is destroyed first, while its bus and daemon are still there.
class TestAvahiBroadcaster : public QObject
{
    Q_OBJECT

private slots:
    // Needs no lab and so runs without special rights: the socket path does not exist, and the
    // connection is handed over unconnected.
    void unreachableBusIsReported()
    {
        const QString name = QStringLiteral("unreachable");
        {
            Desktop desktop(QDBusConnection::connectToBus(
                                QStringLiteral("unix:path=/nonexistent/tessaril/bus"), name),
                            QStringLiteral("Studio"));
            QVERIFY_THROWS_EXCEPTION(MdnsError,
                                     await(desktop.discovery->startAdvertising(7777), 5000));
            QVERIFY2(desktop.logged(QStringLiteral(
                         "ERROR [mdns] Failed to advertise _tessaril._tcp: the D-Bus system bus "
                         "cannot be reached: Not connected to D-Bus server")),
                     qPrintable(desktop.logText()));
            // Stopping after a failed start must still finish and be logged, not throw or hang.
            await(desktop.discovery->stopAdvertising(), 5000);
            QVERIFY(desktop.logged(QStringLiteral("INFO [mdns] Stopped advertising")));
        }
        // Comes after the inner block, when the desktop that was given the connection is gone.
        QDBusConnection::disconnectFromBus(name);
    }

    void announcementReachesTheLinkAndIsWithdrawn()
    {
        MdnsLab lab;
        BUILD_LAB(lab);
        QVERIFY2(lab.startAvahi(), qPrintable(lab.failure()));
        QVERIFY2(lab.startBrowser(), qPrintable(lab.failure()));

        // A long name of two-byte letters travels cut to the 255 bytes of a TXT entry.
        const QString name = QStringLiteral("Zoë's ") + QString(300, u'é');
        Desktop desktop(lab.bus(), name);
        await(desktop.discovery->startAdvertising(7778));

        const std::optional<QJsonObject> seen = lab.waitForAnnouncement(0, instance);
        QVERIFY2(seen, qPrintable(lab.events()));
        QCOMPARE(seen->value(QStringLiteral("port")).toInt(), 7778);
        // "deviceName=" takes 11 bytes and "Zoë's " 7, since ë is two bytes. 118 letters é add
        // 236, which makes 254; one more would make 256 and pass the limit, so the cut falls
        // between letters and leaves one byte unused.
        QCOMPARE(txtOf(*seen),
                 QStringList({QStringLiteral("deviceId=") + deviceId,
                              QStringLiteral("deviceName=Zoë's ") + QString(118, u'é')}));
        QVERIFY2(addressesOf(*seen).contains(addressA), qPrintable(lab.events()));

        // Marked before stopping, because the withdrawal may be reported before the wait begins.
        const qsizetype before = lab.mark();
        await(desktop.discovery->stopAdvertising());
        QVERIFY2(lab.waitForWithdrawal(before, instance), qPrintable(lab.events()));
    }

    void announcementFollowsTheDaemon()
    {
        MdnsLab lab;
        BUILD_LAB(lab);
        // The browser is already watching before any daemon exists, so it sees the first
        // announcement as well as both withdrawals.
        QVERIFY2(lab.startBrowser(), qPrintable(lab.failure()));
        Desktop desktop(lab.bus(), QStringLiteral("Studio"));

        // No daemon yet: the program carries on and says why nothing is announced.
        QVERIFY_THROWS_EXCEPTION(MdnsError, await(desktop.discovery->startAdvertising(7778)));
        QVERIFY2(desktop.logged(QStringLiteral("ERROR [mdns] Failed to advertise _tessaril._tcp: "
                                               "the Avahi daemon is not running")),
                 qPrintable(desktop.logText()));

        QVERIFY2(lab.startAvahi(), qPrintable(lab.failure()));
        // Nothing calls startAdvertising() a second time: the request that failed has to be
        // carried out once the daemon appears. Searching from 0 is enough, as nothing could have
        // been announced before.
        std::optional<QJsonObject> seen = lab.waitForAnnouncement(0, instance);
        QVERIFY2(seen, qPrintable(lab.events() + QLatin1Char('\n') + desktop.logText()));
        QCOMPARE(seen->value(QStringLiteral("port")).toInt(), 7778);
        QVERIFY2(desktop.logged(QStringLiteral(
                     "INFO [mdns] Advertising _tessaril._tcp again as \"tessaril-3f9a2c71\"")),
                 qPrintable(desktop.logText()));

        // The daemon restarts: the announcement is gone with it and comes back with it.
        qsizetype before = lab.mark();
        lab.stopAvahi();
        QVERIFY2(lab.waitForWithdrawal(before, instance), qPrintable(lab.events()));
        // Polled, because the broadcaster learns of the daemon's end over D-Bus, independently of
        // the browser, which hears of it over the link.
        QTRY_VERIFY2_WITH_TIMEOUT(
            desktop.logged(QStringLiteral("WARN [mdns] mDNS responder went away; _tessaril._tcp is "
                                          "announced again when it is back")),
            qPrintable(desktop.logText()), networkTimeoutMs);
        // A new mark is needed here, or the wait would find the announcement made before the
        // restart.
        before = lab.mark();
        QVERIFY2(lab.startAvahi(), qPrintable(lab.failure()));
        seen = lab.waitForAnnouncement(before, instance);
        QVERIFY2(seen, qPrintable(lab.events() + QLatin1Char('\n') + desktop.logText()));
        // The TXT entries have to come back complete, not just the name and port.
        QCOMPARE(txtOf(*seen),
                 QStringList({QStringLiteral("deviceId=") + deviceId,
                              QStringLiteral("deviceName=Studio")}));

        before = lab.mark();
        await(desktop.discovery->stopAdvertising());
        QVERIFY2(lab.waitForWithdrawal(before, instance), qPrintable(lab.events()));
    }

    void announcementFollowsTheDaemonsNewHostName()
    {
        MdnsLab lab;
        BUILD_LAB(lab);
        QVERIFY2(lab.startAvahi(), qPrintable(lab.failure()));
        QVERIFY2(lab.startBrowser(), qPrintable(lab.failure()));
        Desktop desktop(lab.bus(), QStringLiteral("Studio"));
        await(desktop.discovery->startAdvertising(7778));
        const std::optional<QJsonObject> seen = lab.waitForAnnouncement(0, instance);
        QVERIFY2(seen, qPrintable(lab.events()));
        // Read from the announcement and not assumed, since the daemon chooses its own host name.
        const QString host = seen->value(QStringLiteral("server")).toString();
        QVERIFY(!host.isEmpty());

        // Another machine takes the host name, so the daemon moves to a new one. The service
        // must move with it: behind the old name a phone would find the other machine.
        const qsizetype before = lab.mark();
        lab.claimHost(host);
        // An event that still names the old host is skipped, so a repeat of the first announcement
        // cannot pass for the move.
        const std::optional<QJsonObject> moved
            = lab.waitForEvent(before, [&host](const QJsonObject& event) {
                  const QString kind = event.value(QStringLiteral("event")).toString();
                  return (kind == QStringLiteral("Added") || kind == QStringLiteral("Updated"))
                      && event.value(QStringLiteral("name")).toString() == instance
                      && event.contains(QStringLiteral("port"))
                      && event.value(QStringLiteral("server")).toString() != host;
              });
        QVERIFY2(moved, qPrintable(lab.events() + QLatin1Char('\n') + desktop.logText()));
        QCOMPARE(moved->value(QStringLiteral("port")).toInt(), 7778);
        QVERIFY2(addressesOf(*moved).contains(addressA), qPrintable(lab.events()));
        // Machine B now owns the old host name; its address here would mean that the service still
        // leads to the wrong machine.
        QVERIFY2(!addressesOf(*moved).contains(addressB), qPrintable(lab.events()));
    }

    void takenNameGivesWayToTheDaemonsAlternative()
    {
        MdnsLab lab;
        BUILD_LAB(lab);
        QVERIFY2(lab.startAvahi(), qPrintable(lab.failure()));
        // B holds the name before the desktop asks for it, so the clash is certain and does not
        // depend on timing.
        QVERIFY2(lab.startBrowser(QStringLiteral("tessaril-3f9a2c71")), qPrintable(lab.failure()));
        Desktop desktop(lab.bus(), QStringLiteral("Studio"));

        await(desktop.discovery->startAdvertising(7778));
        const QString renamed = QStringLiteral("tessaril-3f9a2c71 #2._tessaril._tcp.local.");
        const std::optional<QJsonObject> seen = lab.waitForAnnouncement(0, renamed);
        QVERIFY2(seen, qPrintable(lab.events() + QLatin1Char('\n') + desktop.logText()));
        QCOMPARE(seen->value(QStringLiteral("port")).toInt(), 7778);
        // value(0) gives an empty string for an empty list, so missing TXT data shows up as a
        // failed comparison and not as an access out of range.
        QCOMPARE(txtOf(*seen).value(0), QStringLiteral("deviceId=") + deviceId);
        QVERIFY2(desktop.logged(QStringLiteral(
                     "WARN [mdns] Name \"tessaril-3f9a2c71\" is taken on the network; "
                     "advertising _tessaril._tcp as \"tessaril-3f9a2c71 #2\"")),
                 qPrintable(desktop.logText()));

        const qsizetype before = lab.mark();
        await(desktop.discovery->stopAdvertising());
        // The withdrawal has to arrive under the name that was really announced, not the one first
        // asked for.
        QVERIFY2(lab.waitForWithdrawal(before, renamed), qPrintable(lab.events()));
    }
};

// Gives the tests a QCoreApplication without a display; the D-Bus signals and the browser's output
// need its event loop.
QTEST_GUILESS_MAIN(TestAvahiBroadcaster)
#include "test_avahi_broadcaster.moc"
