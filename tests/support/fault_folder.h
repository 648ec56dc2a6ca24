#pragma once

#include "support/temp_folder.h"
#include "support/wait.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/mount.h>
#include <sys/vfs.h>

namespace tessaril::test {

// A folder on a FUSE file system of the tests' own (fault_fs) that passes `source` through to
// `mountPoint`, as a network or removable disk would be: it makes no unnamed files and knows no
// rename that refuses to replace; on request it holds syncs back or fails closes. Mounting needs
// /dev/fuse and root (or CAP_SYS_ADMIN); where it is refused, isMounted() is false and error()
// says why. Unmounted when it goes, also when the test fails.
class FaultFolder
{
public:
    // With `nameMax`, names longer than that many bytes are refused, and the file system tells
    // that limit when asked.
    FaultFolder(const QString& source, const QString& mountPoint, int nameMax = 0)
        : _mountPoint(mountPoint)
    {
        QDir().mkpath(source);
        QDir().mkpath(mountPoint);
        _process.setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments {source,
                               mountPoint,
                               QStringLiteral("--journal"),
                               _control("journal"),
                               QStringLiteral("--hold-file-sync"),
                               _control("hold-file-sync"),
                               QStringLiteral("--hold-folder-sync"),
                               _control("hold-folder-sync"),
                               QStringLiteral("--fail-close-while"),
                               _control("fail-close")};
        if (nameMax > 0)
            arguments << QStringLiteral("--name-max") << QString::number(nameMax);
        _process.start(QStringLiteral(TESSARIL_FAULT_FS), arguments);
        if (!_process.waitForStarted(10000)) {
            _error = _process.errorString();
            return;
        }
        waitFor(
            [&] {
                struct statfs status = {};
                _mounted = ::statfs(QFile::encodeName(mountPoint).constData(), &status) == 0
                    && status.f_type == fuseMagic;
                return _mounted || _process.state() != QProcess::Running;
            },
            10000);
        if (_mounted)
            return;
        _process.waitForFinished(1000);
        _error = QString::fromLocal8Bit(_process.readAll()).trimmed();
        if (_error.isEmpty())
            _error = QStringLiteral("the file system did not appear");
    }

    ~FaultFolder()
    {
        holdFileSyncs(false);
        holdFolderSyncs(false);
        failCloses(false);
        if (_process.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(_process.processId()), SIGTERM);
            if (!_process.waitForFinished(10000)) {
                _process.kill();
                _process.waitForFinished(5000);
            }
        }
        if (_mounted)
            ::umount2(QFile::encodeName(_mountPoint).constData(), MNT_DETACH);
    }
    FaultFolder(const FaultFolder&) = delete;
    FaultFolder& operator=(const FaultFolder&) = delete;

    bool isMounted() const { return _mounted; }
    QString error() const { return _error; }

    // While on, a sync of a file (or of a folder) waits, as on a slow disk (at most 60 s).
    void holdFileSyncs(bool on) { _set("hold-file-sync", on); }
    void holdFolderSyncs(bool on) { _set("hold-folder-sync", on); }
    // While on, every close of a file fails with "Disk quota exceeded".
    void failCloses(bool on) { _set("fail-close", on); }

    // What reached the file system so far, one line each: "fdatasync /.a.tessaril-part",
    // "fsync /a", "fsyncdir /", "rename /a /b", "link /a /b", "failed close /a".
    QStringList journal() const
    {
        return QString::fromLocal8Bit(readFile(_control("journal")))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Waits (bounded) until the journal has a line starting with `start`.
    bool waitForJournal(const QString& start, int timeoutMs = 10000) const
    {
        return QTest::qWaitFor(
            [&] {
                for (const QString& line : journal()) {
                    if (line.startsWith(start))
                        return true;
                }
                return false;
            },
            timeoutMs);
    }

private:
    static constexpr long fuseMagic = 0x65735546;

    QString _control(const char* name) const { return _controls.filePath(QLatin1String(name)); }
    void _set(const char* name, bool on)
    {
        if (on)
            writeFile(_control(name), QByteArray());
        else
            QFile::remove(_control(name));
    }

    QString _mountPoint;
    QTemporaryDir _controls;
    QProcess _process;
    bool _mounted = false;
    QString _error;
};

} // namespace tessaril::test
