#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QTemporaryFile>

namespace tessaril::test {

// What curl made of one request.
struct CurlResult
{
    bool finished = false; // false: killed when the wait ran out
    int exitCode = -1;
    int status = 0; // 0: no answer
    QByteArray body;
    QByteArray diagnostics; // what curl wrote to its error output (-v adds the exchange)
};

// The options that let curl reach the server on this machine as a paired phone does: no proxy,
// and the server's self-signed certificate trusted by its key when `pinned` is given (curl then
// refuses any other), else without a look.
inline QStringList curlTrustArguments(const QSslCertificate& pinned = QSslCertificate())
{
    QStringList arguments {QStringLiteral("-k"), QStringLiteral("--noproxy"), QStringLiteral("*")};
    if (!pinned.isNull()) {
        arguments << QStringLiteral("--pinnedpubkey")
                  << QStringLiteral("sha256//")
                + QString::fromLatin1(QCryptographicHash::hash(pinned.publicKey().toDer(),
                                                               QCryptographicHash::Sha256)
                                          .toBase64());
    }
    return arguments;
}

// Runs curl with `arguments` (the request: options, headers, body, address) and waits at most
// `timeoutMs`; a curl that outlives the wait is killed.
inline CurlResult runCurl(const QStringList& arguments, int timeoutMs = 40000,
                          const QSslCertificate& pinned = QSslCertificate())
{
    CurlResult result;
    QTemporaryFile answer;
    if (!answer.open())
        return result;
    answer.close();
    QProcess curl;
    QSignalSpy finished(&curl, &QProcess::finished);
    curl.start(QStringLiteral("curl"),
               curlTrustArguments(pinned)
                   + QStringList {QStringLiteral("-sS"), QStringLiteral("-o"), answer.fileName(),
                                  QStringLiteral("-w"), QStringLiteral("%{http_code}")}
                   + arguments);
    result.finished = finished.wait(timeoutMs) || !finished.isEmpty();
    if (!result.finished) {
        curl.kill();
        curl.waitForFinished(5000);
        return result;
    }
    result.exitCode = curl.exitStatus() == QProcess::NormalExit ? curl.exitCode() : -1;
    result.status = curl.readAllStandardOutput().toInt();
    result.diagnostics = curl.readAllStandardError();
    if (answer.open())
        result.body = answer.readAll();
    return result;
}

} // namespace tessaril::test
