#pragma once

#include <QLabel>
#include <chrono>

namespace tessaril {

// A short message near the bottom of the window that goes away by itself, for confirmations
// that need no answer ("Device ID copied").
class Toast : public QLabel
{
    Q_OBJECT

public:
    // Shows `text` at the bottom of the window that holds `context`, replacing a message that
    // is still shown there.
    static void showMessage(QWidget* context, const QString& text,
                            std::chrono::milliseconds duration);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Toast(const QString& text, QWidget* window);
    void _place();
};

} // namespace tessaril
