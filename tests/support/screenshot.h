#pragma once

#include <QDir>
#include <QWidget>

namespace tessaril::test {

// Saves what `widget` shows as "<name>.png" in the folder named by TESSARIL_SCREENSHOTS, so a
// person can look at each screen state; does nothing when the variable is not set.
inline void saveScreenshot(QWidget& widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("TESSARIL_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

} // namespace tessaril::test
