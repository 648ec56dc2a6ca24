#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>

namespace tessaril::test {

// Pseudo-random bytes of any length; the same seed gives the same bytes.
inline QByteArray randomBytes(qsizetype size, quint32 seed)
{
    const qsizetype words = (size + 3) / 4;
    QByteArray bytes(words * 4, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(bytes.data()), words);
    bytes.truncate(size);
    return bytes;
}

// Random bytes that differ from run to run.
inline QByteArray randomBytes(qsizetype size)
{
    return randomBytes(size, QRandomGenerator::global()->generate());
}

// The SHA-256 digest in lower-case hex, to compare payloads with what was saved.
inline QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

} // namespace tessaril::test
