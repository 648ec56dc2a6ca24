#pragma once

#include "models/local_date_time.h"

#include <QByteArray>
#include <QCoroTask>
#include <QCryptographicHash>
#include <QFuture>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tessaril {

// The files each phone had saved lately, so that an upload sent again because the phone never
// got its answer (the Wi-Fi dropped after the last byte) is recognised and not saved a second
// time. Only an upload of the same name and declared length as one of its phone's saves of the
// last ten minutes, whose file is still in place and unchanged, is a possible retry; only such an
// upload is hashed. In memory only, at most maxPerDevice entries per phone, the oldest going
// first.
class RecentSaves
{
public:
    static constexpr qsizetype maxPerDevice = 256;
    static constexpr qint64 keptSeconds = qint64(10) * 60;

    // One upload that may be a retry: it hashes the upload's pieces as they are written, while
    // a worker hashes the earlier file.
    class Candidate
    {
    public:
        Candidate(QString path, QString name, qint64 size, qint64 mtimeNs, quint64 inode);
        void add(const QByteArray& piece) { _hash.addData(piece); }
        // The earlier file's name when the upload is byte for byte that file, still in place and
        // unchanged; nothing otherwise.
        QCoro::Task<std::optional<QString>> sameAs();

    private:
        QString _path;
        QString _name;
        qint64 _size;
        qint64 _mtimeNs;
        quint64 _inode;
        QCryptographicHash _hash {QCryptographicHash::Sha256};
        QFuture<QByteArray> _earlier;
    };

    // A candidate for an upload of `name` with the declared `length` from `deviceId`, when it
    // may be a retry of one of that phone's recent saves.
    std::unique_ptr<Candidate> candidate(const QString& deviceId, const QString& name,
                                         std::optional<quint64> length, const LocalDateTime& now);

    // Remembers the file just saved at `path` for the upload of `name` and `length`.
    void remember(const QString& deviceId, const QString& name, qint64 length, const QString& path,
                  const LocalDateTime& now);

private:
    struct Entry
    {
        QString name;
        qint64 length;
        QString path;
        qint64 size;
        qint64 mtimeNs;
        quint64 inode;
        qint64 savedAtUs;
    };

    static void _dropOld(std::vector<Entry>& entries, qint64 nowUs);

    std::map<QString, std::vector<Entry>> _byDevice;
};

} // namespace tessaril
