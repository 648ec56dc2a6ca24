#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

namespace tessaril {

class ReceivingPause;

// The main layout's strip under the header while receiving is paused: "Receiving paused until
// 14:30" (or "Receiving paused" until resumed) with a "Resume" button. It follows the pause
// itself, so it shows and goes however the pause began or ended (the tray, the end of the time).
class ReceivingPausedStrip : public QFrame
{
    Q_OBJECT

public:
    // Without a pause to follow the strip never shows.
    explicit ReceivingPausedStrip(ReceivingPause* pause, QWidget* parent = nullptr);

    QPushButton* resumeButton() const { return _resumeButton; }

private:
    void _show();

    ReceivingPause* _pause;
    QLabel* _text;
    QPushButton* _resumeButton;
};

} // namespace tessaril
