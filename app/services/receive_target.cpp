#include "services/receive_target.h"

#include "services/file_name.h"
#include "services/file_sink.h"

#include <QCoroFuture>
#include <QFile>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace tessaril {

namespace {

const QString temporarySuffix = QStringLiteral(".tessaril-part");

const QString cannotCreate = QStringLiteral("cannot create ");
const QString cannotWrite = QStringLiteral("cannot write ");
const QString cannotSync = QStringLiteral("cannot sync ");
const QString cannotClose = QStringLiteral("cannot close ");
const QString wasRemoved = QStringLiteral(" was removed while it was written");
const QString theDownloadFolder = QStringLiteral("the download folder");

// Where a failure happened: a file in the download folder, or the folder itself (no name).
struct Place
{
    QString folder;
    QString name;

    QString path() const { return name.isEmpty() ? folder : folder + QLatin1Char('/') + name; }
    QString told() const { return name.isEmpty() ? theDownloadFolder : name; }
};

[[noreturn]] void fail(int error, const QString& what, const Place& place)
{
    const std::string cause = std::generic_category().message(error);
    const QString reason = QStringLiteral(": ") + QString::fromStdString(cause);
    throw ReceiveFileError(QString(what + place.path() + reason).toStdString(),
                           QString(what + place.told() + reason).toStdString(), cause, error);
}

[[noreturn]] void fail(const QString& what, const Place& place)
{
    fail(errno, what, place);
}

// The longest name, in bytes, that the file system of the open folder takes.
qsizetype nameMaxOf(int folderFd)
{
    const long limit = ::fpathconf(folderFd, _PC_NAME_MAX);
    // -1: no limit, or none that the system can tell; the common one is then the best guess.
    return limit > 0 ? qsizetype(limit) : qsizetype(NAME_MAX);
}

// ".{name}.tessaril-part", or ".{name}_{counter}.tessaril-part" when that is taken; the name is
// shortened where the whole would not fit the folder's limit.
QString temporaryName(const QString& name, qint64 counter, qsizetype nameMax)
{
    const QString numbered = counter > 1 ? QLatin1Char('_') + QString::number(counter) : QString();
    const qsizetype room = nameMax - 1 - utf8Size(numbered) - utf8Size(temporarySuffix);
    return QLatin1Char('.') + fitToBytes(name, room) + numbered + temporarySuffix;
}

bool isTemporaryName(const QByteArray& name)
{
    const QByteArray suffix = temporarySuffix.toLatin1();
    return name.startsWith('.') && name.endsWith(suffix) && name.size() > suffix.size() + 1;
}

// Cut-off uploads are found at the next start by their name alone: a file that a phone names like
// one is saved without its leading dots, so that it is never taken for one and deleted.
QString unlikeLeftover(const QString& name)
{
    if (!isTemporaryName(name.toUtf8()))
        return name;
    qsizetype dots = 0;
    while (dots < name.size() && name.at(dots) == QLatin1Char('.'))
        ++dots;
    return name.mid(dots);
}

struct SyncOutcome
{
    int error = 0;
    bool closing = false;
};

// Runs on a worker thread. The descriptor is a duplicate made for this job alone, so the worker
// touches nothing that the upload handler still uses, and closing it is the job's own business.
SyncOutcome syncAndClose(int fd, bool dataOnly)
{
    SyncOutcome outcome;
    if (filesink::syncToDisk(fd, dataOnly) != 0)
        outcome.error = errno;
    // Closing is where NFS and FUSE flush what they still hold and report what failed; every
    // close does it, a duplicate's too.
    if (::close(fd) != 0 && outcome.error == 0)
        outcome = {errno, true};
    return outcome;
}

// Waiting for the disk takes from well under a millisecond to seconds (a busy disk, a network
// file system); on the event loop it would hold back every connection and the window for that
// long. So the wait runs on a thread of Qt's pool: the one place where the program has threads
// of its own. The job gets a duplicate of `fd` and nothing else; the coroutine resumes on the
// event loop and touches only its own frame there.
QCoro::Task<void> syncOnWorker(int fd, bool dataOnly, Place place)
{
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        fail(cannotSync, place);
    const SyncOutcome outcome = co_await QtConcurrent::run(&syncAndClose, copy, dataOnly);
    if (outcome.error != 0)
        fail(outcome.error, outcome.closing ? cannotClose : cannotSync, place);
}

// How much of a file arrives before the disk is started on it.
constexpr qint64 writeBehindStep = 8LL * 1024 * 1024;

// Runs on a worker thread, with a duplicate descriptor of its own. Only starts the disk on the
// range and waits for nothing: an error of that writing stays recorded for the file, and the
// sync of syncData() reports it.
void startWritingBack(int fd, qint64 from, qint64 length,
                      const std::shared_ptr<std::atomic<bool>>& busy)
{
    filesink::startWritingBack(fd, from, length);
    ::close(fd);
    busy->store(false);
}

} // namespace

std::unique_ptr<ReceiveTarget> ReceiveTarget::create(const QString& folder,
                                                     const QString& requestedName)
{
    const int folderFd
        = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        fail(cannotCreate, {folder, unlikeLeftover(requestedName)});
    return create(folderFd, folder, requestedName);
}

std::unique_ptr<ReceiveTarget> ReceiveTarget::create(int folderFd, const QString& folder,
                                                     const QString& requestedName)
{
    const QString name = unlikeLeftover(requestedName);
    const qsizetype nameMax = nameMaxOf(folderFd);
    const auto failCreating = [&] {
        const int error = errno;
        ::close(folderFd);
        fail(error, cannotCreate, {folder, numberedName(name, 1, nameMax)});
    };

    const int unnamed = filesink::createUnnamed(folderFd);
    if (unnamed >= 0)
        return std::unique_ptr<ReceiveTarget>(
            new ReceiveTarget(folderFd, nameMax, unnamed, folder, name, QString()));
    // The system, or the folder's file system, makes no unnamed files.
    if (errno != EOPNOTSUPP)
        failCreating();

    for (qint64 counter = 1;; ++counter) {
        const QString temporary = temporaryName(name, counter, nameMax);
        // O_EXCL fails on anything that exists at the path, a link or a folder included, so an
        // upload never follows a link and never touches a file that was there before.
        const int fd = ::openat(folderFd, QFile::encodeName(temporary).constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0)
            return std::unique_ptr<ReceiveTarget>(
                new ReceiveTarget(folderFd, nameMax, fd, folder, name, temporary));
        if (errno != EEXIST)
            failCreating();
    }
}

ReceiveTarget::ReceiveTarget(int folderFd, qsizetype nameMax, int fileFd, QString folder,
                             QString name, QString temporaryName)
    : _folderFd(folderFd)
    , _nameMax(nameMax)
    , _fd(fileFd)
    , _folder(std::move(folder))
    , _name(std::move(name))
    , _temporaryName(std::move(temporaryName))
    , _shownName(numberedName(_name, 1, _nameMax))
    , _path(_folder + QLatin1Char('/') + _shownName)
{
}

ReceiveTarget::~ReceiveTarget()
{
    if (!_kept)
        remove();
    _close();
    ::close(_folderFd);
}

void ReceiveTarget::writeBehind()
{
    _writeBehind = filesink::canWriteBehind();
}

void ReceiveTarget::write(const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(_fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail(cannotWrite, {_folder, _shownName});
        }
        data += written;
        left -= written;
    }
    _written += bytes.size();
    if (_writeBehind && _written - _writtenBack >= writeBehindStep)
        _writeBack();
}

void ReceiveTarget::_writeBack()
{
    if (!_writingBack)
        _writingBack = std::make_shared<std::atomic<bool>>(false);
    // The part still under way is left to finish; the next write hands over all since.
    if (_writingBack->exchange(true))
        return;
    const int copy = ::fcntl(_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        _writingBack->store(false);
        return;
    }
    const qint64 from = std::exchange(_writtenBack, _written);
    QThreadPool::globalInstance()->start(
        [copy, from, length = _written - from, busy = _writingBack] {
            startWritingBack(copy, from, length, busy);
        });
}

void ReceiveTarget::setModified(qint64 millisecondsSinceEpoch)
{
    // futimens() is POSIX, on macOS too: both file sinks' systems have it.
    timespec times[2] = {};
    times[0].tv_sec = static_cast<time_t>(millisecondsSinceEpoch / 1000);
    times[0].tv_nsec = static_cast<long>(millisecondsSinceEpoch % 1000) * 1'000'000;
    times[1] = times[0];
    ::futimens(_fd, times);
}

QCoro::Task<void> ReceiveTarget::syncData()
{
    if (!_temporaryName.isEmpty())
        _checkStillNamed();
    return syncOnWorker(_fd, true, {_folder, _shownName});
}

void ReceiveTarget::name()
{
    if (_temporaryName.isEmpty()) {
        _linkUnnamed();
        // The descriptor is the only way to the unnamed file, so it is closed only once the file
        // has its name; a close that fails takes the name back.
        if (::close(std::exchange(_fd, -1)) != 0) {
            const int error = errno;
            ::unlinkat(_folderFd, QFile::encodeName(_savedName).constData(), 0);
            _savedName.clear();
            fail(error, cannotClose, {_folder, _shownName});
        }
    } else {
        _checkStillNamed();
        if (::close(std::exchange(_fd, -1)) != 0)
            fail(cannotClose, {_folder, _shownName});
        _renameTemporary();
    }
    _shownName = _savedName;
    _path = _folder + QLatin1Char('/') + _savedName;
}

QCoro::Task<void> ReceiveTarget::syncFolder()
{
    return syncOnWorker(_folderFd, false, {_folder, QString()});
}

void ReceiveTarget::remove()
{
    _close();
    for (QString* name : {&_savedName, &_temporaryName}) {
        if (!name->isEmpty())
            ::unlinkat(_folderFd, QFile::encodeName(*name).constData(), 0);
        name->clear();
    }
}

QStringList ReceiveTarget::removeLeftovers(const QString& folder)
{
    QStringList removed;
    const int folderFd
        = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return removed;
    DIR* entries = ::fdopendir(folderFd);
    if (!entries) {
        ::close(folderFd);
        return removed;
    }
    while (const dirent* entry = ::readdir(entries)) {
        if (!isTemporaryName(QByteArray(entry->d_name)))
            continue;
        struct stat status = {};
        if (::fstatat(folderFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(status.st_mode))
            continue;
        if (::unlinkat(folderFd, entry->d_name, 0) == 0)
            removed << QFile::decodeName(entry->d_name);
    }
    ::closedir(entries);
    return removed;
}

void ReceiveTarget::_close()
{
    if (_fd >= 0)
        ::close(std::exchange(_fd, -1));
}

void ReceiveTarget::_linkUnnamed()
{
    for (qint64 counter = 1;; ++counter) {
        const QString name = numberedName(_name, counter, _nameMax);
        // Linking fails on anything that exists under the name, a link or a folder included: the
        // link is not followed, and nothing there is replaced.
        if (filesink::nameUnnamed(_fd, _folderFd, QFile::encodeName(name).constData()) == 0) {
            _savedName = name;
            return;
        }
        if (errno != EEXIST)
            fail(cannotCreate, {_folder, name});
    }
}

void ReceiveTarget::_renameTemporary()
{
    const QByteArray temporary = QFile::encodeName(_temporaryName);
    bool renameCanRefuse = true;
    for (qint64 counter = 1;; ++counter) {
        const QString name = numberedName(_name, counter, _nameMax);
        const QByteArray encoded = QFile::encodeName(name);
        int result = -1;
        if (renameCanRefuse) {
            result
                = filesink::renameExclusive(_folderFd, temporary.constData(), encoded.constData());
            // Some systems, and some file systems (FUSE ones among them), cannot refuse.
            if (result != 0 && filesink::isUnsupported(errno))
                renameCanRefuse = false;
        }
        // A link fails on an existing entry just as the rename would; the temporary name goes
        // once the file has its own.
        if (!renameCanRefuse) {
            result = ::linkat(_folderFd, temporary.constData(), _folderFd, encoded.constData(), 0);
            if (result == 0)
                ::unlinkat(_folderFd, temporary.constData(), 0);
        }
        if (result == 0) {
            _temporaryName.clear();
            _savedName = name;
            return;
        }
        if (errno != EEXIST)
            fail(cannotCreate, {_folder, name});
    }
}

void ReceiveTarget::_checkStillNamed() const
{
    struct stat status = {};
    if (::fstat(_fd, &status) != 0)
        fail(cannotWrite, {_folder, _shownName});
    if (status.st_nlink == 0)
        throw ReceiveFileError(QString(_path + wasRemoved).toStdString(),
                               QString(_shownName + wasRemoved).toStdString(),
                               "it was removed while it was written");
}

} // namespace tessaril
