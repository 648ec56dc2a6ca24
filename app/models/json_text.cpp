/*
 * Converts between JSON values and Qt byte arrays and strings; a parse failure leaves here as
 * std::runtime_error, so callers need not catch the JSON library's own exceptions.
 */
#include "models/json_text.h"

#include <stdexcept>

namespace tessaril {

QByteArray compactJson(const nlohmann::ordered_json& value)
{
    // Invalid UTF-8 inside a string is written as U+FFFD; the library's default handler would
    // throw.
    const std::string text
        = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

nlohmann::ordered_json parseJson(const QByteArray& utf8)
{
    try {
        return nlohmann::ordered_json::parse(utf8.cbegin(), utf8.cend());
    } catch (const nlohmann::ordered_json::exception& error) {
        throw std::runtime_error(error.what());
    }
}

QString qStringFromJson(const nlohmann::ordered_json& stringValue)
{
    const auto& text = stringValue.get_ref<const std::string&>();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace tessaril
