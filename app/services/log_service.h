#pragma once

#include "models/local_date_time.h"
#include "platform/app_data_folder.h"
#include "platform/clock.h"
#include "text/log_safe.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <memory>
#include <optional>

class QFile;

namespace tessaril {

enum class LogLevel { info, warn, error };

// "INFO", "WARN" or "ERROR".
QString logLevelText(LogLevel level);

// One immutable log entry.
struct LogEntry
{
    LocalDateTime time;
    LogLevel level = LogLevel::info;
    QString category;
    QString message;

    // "{time} {level} [{category}] {message}", the level padded to five characters.
    QString format() const;
};

// The application's one log: the latest 1,000 entries in memory for the log screen, and every
// entry appended to "tessaril.log" in the application data folder. File writes are queued and
// done on the event loop, in order, never on the caller's path.
class LogService : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxEntries = 1000;
    static constexpr qint64 rotateAboveBytes = 2'097'152;

    // The process-wide log.
    static LogService& instance();

    // Separate instances exist only for tests; the program uses instance().
    explicit LogService(const Clock* clock = nullptr, QObject* parent = nullptr);
    ~LogService() override;

    // Opens "tessaril.log" in `folder`, first moving a file larger than 2 MiB to "tessaril.log.1".
    // Never fails: when the file cannot be opened, logging goes on in memory only.
    void init(const AppDataFolder& folder);

    void info(const QString& category, const QString& message);
    void warn(const QString& category, const QString& message);
    void error(const QString& category, const QString& message);
    void add(LogLevel level, const QString& category, const QString& message);

    QList<LogEntry> entries() const;
    int entryCount() const { return static_cast<int>(_entries.size()); }
    // Every in-memory entry as its file line, joined with "\n".
    QString dump() const;
    // Empties the in-memory log; the file keeps every line.
    void clear();
    // Writes everything queued, then closes the file. Later entries stay in memory only.
    void close();

    std::optional<QString> filePath() const { return _file; }
    bool isFileOpen() const { return _sink != nullptr; }

signals:
    void entryAdded(const tessaril::LogEntry& entry);
    void cleared();
    // After every change of the in-memory log.
    void changed();

private:
    void _openFile(const QString& path);
    void _writePending();

    const Clock* _clock;
    std::unique_ptr<Clock> _ownClock;
    std::deque<LogEntry> _entries;
    std::optional<QString> _file;
    std::unique_ptr<QFile> _sink;
    QByteArray _pending;
    // Writes the lines queued during one turn of the event loop at the end of it: a zero timer,
    // which costs the loop no wake-up as a queued call does for every line.
    QTimer _writeTimer;
};

} // namespace tessaril
