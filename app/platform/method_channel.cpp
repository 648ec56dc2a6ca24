/*
 * Routes a method call to the handler registered under the channel's name and hands back its
 * reply. The factories are the way to build a reply, which keeps its kind and its filled fields in
 * agreement.
 */
#include "platform/method_channel.h"

namespace tessaril {

MethodReply::MethodReply(Kind kind, QVariant value, QString code, QString message)
    : _kind(kind)
    , _value(std::move(value))
    , _errorCode(std::move(code))
    , _errorMessage(std::move(message))
{
}

MethodReply MethodReply::success(QVariant value)
{
    return MethodReply(Kind::value, std::move(value), {}, {});
}

MethodReply MethodReply::failure(QString code, QString message)
{
    return MethodReply(Kind::error, {}, std::move(code), std::move(message));
}

MethodReply MethodReply::notImplemented()
{
    return MethodReply(Kind::notImplemented, {}, {}, {});
}

void MethodChannels::registerHandler(const QString& channel, Handler handler)
{
    // QHash::emplace overwrites an existing entry, unlike its standard library namesake, so
    // registering twice leaves the later handler.
    if (handler)
        _handlers.emplace(channel, std::move(handler));
    else
        _handlers.remove(channel);
}

QCoro::Task<MethodReply> MethodChannels::invoke(QString channel, QString method,
                                                QVariant argument) const
{
    // A copy, so that a handler that unregisters its own channel while it runs stays alive.
    const Handler handler = _handlers.value(channel);
    if (!handler)
        co_return MethodReply::notImplemented();
    // The handler receives references to this coroutine's own parameters, which stay alive until
    // its task has finished.
    co_return co_await handler(method, argument);
}

} // namespace tessaril
