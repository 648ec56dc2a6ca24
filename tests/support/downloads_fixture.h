#pragma once

#include "models/transfer_record.h"
#include "support/server_fixture.h"

#include <QDir>
#include <QTemporaryDir>

namespace tessaril::test {

// A server whose download folder is "Downloads" inside a folder of its own, so that a test sees
// anything landing next to it, keeping the records it announces as the core gets them. `phones`
// are paired; the server is not started yet, so that a test can set its limits or settings
// first.
struct DownloadsFixture : ServerFixture
{
    QTemporaryDir root;
    QString downloads = root.filePath(QStringLiteral("Downloads"));
    QList<TransferRecord> records;

    explicit DownloadsFixture(const QList<PairedDevice>& phones = {})
    {
        QDir().mkpath(downloads);
        pairing.setDownloadPath(downloads);
        if (!phones.isEmpty())
            pairing.savePairedDevices(phones);
        QObject::connect(&server, &ServerService::fileReceived, &server,
                         [this](const TransferRecord& record) { records.append(record); });
    }

    // A phone last known at 127.0.0.1, where the tests' requests come from.
    static PairedDevice phoneAtLoopback(const QString& id, const QString& name)
    {
        return PairedDevice {id, name, 0, QStringLiteral("127.0.0.1"), std::nullopt};
    }
};

} // namespace tessaril::test
