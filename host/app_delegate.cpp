/*
 * Keeps the application's event loop running after its last window closes.
 */
#include "app_delegate.h"

#include <QApplication>

namespace tessaril {

AppDelegate::AppDelegate(QApplication& application)
    : QObject(&application)
{
    application.setQuitOnLastWindowClosed(false);
}

} // namespace tessaril
