#pragma once

// What the HTTPS server tests share: a throwaway certificate, a TLS client that speaks raw
// HTTP/1.1 and frames the answers with Beast's response parser, and bounded waits.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QList>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace tessaril::test {

// A self-signed RSA-2048 certificate for 127.0.0.1, made once per test program.
inline QSslConfiguration serverTlsConfiguration()
{
    static const QSslConfiguration configuration = [] {
        EVP_PKEY* key = EVP_RSA_gen(2048);
        X509* certificate = X509_new();
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(certificate, name);
        X509_sign(certificate, key, EVP_sha256());

        const auto pem = [](auto write) {
            BIO* bio = BIO_new(BIO_s_mem());
            write(bio);
            char* data = nullptr;
            const long size = BIO_get_mem_data(bio, &data);
            QByteArray text(data, size);
            BIO_free(bio);
            return text;
        };
        const QByteArray certificatePem
            = pem([&](BIO* bio) { PEM_write_bio_X509(bio, certificate); });
        const QByteArray keyPem = pem([&](BIO* bio) {
            PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
        });
        X509_free(certificate);
        EVP_PKEY_free(key);

        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(certificatePem, QSsl::Pem));
        tls.setPrivateKey(QSslKey(keyPem, QSsl::Rsa, QSsl::Pem));
        return tls;
    }();
    return configuration;
}

// Runs the event loop until `done()` holds or `timeoutMs` has passed; says whether it holds.
template<typename Predicate> bool spinUntil(Predicate done, qint64 timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(1);
    limit.start(static_cast<int>(std::max<qint64>(timeoutMs, 0)));
    loop.exec();
    return done();
}

struct ReceivedResponse
{
    int status = 0;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    std::optional<QByteArray> header(QByteArrayView name) const
    {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return std::nullopt;
    }
};

// A phone as the server sees it: a TLS connection that sends whatever bytes a test gives it.
class TlsClient
{
public:
    TlsClient() { socket.setPeerVerifyMode(QSslSocket::VerifyNone); }

    // From `from` when given, another loopback address for example.
    bool connectTo(quint16 port, qint64 timeoutMs = 5000, const QHostAddress& from = {})
    {
        if (!from.isNull() && !socket.bind(from))
            return false;
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        return spinUntil(
                   [&] {
                       return socket.isEncrypted()
                           || socket.state() == QAbstractSocket::UnconnectedState;
                   },
                   timeoutMs)
            && socket.isEncrypted();
    }

    void send(const QByteArray& bytes)
    {
        socket.write(bytes);
        socket.flush();
    }

    // The next answer, or nothing when none arrives in time or the bytes are no valid answer.
    std::optional<ReceivedResponse> readResponse(qint64 timeoutMs = 5000)
    {
        namespace bhttp = boost::beast::http;
        bhttp::response_parser<bhttp::string_body> parser;
        parser.eager(true);
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            if (!_pending.isEmpty()) {
                boost::beast::error_code ec;
                const std::size_t used = parser.put(
                    boost::asio::const_buffer(_pending.constData(),
                                              static_cast<std::size_t>(_pending.size())),
                    ec);
                _pending.remove(0, static_cast<qsizetype>(used));
                if (ec && ec != bhttp::error::need_more) {
                    qWarning("not an HTTP answer: %s", ec.message().c_str());
                    return std::nullopt;
                }
                if (parser.is_done())
                    return _take(parser.release());
                if (!ec && used > 0)
                    continue;
            }
            spinUntil(
                [&] {
                    return socket.bytesAvailable() > 0
                        || socket.state() == QAbstractSocket::UnconnectedState;
                },
                deadline.remainingTime());
            if (socket.bytesAvailable() == 0)
                return std::nullopt;
            _pending += socket.readAll();
        }
    }

    bool waitUntilClosed(qint64 timeoutMs = 5000)
    {
        return spinUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                         timeoutMs);
    }

    // Bytes received after the last answer that no answer accounted for.
    QByteArray unexpectedBytes() { return _pending + socket.readAll(); }

    QSslSocket socket;

private:
    template<typename Message> static ReceivedResponse _take(Message message)
    {
        ReceivedResponse response;
        response.status = static_cast<int>(message.result_int());
        for (const auto& field : message) {
            response.headers.append(
                {QByteArray(field.name_string().data(),
                            static_cast<qsizetype>(field.name_string().size())),
                 QByteArray(field.value().data(), static_cast<qsizetype>(field.value().size()))});
        }
        response.body
            = QByteArray(message.body().data(), static_cast<qsizetype>(message.body().size()));
        return response;
    }

    QByteArray _pending;
};

struct CurlResult
{
    bool finished = false;
    int exitCode = -1;
    QByteArray output;
    QByteArray diagnostics;
};

// Runs curl against the local server and waits at most `timeoutMs`; a curl that outlives the
// wait is killed.
inline CurlResult runCurl(const QStringList& arguments, int timeoutMs)
{
    QProcess curl;
    QSignalSpy finished(&curl, &QProcess::finished);
    curl.start(QStringLiteral("curl"), arguments);
    CurlResult result;
    result.finished = finished.wait(timeoutMs) || !finished.isEmpty();
    if (!result.finished) {
        curl.kill();
        curl.waitForFinished(2000);
    }
    result.exitCode = curl.exitCode();
    result.output = curl.readAllStandardOutput();
    result.diagnostics = curl.readAllStandardError();
    return result;
}

} // namespace tessaril::test
