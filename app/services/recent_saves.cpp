#include "services/recent_saves.h"

#include <QCoroFuture>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <sys/stat.h>

namespace tessaril {

namespace {

constexpr qint64 microsecondsPerSecond = 1'000'000;

struct FileState
{
    qint64 size;
    qint64 mtimeNs;
    quint64 inode;
};

// The file at `path` as the system sees it now, when it is a regular file.
std::optional<FileState> stateOf(const QString& path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return FileState {static_cast<qint64>(status.st_size),
                      static_cast<qint64>(status.st_mtim.tv_sec) * 1'000'000'000
                          + status.st_mtim.tv_nsec,
                      static_cast<quint64>(status.st_ino)};
}

bool unchanged(const QString& path, qint64 size, qint64 mtimeNs, quint64 inode)
{
    const auto state = stateOf(path);
    return state && state->size == size && state->mtimeNs == mtimeNs && state->inode == inode;
}

// The SHA-256 of the file at `path`, read on a worker; empty when it cannot be read whole.
QByteArray hashFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return hash.result();
}

} // namespace

RecentSaves::Candidate::Candidate(QString path, QString name, qint64 size, qint64 mtimeNs,
                                  quint64 inode)
    : _path(std::move(path))
    , _name(std::move(name))
    , _size(size)
    , _mtimeNs(mtimeNs)
    , _inode(inode)
    , _earlier(QtConcurrent::run(&hashFile, _path))
{
}

QCoro::Task<std::optional<QString>> RecentSaves::Candidate::sameAs()
{
    const QByteArray earlier = co_await _earlier;
    // Checked again once both hashes are known: the file may have changed while it was read.
    if (earlier.isEmpty() || earlier != _hash.result()
        || !unchanged(_path, _size, _mtimeNs, _inode))
        co_return std::nullopt;
    co_return _name;
}

void RecentSaves::_dropOld(std::vector<Entry>& entries, qint64 nowUs)
{
    // A clock set back makes no entry young again for longer than the ten minutes.
    std::erase_if(entries, [nowUs](const Entry& entry) {
        const qint64 age = nowUs - entry.savedAtUs;
        return age < 0 || age > keptSeconds * microsecondsPerSecond;
    });
}

std::unique_ptr<RecentSaves::Candidate> RecentSaves::candidate(const QString& deviceId,
                                                               const QString& name,
                                                               std::optional<quint64> length,
                                                               const LocalDateTime& now)
{
    const auto found = _byDevice.find(deviceId);
    if (!length || found == _byDevice.end())
        return nullptr;
    _dropOld(found->second, now.toMicrosecondsSinceEpoch());
    // The newest save of the name and length: a retry repeats the upload just before it.
    for (auto entry = found->second.crbegin(); entry != found->second.crend(); ++entry) {
        if (entry->name != name || static_cast<quint64>(entry->length) != *length)
            continue;
        if (!unchanged(entry->path, entry->size, entry->mtimeNs, entry->inode))
            return nullptr;
        return std::make_unique<Candidate>(entry->path, entry->path.section(u'/', -1), entry->size,
                                           entry->mtimeNs, entry->inode);
    }
    if (found->second.empty())
        _byDevice.erase(found);
    return nullptr;
}

void RecentSaves::remember(const QString& deviceId, const QString& name, qint64 length,
                           const QString& path, const LocalDateTime& now)
{
    const auto state = stateOf(path);
    if (!state)
        return;
    std::vector<Entry>& entries = _byDevice[deviceId];
    const qint64 nowUs = now.toMicrosecondsSinceEpoch();
    _dropOld(entries, nowUs);
    if (entries.size() >= maxPerDevice)
        entries.erase(entries.begin());
    entries.push_back({name, length, path, state->size, state->mtimeNs, state->inode, nowUs});
}

} // namespace tessaril
