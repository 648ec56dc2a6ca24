#include "screens/desktop/receiving_paused_strip.h"

#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/widgets/keyboard_navigation.h"
#include "services/receiving_pause.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace tessaril {

ReceivingPausedStrip::ReceivingPausedStrip(ReceivingPause* pause, QWidget* parent)
    : QFrame(parent)
    , _pause(pause)
    , _text(new QLabel(this))
    , _resumeButton(new QPushButton(tr("Resume"), this))
{
    setObjectName(QStringLiteral("receiving_paused_strip"));
    theme::setStyleSheet(this, theme::bannerStyleSheet(theme::BannerKind::notice, objectName()));
    _text->setObjectName(QStringLiteral("receiving_paused_text"));
    _text->setWordWrap(true);
    theme::style(_text, theme::TextStyle::body, theme::text);
    _resumeButton->setObjectName(QStringLiteral("resume_receiving_button"));
    _resumeButton->setCursor(Qt::PointingHandCursor);
    _resumeButton->setFont(theme::font(theme::TextStyle::bodyStrong));
    theme::setStyleSheet(_resumeButton, theme::bannerButtonStyleSheet(theme::BannerKind::notice));
    keyboard::pressOnReturn(_resumeButton);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 10, 20, 10);
    layout->setSpacing(12);
    layout->addWidget(_text, 1);
    layout->addWidget(_resumeButton);

    if (_pause) {
        connect(_pause, &ReceivingPause::changed, this, &ReceivingPausedStrip::_show);
        connect(_resumeButton, &QPushButton::clicked, _pause, &ReceivingPause::resume);
    }
    _show();
}

void ReceivingPausedStrip::_show()
{
    const bool paused = _pause && _pause->isPaused();
    _text->setText(paused ? _pause->statusText() : QString());
    setVisible(paused);
}

} // namespace tessaril
