#pragma once

#include <QAbstractSocket>
#include <QFile>
#include <QList>
#include <QSslSocket>
#include <optional>

namespace tessaril::test {

// What the kernel holds for one TCP connection of this machine over IPv4: bytes written to it
// that the peer has not acknowledged yet (sent or still waiting for room), and bytes received
// that the program has not read. How a test sees that a server has taken everything a client
// sent, or that an answer waits for a client that reads slowly, without guessing at a time.
struct TcpQueues
{
    qint64 unacknowledged = 0;
    qint64 unread = 0;
};

// The queues of the connection whose own end is at `localPort` and whose peer is at
// `remotePort`, as /proc/net/tcp shows them; nothing when there is no such connection.
inline std::optional<TcpQueues> tcpQueues(quint16 localPort, quint16 remotePort)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "  sl  local_address rem_address   st tx_queue:rx_queue ...", addresses as "0100007F:1F90".
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 5)
            continue;
        const auto port = [](const QByteArray& address) {
            return address.mid(address.indexOf(':') + 1).toUInt(nullptr, 16);
        };
        if (port(fields.at(1)) != localPort || port(fields.at(2)) != remotePort)
            continue;
        const QList<QByteArray> queues = fields.at(4).split(':');
        if (queues.size() != 2)
            continue;
        return TcpQueues {queues.at(0).toLongLong(nullptr, 16),
                          queues.at(1).toLongLong(nullptr, 16)};
    }
    return std::nullopt;
}

// Whether the other end of `socket` has read everything written to it: nothing waits in the
// socket's buffers or unacknowledged in the kernel, and nothing is left unread at the peer.
inline bool peerHasRead(const QAbstractSocket& socket)
{
    if (socket.bytesToWrite() > 0)
        return false;
    if (const auto* tls = qobject_cast<const QSslSocket*>(&socket);
        tls && tls->encryptedBytesToWrite() > 0)
        return false;
    const auto mine = tcpQueues(socket.localPort(), socket.peerPort());
    const auto theirs = tcpQueues(socket.peerPort(), socket.localPort());
    return mine && theirs && mine->unacknowledged == 0 && theirs->unread == 0;
}

} // namespace tessaril::test
