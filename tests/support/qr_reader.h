#pragma once

#include <QImage>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace tessaril::test {

// What a phone's camera reads from `image`, decoded by zbarimg; its raw bytes as UTF-8.
inline QString decode(const QImage& image)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("code.png"));
    if (!image.save(path))
        return QStringLiteral("<image not saved>");
    QProcess zbar;
    zbar.start(
        QStringLiteral("zbarimg"),
        {QStringLiteral("--raw"), QStringLiteral("--quiet"), QStringLiteral("-Sbinary"), path});
    if (!zbar.waitForFinished(15000)) {
        zbar.kill();
        zbar.waitForFinished(5000);
        return QStringLiteral("<zbarimg did not finish>");
    }
    QByteArray text = zbar.readAllStandardOutput();
    if (text.endsWith('\n'))
        text.chop(1);
    return QString::fromUtf8(text);
}

} // namespace tessaril::test
