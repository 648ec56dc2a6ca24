#pragma once

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QVariant>
#include <functional>

namespace tessaril {

// The answer to one method call over a channel: a value, an error with a code and a message, or
// "not implemented" when nobody on the other side knows the channel or the method.
class MethodReply
{
public:
    enum class Kind { value, error, notImplemented };

    static MethodReply success(QVariant value = {});
    static MethodReply failure(QString code, QString message);
    static MethodReply notImplemented();

    Kind kind() const { return _kind; }
    bool isSuccess() const { return _kind == Kind::value; }
    bool isError() const { return _kind == Kind::error; }
    bool isNotImplemented() const { return _kind == Kind::notImplemented; }

    // Set only on success; an invalid QVariant is a success without a value.
    const QVariant& value() const { return _value; }
    // Set only on an error.
    const QString& errorCode() const { return _errorCode; }
    const QString& errorMessage() const { return _errorMessage; }

    friend bool operator==(const MethodReply&, const MethodReply&) = default;

private:
    MethodReply(Kind kind, QVariant value, QString code, QString message);

    Kind _kind;
    QVariant _value;
    QString _errorCode;
    QString _errorMessage;
};

// The named method channels between the application and the program that hosts it. The host
// registers one handler per channel name; the application calls a method on a channel by name
// and awaits the reply, without knowing who answers or how.
class MethodChannels
{
public:
    using Handler
        = std::function<QCoro::Task<MethodReply>(const QString& method, const QVariant& argument)>;

    // Replaces the channel's handler; an empty handler unregisters the channel.
    void registerHandler(const QString& channel, Handler handler);

    // Calls `method` on `channel`. A channel without a handler answers "not implemented". What a
    // handler throws reaches the caller.
    QCoro::Task<MethodReply> invoke(QString channel, QString method, QVariant argument = {}) const;

private:
    QHash<QString, Handler> _handlers;
};

// The channel on which the application asks the host whether it starts at login, and changes it.
namespace launchAtStartup {
inline const QString channel = QStringLiteral("io.tessaril.app/launch_at_startup");
// No argument; answers a bool.
inline const QString isEnabled = QStringLiteral("isEnabled");
// Argument: a QVariantMap {"enabled": bool}.
inline const QString setEnabled = QStringLiteral("setEnabled");
inline const QString enabledKey = QStringLiteral("enabled");
} // namespace launchAtStartup

} // namespace tessaril
