#pragma once

#include <QString>
#include <QStringList>

namespace tessaril::http {

// Why a request was answered as it was, in the words of the stages and handlers that served it:
// each check that decides something adds one text, and the request's log line ends with them.
// The texts are for the log only; none of them is ever sent to the client.
class RequestReasons
{
public:
    void add(const QString& reason) { _reasons.append(reason); }
    bool isEmpty() const { return _reasons.isEmpty(); }
    // Every reason in the order it was added, separated by single spaces.
    QString joined() const { return _reasons.join(QLatin1Char(' ')); }

private:
    QStringList _reasons;
};

} // namespace tessaril::http
