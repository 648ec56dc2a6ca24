#pragma once

#include "support/curl.h"
#include "support/temp_folder.h"

#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

namespace tessaril::test {

// The program as a phone reaches it: curl over HTTPS on the loopback address, trusting the
// self-signed certificate as a phone does after pairing, by its key when `pinned` is given.
class Phone
{
public:
    Phone(const QString& workFolder, quint16 port, QString token, QString deviceId,
          const QSslCertificate& pinned = QSslCertificate())
        : _work(workFolder)
        , _port(port)
        , _token(std::move(token))
        , _deviceId(std::move(deviceId))
        , _pinned(pinned)
    {
    }

    QStringList args(const QString& path, const QStringList& extra) const
    {
        // The path follows the port directly, so it must begin with a slash: 7777 and /ping end
        // the address in :7777/ping. It is filled in last, so that a percent escape in it is not
        // taken for a place marker.
        return QStringList {QStringLiteral("--max-time"), QStringLiteral("30"),
                            QStringLiteral("-H"), QStringLiteral("Authorization: Bearer ") + _token}
        + extra + QStringList {QStringLiteral("https://127.0.0.1:%1%2").arg(_port).arg(path)};
    }

    CurlResult run(const QString& path, const QStringList& extra) const
    {
        return runCurl(args(path, extra), 40000, _pinned);
    }

    CurlResult pair(const QByteArray& body) const
    {
        // The body is a curl argument, so it must be UTF-8 text and not begin with @, which curl
        // takes for a file name.
        return run(QStringLiteral("/pair"),
                   {QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                    QStringLiteral("--data-binary"), QString::fromUtf8(body)});
    }

    CurlResult ping() const
    {
        return run(QStringLiteral("/ping"),
                   {QStringLiteral("-H"), QStringLiteral("X-Device-Id: ") + _deviceId});
    }

    // Sends `content` as the file `encodedName`; chunked when asked, else with its length.
    CurlResult upload(const QString& encodedName, const QByteArray& content,
                      bool chunked = false) const
    {
        const QString file = _work + QStringLiteral("/outgoing");
        // Each upload overwrites this one file in the work folder, which must exist.
        writeFile(file, content);
        QStringList extra {QStringLiteral("-H"),
                           QStringLiteral("X-Device-Id: ") + _deviceId,
                           QStringLiteral("-H"),
                           QStringLiteral("X-Filename: ") + encodedName,
                           QStringLiteral("-H"),
                           QStringLiteral("Content-Type: application/octet-stream"),
                           QStringLiteral("--data-binary"),
                           QLatin1Char('@') + file};
        // Given this header, curl sends chunks instead of a Content-Length.
        if (chunked)
            extra << QStringLiteral("-H") << QStringLiteral("Transfer-Encoding: chunked");
        return run(QStringLiteral("/receive"), extra);
    }

    // Sends `text` to POST /text.
    CurlResult sendText(const QByteArray& text) const
    {
        const QString file = _work + QStringLiteral("/outgoing-text");
        writeFile(file, text);
        return run(QStringLiteral("/text"),
                   {QStringLiteral("-H"), QStringLiteral("X-Device-Id: ") + _deviceId,
                    QStringLiteral("-H"), QStringLiteral("Content-Type: text/plain; charset=utf-8"),
                    QStringLiteral("--data-binary"), QLatin1Char('@') + file});
    }

    // An upload fed through curl's standard input, which the test cuts off.
    void startStreamingUpload(QProcess& curl, const QString& encodedName) const
    {
        curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Reading standard input with -T would make this a PUT, hence -X POST. The call does not
        // wait for curl; the caller writes the body, within the 30 seconds that args() allows.
        curl.start(QStringLiteral("curl"),
                   curlTrustArguments(_pinned) + QStringList {QStringLiteral("-sS")}
                       + args(QStringLiteral("/receive"),
                              {QStringLiteral("-H"), QStringLiteral("X-Device-Id: ") + _deviceId,
                               QStringLiteral("-H"), QStringLiteral("X-Filename: ") + encodedName,
                               QStringLiteral("-X"), QStringLiteral("POST"), QStringLiteral("-T"),
                               QStringLiteral("-")}));
    }

private:
    QString _work;
    quint16 _port;
    QString _token;
    QString _deviceId;
    QSslCertificate _pinned;
};

} // namespace tessaril::test
