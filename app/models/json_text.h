#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

namespace tessaril {

// JSON as this program writes it: compact, members in their given order, non-ASCII text as is.
QByteArray compactJson(const nlohmann::ordered_json& value);

// Parses UTF-8 JSON text. Throws std::runtime_error with the parser's description.
nlohmann::ordered_json parseJson(const QByteArray& utf8);

QString qStringFromJson(const nlohmann::ordered_json& stringValue);

} // namespace tessaril
