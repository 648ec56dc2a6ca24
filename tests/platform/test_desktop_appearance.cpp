#include "platform/desktop_appearance.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace tessaril;
using Scheme = DesktopAppearance::ColourScheme;
using namespace std::chrono_literals;

namespace {

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString schemeKey = QStringLiteral("color-scheme");

// How Read answers.
enum class Answer {
    doubleVariant, // the value in a variant in a variant, as Debian 12's portal answers
    variant, // the value in one variant, as the Settings interface describes it
    notFound, // the error of a portal that does not know the key
    held, // no answer until the test releases it
};

// The desktop's side of org.freedesktop.portal.Settings, counting the questions.
class SettingsAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    SettingsAdaptor(QObject* parent, QString connectionName)
        : QDBusAbstractAdaptor(parent)
        , _connectionName(std::move(connectionName))
    {
        setAutoRelaySignals(true);
    }

    Answer answer = Answer::doubleVariant;
    uint value = 1;
    int questions = 0;

    // Answers the questions held so far with the value set now.
    void release()
    {
        for (const QDBusMessage& question : std::as_const(_held))
            _bus().send(question.createReply(QVariant::fromValue(_answerValue())));
        _held.clear();
    }

public slots:
    QDBusVariant Read(const QString& settingNamespace, const QString& key,
                      const QDBusMessage& message)
    {
        ++questions;
        if (answer == Answer::held) {
            message.setDelayedReply(true);
            _held.append(message);
            return {};
        }
        if (answer == Answer::notFound || settingNamespace != appearanceNamespace
            || key != schemeKey) {
            message.setDelayedReply(true);
            _bus().send(
                message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                         QStringLiteral("Requested setting not found")));
            return {};
        }
        return _answerValue();
    }

signals:
    void SettingChanged(const QString& settingNamespace, const QString& key,
                        const QDBusVariant& value);

private:
    QDBusVariant _answerValue() const
    {
        const QDBusVariant plain {QVariant(value)};
        return answer == Answer::variant ? plain : QDBusVariant(QVariant::fromValue(plain));
    }

    QDBusConnection _bus() const { return QDBusConnection(_connectionName); }

    QString _connectionName;
    QList<QDBusMessage> _held;
};

// A bus daemon of the test's own, which starts no service by itself: a portal is there only
// while the test plays it, whatever the machine has installed.
class PrivateBus
{
public:
    PrivateBus()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) {
            _failure = QStringLiteral("dbus-daemon is missing (scripts/install-deps)");
            return;
        }
        const QString config = _folder.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            _failure = QStringLiteral("cannot write the bus's configuration");
            return;
        }
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                   "1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig>\n  <listen>unix:path="
                   + _folder.filePath(QStringLiteral("bus")).toUtf8()
                   + "</listen>\n  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
                     "    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
                     "    <allow send_destination=\"*\"/>\n    <allow receive_sender=\"*\"/>\n"
                     "  </policy>\n</busconfig>\n");
        file.close();
        _daemon.start(daemon,
                      {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                       QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
        QDeadlineTimer deadline(10s);
        while (!_daemon.canReadLine() && !deadline.hasExpired()
               && _daemon.state() != QProcess::NotRunning)
            _daemon.waitForReadyRead(100);
        _address = QString::fromUtf8(_daemon.readLine()).trimmed();
        if (_address.isEmpty())
            _failure = QStringLiteral("dbus-daemon gave no address: ")
                + QString::fromLocal8Bit(_daemon.readAllStandardError());
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    ~PrivateBus()
    {
        QDBusConnection::disconnectFromBus(programConnection);
        if (_daemon.state() != QProcess::NotRunning) {
            _daemon.terminate();
            if (!_daemon.waitForFinished(5000)) {
                _daemon.kill();
                _daemon.waitForFinished(5000);
            }
        }
    }

    QString failure() const { return _failure; }
    QString address() const { return _address; }

    // The program's connection to the bus.
    QDBusConnection program() const
    {
        return QDBusConnection::connectToBus(_address, programConnection);
    }

    // Returns once the bus has handled everything the program sent before, such as its wish to
    // hear the portal's signals.
    void roundTrip() const { program().interface()->isServiceRegistered(programConnection); }

    static inline const QString programConnection = QStringLiteral("program");

private:
    QTemporaryDir _folder;
    QProcess _daemon;
    QString _address;
    QString _failure;
};

// The portal, played on a thread of its own: the program may wait for it without running its
// event loop, as it does before its first frame, and must still be answered.
class FakePortal
{
public:
    explicit FakePortal(const PrivateBus& bus, Answer answer = Answer::doubleVariant,
                        uint value = 1)
        : _bus(QDBusConnection::connectToBus(bus.address(), connectionName))
        , _adaptor(new SettingsAdaptor(&_root, connectionName))
    {
        _adaptor->answer = answer;
        _adaptor->value = value;
        _root.moveToThread(&_thread);
        _thread.start();
        _registered = _bus.registerObject(portalPath, &_root, QDBusConnection::ExportAdaptors)
            && _bus.registerService(PortalDesktopAppearance::portalName);
    }
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    ~FakePortal()
    {
        _bus.unregisterService(PortalDesktopAppearance::portalName);
        _bus.unregisterObject(portalPath);
        // Back to the thread that destroys it, which is where the bus hears of it going.
        QObject* root = &_root;
        QThread* destroying = QThread::currentThread();
        _onPortalThread([root, destroying] { root->moveToThread(destroying); });
        _thread.quit();
        _thread.wait();
        QDBusConnection::disconnectFromBus(connectionName);
    }

    bool isRegistered() const { return _registered; }

    // The desktop's choice changes to `value`, as the portal announces it.
    void change(uint value, const QString& key = schemeKey)
    {
        _onPortalThread([this, value, key] {
            if (key == schemeKey)
                _adaptor->value = value;
            emit _adaptor->SettingChanged(appearanceNamespace, key, QDBusVariant(QVariant(value)));
        });
    }
    void setAnswer(Answer answer)
    {
        _onPortalThread([this, answer] { _adaptor->answer = answer; });
    }
    void release()
    {
        _onPortalThread([this] { _adaptor->release(); });
    }
    int questions()
    {
        int count = 0;
        _onPortalThread([this, &count] { count = _adaptor->questions; });
        return count;
    }

private:
    template<typename Function>
    void _onPortalThread(Function function)
    {
        QMetaObject::invokeMethod(&_root, function, Qt::BlockingQueuedConnection);
    }

    static inline const QString connectionName = QStringLiteral("fake-portal");

    QThread _thread;
    QDBusConnection _bus;
    QObject _root;
    SettingsAdaptor* _adaptor;
    bool _registered = false;
};

} // namespace

Q_DECLARE_METATYPE(Answer)

class TestDesktopAppearance : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        if (!_bus.failure().isEmpty())
            QSKIP(qPrintable(_bus.failure()));
    }

    // The window waits for the first answer before its first frame; whatever form the answer
    // takes, what it says is what the program follows.
    void theFirstAnswerIsThereBeforeTheWindow_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<uint>("value");
        QTest::addColumn<Scheme>("expected");
        QTest::newRow("dark, in a variant in a variant")
            << Answer::doubleVariant << 1u << Scheme::dark;
        QTest::newRow("dark, in one variant") << Answer::variant << 1u << Scheme::dark;
        QTest::newRow("light") << Answer::doubleVariant << 2u << Scheme::light;
        QTest::newRow("no preference") << Answer::doubleVariant << 0u << Scheme::noPreference;
        QTest::newRow("a value of a later version")
            << Answer::doubleVariant << 3u << Scheme::noPreference;
        QTest::newRow("a portal without the key") << Answer::notFound << 1u << Scheme::noPreference;
    }

    void theFirstAnswerIsThereBeforeTheWindow()
    {
        QFETCH(Answer, answer);
        QFETCH(uint, value);
        QFETCH(Scheme, expected);
        FakePortal portal(_bus, answer, value);
        QVERIFY(portal.isRegistered());
        PortalDesktopAppearance appearance(_bus.program(), 5s);
        appearance.waitForFirstAnswer();
        QCOMPARE(appearance.colourScheme(), expected);
        QCOMPARE(portal.questions(), 1);
    }

    void followsTheDesktopAsItChanges()
    {
        FakePortal portal(_bus, Answer::doubleVariant, 1);
        PortalDesktopAppearance appearance(_bus.program());
        QSignalSpy changes(&appearance, &DesktopAppearance::colourSchemeChanged);
        QVERIFY(changes.wait(5000));
        QCOMPARE(appearance.colourScheme(), Scheme::dark);
        _bus.roundTrip();

        portal.change(2);
        QVERIFY(changes.wait(5000));
        QCOMPARE(appearance.colourScheme(), Scheme::light);
        // Another setting changes, then the scheme again: only the scheme's change counts.
        portal.change(1, QStringLiteral("contrast"));
        portal.change(1);
        QVERIFY(changes.wait(5000));
        QCOMPARE(appearance.colourScheme(), Scheme::dark);
        QCOMPARE(changes.count(), 3);
        QCOMPARE(changes.last().at(0).value<Scheme>(), Scheme::dark);
        portal.change(0);
        QVERIFY(changes.wait(5000));
        QCOMPARE(appearance.colourScheme(), Scheme::noPreference);
    }

    // No portal: no preference, at once; a portal that starts later is asked and followed.
    void aPortalThatComesLaterIsHeard()
    {
        PortalDesktopAppearance appearance(_bus.program(), 5s);
        appearance.waitForFirstAnswer();
        QCOMPARE(appearance.colourScheme(), Scheme::noPreference);

        QSignalSpy changes(&appearance, &DesktopAppearance::colourSchemeChanged);
        FakePortal portal(_bus, Answer::doubleVariant, 1);
        QVERIFY(changes.wait(5000));
        QCOMPARE(appearance.colourScheme(), Scheme::dark);
        _bus.roundTrip();
        portal.change(2);
        QVERIFY(changes.wait(5000));
        QCOMPARE(appearance.colourScheme(), Scheme::light);
    }

    // The window waits no longer than its bound; a portal slower than that is still heard.
    void aSlowPortalIsHeardWhenItAnswers()
    {
        FakePortal portal(_bus, Answer::held, 1);
        PortalDesktopAppearance appearance(_bus.program(), 200ms);
        appearance.waitForFirstAnswer();
        QCOMPARE(appearance.colourScheme(), Scheme::noPreference);

        // Asked again without hurry once the first question ran out of time.
        QTRY_COMPARE_WITH_TIMEOUT(portal.questions(), 2, 5000);
        QSignalSpy changes(&appearance, &DesktopAppearance::colourSchemeChanged);
        portal.release();
        QVERIFY(changes.wait(5000));
        QCOMPARE(appearance.colourScheme(), Scheme::dark);
    }

    void noBusMeansNoPreference()
    {
        PortalDesktopAppearance appearance(QDBusConnection(QStringLiteral("no such bus")));
        appearance.waitForFirstAnswer();
        QCOMPARE(appearance.colourScheme(), Scheme::noPreference);
    }

private:
    PrivateBus _bus;
};

QTEST_GUILESS_MAIN(TestDesktopAppearance)
#include "test_desktop_appearance.moc"
