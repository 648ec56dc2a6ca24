#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;

namespace tessaril {

class StatusDot;

namespace detail {
class StatusItem;
} // namespace detail

// The log screen's strip above the log: the server's state, this desktop's name and its
// addresses in one row that wraps when narrow.
class LogStatusStrip final : public QWidget
{
    Q_OBJECT

public:
    explicit LogStatusStrip(QWidget* parent);

    void set(bool isRunning, int port, const QStringList& addresses, const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    StatusDot* _dot;
    QLabel* _status;
    detail::StatusItem* _name;
    detail::StatusItem* _addresses;
};

} // namespace tessaril
