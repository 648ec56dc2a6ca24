#include "services/discovery_service.h"

namespace tessaril {

namespace {

const QString category = QStringLiteral("mdns");
const QString instancePrefix = QStringLiteral("tessaril-");
constexpr qsizetype identifierShown = 8;

// How many UTF-16 units the character starting at `index` takes: a surrogate pair is one
// character and is never split.
qsizetype characterLengthAt(const QString& text, qsizetype index)
{
    return index + 1 < text.size() && text.at(index).isHighSurrogate()
            && text.at(index + 1).isLowSurrogate()
        ? 2
        : 1;
}

qsizetype lastCharacterLength(const QString& text)
{
    const qsizetype size = text.size();
    return size >= 2 && text.at(size - 1).isLowSurrogate() && text.at(size - 2).isHighSurrogate()
        ? 2
        : 1;
}

// "key=value" within the 255 bytes a TXT entry may hold: the value loses whole characters from
// its end until the entry fits.
MdnsTxtEntry txtEntry(const QString& key, const QString& value)
{
    const QByteArray keyBytes = key.toUtf8();
    // The 1 is for the "=": with the key "deviceName" the value gets 255 - 10 - 1 = 244 bytes.
    const qsizetype budget = DiscoveryService::maxTxtEntryBytes - keyBytes.size() - 1;

    // Every character takes at least one byte, so characters beyond the budget can never stay;
    // leaving them out first keeps the cut cheap for a very long name.
    QString kept = value;
    qsizetype end = 0;
    for (qsizetype characters = 0; end < kept.size() && characters < budget; ++characters)
        end += characterLengthAt(kept, end);
    kept.truncate(end);

    QByteArray valueBytes = kept.toUtf8();
    // 300 emoji of 4 bytes each are first cut to 244 characters (976 bytes), then lose one at a
    // time here until 61 remain, exactly 244 bytes. The first cut bounds the number of rounds,
    // each of which encodes the text again.
    while (!kept.isEmpty() && valueBytes.size() > budget) {
        kept.chop(lastCharacterLength(kept));
        valueBytes = kept.toUtf8();
    }
    return {keyBytes, valueBytes};
}

QString errorText(const std::exception& error)
{
    return logSafe(QString::fromUtf8(error.what()));
}

} // namespace

DiscoveryService::DiscoveryService(const Settings& settings, MdnsBroadcaster& broadcaster,
                                   LogService& log, QObject* parent)
    : QObject(parent)
    , _settings(settings)
    , _broadcaster(broadcaster)
    , _log(log)
{
    connect(&_broadcaster, &MdnsBroadcaster::responderLost, this, [this] {
        _log.warn(category,
                  QStringLiteral("mDNS responder went away; ") + serviceType
                      + QStringLiteral(" is announced again when it is back"));
    });
    connect(&_broadcaster, &MdnsBroadcaster::republished, this, [this](const QString& name) {
        _log.info(category,
                  QStringLiteral("Advertising ") + serviceType + QStringLiteral(" again as \"")
                      + logSafe(name) + QStringLiteral("\""));
    });
    connect(&_broadcaster, &MdnsBroadcaster::renamed, this,
            [this](const QString& from, const QString& to) {
                _log.warn(category,
                          QStringLiteral("Name \"") + logSafe(from)
                              + QStringLiteral("\" is taken on the network; advertising ")
                              + serviceType + QStringLiteral(" as \"") + logSafe(to)
                              + QStringLiteral("\""));
            });
    connect(&_broadcaster, &MdnsBroadcaster::failed, this, [this](const QString& error) {
        _log.error(category,
                   QStringLiteral("Failed to advertise ") + serviceType + QStringLiteral(": ")
                       + logSafe(error));
    });
}

MdnsAnnouncement DiscoveryService::_announcementFor(int port) const
{
    const QString deviceId = _settings.deviceId();
    return {instancePrefix + deviceId.left(identifierShown),
            serviceType,
            port,
            {txtEntry(QStringLiteral("deviceId"), deviceId),
             txtEntry(QStringLiteral("deviceName"), _settings.deviceName())}};
}

QCoro::Task<void> DiscoveryService::startAdvertising(std::optional<int> port)
{
    const Lifetime::Watch alive = _lifetime.watch();
    if (_current) {
        _current.reset();
        co_await alive(_broadcaster.withdraw());
    }

    _current = _announcementFor(port.value_or(_settings.port()));
    const MdnsAnnouncement announcement = *_current;
    const QString deviceName = _settings.deviceName();
    try {
        co_await alive(_broadcaster.publish(announcement));
    } catch (const ObjectGone&) {
        throw;
    } catch (const std::exception& error) {
        _log.error(category,
                   QStringLiteral("Failed to advertise ") + serviceType + QStringLiteral(": ")
                       + errorText(error));
        throw;
    }
    _log.info(category,
              QStringLiteral("Advertising ") + serviceType + QStringLiteral(" as \"")
                  + logSafe(announcement.name) + QStringLiteral("\" on port ")
                  + QString::number(announcement.port) + QStringLiteral(" (deviceName=\"")
                  + logSafe(deviceName) + QStringLiteral("\")"));
}

QCoro::Task<void> DiscoveryService::stopAdvertising()
{
    if (!_current)
        co_return;
    _log.info(category, QStringLiteral("Stopped advertising"));
    // Forgotten before the wait, so that dispose() may be followed by destruction at once.
    _current.reset();
    co_await _lifetime.watch()(_broadcaster.withdraw());
}

void DiscoveryService::dispose()
{
    detach(QStringLiteral("Withdrawing the announcement"), stopAdvertising());
}

} // namespace tessaril
