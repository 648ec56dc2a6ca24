#pragma once

#include <QObject>

class QApplication;

namespace tessaril {

// The host's application-wide behaviour: the process lives on without windows, and ends only
// through the application's quit sequence.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    explicit AppDelegate(QApplication& application);
};

} // namespace tessaril
