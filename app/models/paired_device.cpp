#include "models/paired_device.h"

#include "models/json_text.h"

#include <stdexcept>

namespace tessaril {

namespace {

// A member that is null counts as absent, so the readers below handle both cases alike. The
// pointer refers into the given object and is good only as long as that object lives unchanged.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// Only absence and a wrong type are errors; an empty string is accepted as it is.
QString requiredString(const nlohmann::ordered_json& object, const char* name)
{
    const auto* value = member(object, name);
    if (!value)
        throw std::runtime_error(std::string("paired device without \"") + name + "\"");
    if (!value->is_string())
        throw std::runtime_error(std::string("paired device member \"") + name
                                 + "\" is not a string but " + value->type_name());
    return qStringFromJson(*value);
}

std::optional<QString> optionalString(const nlohmann::ordered_json& object, const char* name)
{
    const auto* value = member(object, name);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throw std::runtime_error(std::string("paired device member \"") + name
                                 + "\" is not a string but " + value->type_name());
    return qStringFromJson(*value);
}

} // namespace

PairedDevice PairedDevice::fromJson(const nlohmann::ordered_json& object)
{
    if (!object.is_object())
        throw std::runtime_error(std::string("paired device entry is not an object but ")
                                 + object.type_name());
    PairedDevice device;
    device.id = requiredString(object, "id");
    device.deviceName = requiredString(object, "deviceName");
    if (const auto* port = member(object, "port")) {
        if (!port->is_number_integer())
            throw std::runtime_error(std::string("paired device member \"port\" is not an "
                                                 "integer but ")
                                     + port->type_name());
        device.port = port->get<int>();
    } else {
        device.port = 7777;
    }
    device.lastKnownIP = optionalString(object, "lastKnownIP");
    if (const auto seen = optionalString(object, "lastSeen"))
        device.lastSeen = LocalDateTime::fromIsoString(*seen);
    device.credentialSha256 = optionalString(object, "credentialSha256");
    return device;
}

nlohmann::ordered_json PairedDevice::toJson() const
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["id"] = id.toStdString();
    object["deviceName"] = deviceName.toStdString();
    object["port"] = port;
    object["lastKnownIP"] = lastKnownIP ? nlohmann::ordered_json(lastKnownIP->toStdString())
                                        : nlohmann::ordered_json(nullptr);
    object["lastSeen"] = lastSeen ? nlohmann::ordered_json(lastSeen->toIsoString().toStdString())
                                  : nlohmann::ordered_json(nullptr);
    if (credentialSha256)
        object["credentialSha256"] = credentialSha256->toStdString();
    return object;
}

QList<PairedDevice> pairedDevicesFromJson(const QString& text)
{
    nlohmann::ordered_json array;
    try {
        array = parseJson(text.toUtf8());
    } catch (const std::runtime_error& error) {
        // The parser's words alone do not say which stored text they are about.
        throw std::runtime_error(std::string("the paired-device list is not JSON: ")
                                 + error.what());
    }
    if (!array.is_array())
        throw std::runtime_error(std::string("the paired-device list is not a JSON array but ")
                                 + array.type_name());
    QList<PairedDevice> devices;
    devices.reserve(static_cast<qsizetype>(array.size()));
    // One malformed entry throws out of the loop and the devices read before it are dropped, so
    // the caller gets the whole list or none of it. An empty array gives an empty list.
    for (const auto& element : array)
        devices.append(PairedDevice::fromJson(element));
    return devices;
}

QString pairedDevicesToJson(const QList<PairedDevice>& devices)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const PairedDevice& device : devices)
        array.push_back(device.toJson());
    return QString::fromUtf8(compactJson(array));
}

} // namespace tessaril
