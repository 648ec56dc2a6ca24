#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace tessaril {

// A failure of the download folder's file system. what() names the full path, for the log; the
// phone is told only the file's name (phoneText()), never where this desktop keeps its files;
// cause() is the system's own words alone ("No space left on device"), for the window, and
// errorCode() the system's number for them (an errno; 0 where the system reported nothing).
class ReceiveFileError : public std::runtime_error
{
public:
    ReceiveFileError(const std::string& logged, std::string told, std::string cause,
                     int errorCode = 0)
        : std::runtime_error(logged)
        , _told(std::move(told))
        , _cause(std::move(cause))
        , _errorCode(errorCode)
    {
    }

    const std::string& phoneText() const { return _told; }
    const std::string& cause() const { return _cause; }
    int errorCode() const { return _errorCode; }

private:
    std::string _told;
    std::string _cause;
    int _errorCode;
};

// The file of one upload in the download folder. It is written without a name, so that an
// upload cut off by anything, a kill or a power cut included, leaves nothing that looks like a
// received file; it gets its name only once it is whole. Where the file system cannot make
// unnamed files, or the system cannot (the portable build, see variant()), it is written under a
// hidden temporary name (".{name}.tessaril-part") that the next start removes. Every name it
// gives, the temporary one too, fits the folder's limit on the length of a name.
//
// Finishing an upload for good takes three steps, in this order: syncData(), name(),
// syncFolder(). A target that is dropped without keep() removes whatever of it has a name.
class ReceiveTarget
{
public:
    // The two builds of the calls to the system beneath (services/file_sink.h); the CMake option
    // TESSARIL_PORTABLE_FILE_SINK chooses, and every system but Linux has the portable one.
    enum class Variant {
        // Linux's own calls: an unnamed file wherever the file system can make one, and a large
        // upload written to the disk while it arrives.
        linuxCalls,
        // POSIX calls alone, as on macOS: always the hidden temporary name, and nothing written
        // behind.
        portable,
    };
    // The one this program was built with.
    static Variant variant();

    // Opens the download folder and creates an empty file in it for `name` (a name shaped like
    // the leftover of a cut-off upload loses its leading dots). Throws
    // ReceiveFileError ("cannot create {folder}/{name}: …") for any failure, as every other
    // operation does for its own.
    static std::unique_ptr<ReceiveTarget> create(const QString& folder, const QString& name);
    // The same in a folder already open: `folderFd` is the folder at the path `folder`, and the
    // target takes it over (closing it when creating fails), so that the file lands in that very
    // folder whatever has come to the path meanwhile.
    static std::unique_ptr<ReceiveTarget> create(int folderFd, const QString& folder,
                                                 const QString& name);

    ~ReceiveTarget();
    ReceiveTarget(const ReceiveTarget&) = delete;
    ReceiveTarget& operator=(const ReceiveTarget&) = delete;

    // The saved file's path once named; until then the path it is meant to get first, which is
    // what error texts name.
    const QString& path() const { return _path; }

    // Straight from the socket's buffer to the file: the one copy the upload path makes.
    void write(const QByteArray& bytes);

    // From now on the file goes to the disk while it arrives, a few megabytes at a time, on a
    // worker thread, so that syncData() waits only for the last part rather than for the whole
    // file after its last byte. Errors of that early writing are reported by syncData(). Where
    // the system cannot start the disk on a part (the portable build), this does nothing.
    void writeBehind();

    // Gives the file this modification time (milliseconds since the epoch) once its last byte
    // is written, before it is named, so that it keeps the date it had on the phone. A failure
    // is left unreported: the file is whole, only its date is today's.
    void setModified(qint64 millisecondsSinceEpoch);

    // Waits, on a worker thread, until the file's bytes are on stable storage; then closes a
    // duplicate of its descriptor, which is where network file systems and quotas report write
    // errors.
    QCoro::Task<void> syncData();

    // Gives the file its name: `name` itself, else the first free numbered variant of it
    // (photo_2.jpg, photo_3.jpg, …), each shortened where the folder's limit requires it (see
    // numberedName). Nothing that exists is ever replaced, followed or opened.
    // Closes the file; a failed close fails the naming and leaves no name behind.
    void name();

    // Waits, on a worker thread, until the folder's new entry is on stable storage.
    QCoro::Task<void> syncFolder();

    // The file is the user's now: nothing is removed when the target goes.
    void keep() { _kept = true; }

    // Closes the file and removes its name, if it has one; failures are ignored.
    void remove();

    // Removes what uploads cut off by a crash left under hidden temporary names in `folder`:
    // only regular files named like that, never a link or a folder. Returns their names.
    static QStringList removeLeftovers(const QString& folder);

private:
    ReceiveTarget(int folderFd, qsizetype nameMax, int fileFd, QString folder, QString name,
                  QString temporaryName);

    void _close();
    void _writeBack();
    void _linkUnnamed();
    void _renameTemporary();
    // Fails the upload when its file was removed while it was written: the bytes would go to a
    // file without a name, and the phone must not be told that they were saved.
    void _checkStillNamed() const;

    int _folderFd;
    // The longest name, in bytes, that the folder's file system takes.
    qsizetype _nameMax;
    int _fd;
    QString _folder;
    QString _name;
    // Empty for an unnamed file.
    QString _temporaryName;
    // The name that error texts give: the first one the file is meant to get, then its own.
    QString _shownName;
    QString _path;
    QString _savedName;
    bool _kept = false;
    bool _writeBehind = false;
    qint64 _written = 0;
    // Everything before this offset has been handed to the disk.
    qint64 _writtenBack = 0;
    // Set while a worker starts the disk on a part; one part at a time per file.
    std::shared_ptr<std::atomic<bool>> _writingBack;
};

} // namespace tessaril
