#pragma once

#include <QAbstractSocket>
#include <QFile>
#include <QList>
#include <QSslSocket>
#include <QtEndian>
#include <compare>
#include <map>
#include <optional>
#include <utility>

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

// One end of an IPv4 TCP connection.
struct TcpEnd
{
    quint32 address = 0;
    quint16 port = 0;

    auto operator<=>(const TcpEnd&) const = default;
};

// The queues of every IPv4 connection of this machine, as /proc/net/tcp shows them at one moment,
// by the connection's own end and its peer's. (The kernel takes milliseconds to list them: a test
// that looks at many connections reads the table once.)
using TcpQueueTable = std::map<std::pair<TcpEnd, TcpEnd>, TcpQueues>;

inline TcpQueueTable tcpQueueTable()
{
    TcpQueueTable connections;
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return connections;
    // "  sl  local_address rem_address   st tx_queue:rx_queue ...", ends as "0100007F:1F90": the
    // address's bytes in network order read as one number of this machine, the port in hex.
    const auto end = [](const QByteArray& text) {
        const qsizetype colon = text.indexOf(':');
        return TcpEnd {qFromBigEndian(static_cast<quint32>(text.left(colon).toUInt(nullptr, 16))),
                       static_cast<quint16>(text.mid(colon + 1).toUInt(nullptr, 16))};
    };
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 5)
            continue;
        const QList<QByteArray> queues = fields.at(4).split(':');
        if (queues.size() != 2)
            continue;
        connections.emplace(
            std::pair(end(fields.at(1)), end(fields.at(2))),
            TcpQueues {queues.at(0).toLongLong(nullptr, 16), queues.at(1).toLongLong(nullptr, 16)});
    }
    return connections;
}

// The queues of the connection whose own end is at `localPort` and whose peer is at
// `remotePort`; nothing when there is no such connection.
inline std::optional<TcpQueues> tcpQueues(quint16 localPort, quint16 remotePort)
{
    for (const auto& [ends, queues] : tcpQueueTable()) {
        if (ends.first.port == localPort && ends.second.port == remotePort)
            return queues;
    }
    return std::nullopt;
}

// Whether the other end of `socket` has read everything written to it: nothing waits in the
// socket's buffers or unacknowledged in the kernel, and nothing is left unread at the peer.
// Over IPv4, as `table` shows the kernel's queues.
inline bool peerHasRead(const QAbstractSocket& socket, const TcpQueueTable& table)
{
    if (socket.bytesToWrite() > 0)
        return false;
    if (const auto* tls = qobject_cast<const QSslSocket*>(&socket);
        tls && tls->encryptedBytesToWrite() > 0)
        return false;
    const TcpEnd own {socket.localAddress().toIPv4Address(), socket.localPort()};
    const TcpEnd peer {socket.peerAddress().toIPv4Address(), socket.peerPort()};
    const auto mine = table.find(std::pair(own, peer));
    const auto theirs = table.find(std::pair(peer, own));
    return mine != table.end() && theirs != table.end() && mine->second.unacknowledged == 0
        && theirs->second.unread == 0;
}

inline bool peerHasRead(const QAbstractSocket& socket)
{
    return peerHasRead(socket, tcpQueueTable());
}

} // namespace tessaril::test
