#pragma once

#include "support/temp_folder.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace tessaril::test {

struct CurlResult
{
    int exitCode = -1;
    int status = 0;
    QByteArray body;
};

// The program as a phone reaches it: curl over HTTPS on the loopback address, trusting the
// self-signed certificate as a phone does after pairing.
class Phone
{
public:
    Phone(const QString& workFolder, quint16 port, QString token, QString deviceId)
        : _work(workFolder)
        , _port(port)
        , _token(std::move(token))
        , _deviceId(std::move(deviceId))
    {
    }

    QStringList args(const QString& path, const QStringList& extra) const
    {
        return QStringList {
                   QStringLiteral("-k"),         QStringLiteral("-sS"),
                   QStringLiteral("--noproxy"),  QStringLiteral("*"),
                   QStringLiteral("--max-time"), QStringLiteral("30"),
                   QStringLiteral("-H"),         QStringLiteral("Authorization: Bearer ") + _token,
                   QStringLiteral("-o"),         _work + QStringLiteral("/answer"),
                   QStringLiteral("-w"),         QStringLiteral("%{http_code}")}
        + extra + QStringList {QStringLiteral("https://127.0.0.1:%1%2").arg(_port).arg(path)};
    }

    CurlResult run(const QString& path, const QStringList& extra) const
    {
        QFile::remove(_work + QStringLiteral("/answer"));
        QProcess curl;
        curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        curl.start(QStringLiteral("curl"), args(path, extra));
        CurlResult result;
        if (!curl.waitForStarted(10000))
            return result;
        if (!curl.waitForFinished(40000)) {
            curl.kill();
            curl.waitForFinished(5000);
            return result;
        }
        result.exitCode = curl.exitCode();
        result.status = curl.readAllStandardOutput().toInt();
        result.body = readFile(_work + QStringLiteral("/answer"));
        return result;
    }

    CurlResult pair(const QByteArray& body) const
    {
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
        writeFile(file, content);
        QStringList extra {QStringLiteral("-H"),
                           QStringLiteral("X-Device-Id: ") + _deviceId,
                           QStringLiteral("-H"),
                           QStringLiteral("X-Filename: ") + encodedName,
                           QStringLiteral("-H"),
                           QStringLiteral("Content-Type: application/octet-stream"),
                           QStringLiteral("--data-binary"),
                           QLatin1Char('@') + file};
        if (chunked)
            extra << QStringLiteral("-H") << QStringLiteral("Transfer-Encoding: chunked");
        return run(QStringLiteral("/receive"), extra);
    }

    // An upload fed through curl's standard input, which the test cuts off.
    void startStreamingUpload(QProcess& curl, const QString& encodedName) const
    {
        curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        curl.start(QStringLiteral("curl"),
                   args(QStringLiteral("/receive"),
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
};

} // namespace tessaril::test
