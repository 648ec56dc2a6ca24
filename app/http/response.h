#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

namespace tessaril::http {

// What a handler answers. The server writes Date, Content-Length and Connection itself and
// never Transfer-Encoding; such headers among `headers` are left out of the answer, except that
// "Connection: close" makes the server close the connection after this response.
struct Response
{
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // Compact UTF-8 JSON; "application/json", with "; charset=utf-8" when the text has any byte
    // outside ASCII.
    static Response json(int status, const nlohmann::ordered_json& value);
    // "text/plain; charset=utf-8".
    static Response text(int status, QByteArray body);

    // The first value of header `name`, compared without regard to case.
    std::optional<QByteArray> header(QByteArrayView name) const;
};

} // namespace tessaril::http
