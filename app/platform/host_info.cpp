/*
 * Answers questions about the machine from QSysInfo, and about the program from QCoreApplication.
 */
#include "platform/host_info.h"

#include <QCoreApplication>
#include <QSysInfo>

namespace tessaril {

QString SystemHostInfo::hostName() const
{
    return QSysInfo::machineHostName();
}

QString SystemHostInfo::osVersion() const
{
    return QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelType()
        + QLatin1Char(' ') + QSysInfo::kernelVersion() + QLatin1Char(')');
}

QString SystemHostInfo::applicationVersion() const
{
    const QString version = QCoreApplication::applicationVersion();
    // Until a version has been set on the application object, the one compiled in through
    // TESSARIL_VERSION is given.
    return version.isEmpty() ? QStringLiteral(TESSARIL_VERSION) : version;
}

} // namespace tessaril
