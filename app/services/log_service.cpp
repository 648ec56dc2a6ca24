/*
 * Keeps the newest log entries in a bounded deque and mirrors them to an append-only file. The
 * level helpers and add() store an entry, queue its formatted bytes in _pending and then emit the
 * signals; the zero timer later has _writePending() hand the whole batch to the sink. Bytes are
 * queued only while a sink is open, so entries added before init() or after close() never reach
 * the file.
 */
#include "services/log_service.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <stdexcept>

namespace tessaril {

QString logLevelText(LogLevel level)
{
    switch (level) {
    case LogLevel::info:
        return QStringLiteral("INFO");
    case LogLevel::warn:
        return QStringLiteral("WARN");
    case LogLevel::error:
        return QStringLiteral("ERROR");
    }
    // Reached only by a value outside the three enumerators, which gives a null string.
    return {};
}

QString LogEntry::format() const
{
    // "INFO" is padded to "INFO " and "ERROR" already fills the five characters, so the bracket
    // starts equally far from the level in both.
    return time.toIsoString() + QLatin1Char(' ') + logLevelText(level).leftJustified(5)
        + QStringLiteral(" [") + category + QStringLiteral("] ") + message;
}

LogService& LogService::instance()
{
    static LogService service;
    return service;
}

LogService::LogService(const Clock* clock, QObject* parent)
    : QObject(parent)
    , _clock(clock)
{
    _writeTimer.setSingleShot(true);
    _writeTimer.setInterval(0);
    connect(&_writeTimer, &QTimer::timeout, this, &LogService::_writePending);
    // A clock passed in stays the caller's and must outlive this object; only the fallback is
    // owned here.
    if (!_clock) {
        _ownClock = std::make_unique<SystemClock>();
        _clock = _ownClock.get();
    }
}

// Lines still queued are written, as the history writes records still waiting.
LogService::~LogService()
{
    close();
}

void LogService::init(const AppDataFolder& folder)
{
    try {
        _openFile(folder.path() + QStringLiteral("/tessaril.log"));
    } catch (const std::exception& failure) {
        // Both are reset before warn(), so the warning goes to memory alone and isFileOpen()
        // reports false.
        _file.reset();
        _sink.reset();
        warn(QStringLiteral("log"),
             QStringLiteral("Could not open log file: ") + QString::fromUtf8(failure.what()));
    }
}

void LogService::_openFile(const QString& path)
{
    const QFileInfo info(path);
    // Size is checked only on opening: 2,097,152 bytes stay in place, one more is moved, and a
    // running log may grow past the limit.
    if (info.exists() && info.size() > rotateAboveBytes) {
        const QString older = path + QStringLiteral(".1");
        // QFile::rename() does not overwrite, so the previous older file has to go first.
        if (QFile::exists(older) && !QFile::remove(older))
            throw std::runtime_error("cannot remove " + older.toStdString());
        if (!QFile::rename(path, older))
            throw std::runtime_error("cannot move " + path.toStdString() + " to "
                                     + older.toStdString());
    }
    auto sink = std::make_unique<QFile>(path);
    if (!sink->open(QIODevice::WriteOnly | QIODevice::Append))
        throw std::runtime_error(sink->errorString().toStdString() + " (" + path.toStdString()
                                 + ")");
    // Set only once the open has succeeded, so a throw above leaves both members as they were.
    _file = path;
    _sink = std::move(sink);
}

void LogService::info(const QString& category, const QString& message)
{
    add(LogLevel::info, category, message);
}

void LogService::warn(const QString& category, const QString& message)
{
    add(LogLevel::warn, category, message);
}

void LogService::error(const QString& category, const QString& message)
{
    add(LogLevel::error, category, message);
}

void LogService::add(LogLevel level, const QString& category, const QString& message)
{
    _entries.push_back(LogEntry {_clock->now(), level, category, message});
    // With 1,000 entries held, the new one makes 1,001 and the oldest is dropped before any
    // listener hears of the addition.
    while (_entries.size() > static_cast<std::size_t>(maxEntries))
        _entries.pop_front();
    const LogEntry& entry = _entries.back();

    if (_sink) {
        _pending += entry.format().toUtf8();
        _pending += '\n';
        if (!_writeTimer.isActive())
            _writeTimer.start();
    }
    emit entryAdded(entry);
    emit changed();
}

void LogService::_writePending()
{
    // close() calls this directly, so a timer still running has to be stopped here.
    _writeTimer.stop();
    if (!_sink || _pending.isEmpty())
        return;
    // A failed write is dropped: the entries stay in memory and later writes are still tried.
    _sink->write(_pending);
    _sink->flush();
    _pending.clear();
}

QList<LogEntry> LogService::entries() const
{
    return QList<LogEntry>(_entries.begin(), _entries.end());
}

QString LogService::dump() const
{
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(_entries.size()));
    for (const LogEntry& entry : _entries)
        lines.append(entry.format());
    return lines.join(QLatin1Char('\n'));
}

void LogService::clear()
{
    // _pending is left alone, so lines already queued still reach the file.
    _entries.clear();
    emit cleared();
    emit changed();
}

void LogService::close()
{
    // Must come before the sink is reset, because without a sink the queued lines are not written.
    // _file keeps its value after closing.
    _writePending();
    if (_sink) {
        _sink->flush();
        _sink->close();
        _sink.reset();
    }
}

} // namespace tessaril
