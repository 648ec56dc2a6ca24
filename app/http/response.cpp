/*
 * Builds answers with a fitting Content-Type and finds headers by a linear scan in list order.
 */
#include "http/response.h"

#include "models/json_text.h"

#include <algorithm>

namespace tessaril::http {

Response Response::json(int status, const nlohmann::ordered_json& value)
{
    QByteArray body = compactJson(value);
    // The cast matters where char is signed: byte 0xC3, the first of "é" in UTF-8, would be
    // negative there and pass as ASCII.
    const bool ascii = std::all_of(body.cbegin(), body.cend(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    QByteArray type = ascii ? QByteArrayLiteral("application/json")
                            : QByteArrayLiteral("application/json; charset=utf-8");
    return Response {
        status, {{QByteArrayLiteral("Content-Type"), std::move(type)}}, std::move(body)};
}

Response Response::text(int status, QByteArray body)
{
    return Response {
        status,
        {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/plain; charset=utf-8")}},
        std::move(body)};
}

std::optional<QByteArray> Response::header(QByteArrayView name) const
{
    // A header present with an empty value yields an empty array, not nullopt.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

} // namespace tessaril::http
