#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace tessaril {

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the event loop, so that logging out or
// `kill` runs the same orderly quit as the tray menu; a signal that was ignored when the program
// started (SIGHUP under nohup) is left ignored. One instance per process.
class QuitSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

signals:
    // `name` is the signal's name, such as "SIGTERM".
    void quitRequested(const QString& name);

private:
    void _onReadable();

    QSocketNotifier* _notifier = nullptr;
    // The signals this instance handles.
    QList<int> _watched;
};

} // namespace tessaril
