#include "screens/desktop/log/log_status_strip.h"

#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/widgets/flow_layout.h"
#include "screens/desktop/widgets/status_dot.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace tessaril {

namespace detail {

// One label and its value, such as "IP  192.168.1.20".
class StatusItem final : public QWidget
{
    Q_OBJECT

public:
    StatusItem(const QString& objectName, bool monospace, QWidget* parent)
        : QWidget(parent)
        , _label(new QLabel(this))
        , _value(new QLabel(this))
    {
        setObjectName(objectName);
        _label->setObjectName(QStringLiteral("label"));
        _value->setObjectName(QStringLiteral("value"));
        _label->setFont(theme::scaled(font(), 0.9, QFont::DemiBold));
        theme::setTextColour(_label, theme::mutedText);
        if (monospace)
            _value->setFont(theme::monospaceFont(font()));
        theme::setTextColour(_value, theme::text);
        _value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(_label, 0, Qt::AlignBaseline);
        layout->addWidget(_value, 0, Qt::AlignBaseline);
    }

    void set(const QString& label, const QString& value)
    {
        _label->setText(label + QStringLiteral("  "));
        _value->setText(value);
    }

private:
    QLabel* _label;
    QLabel* _value;
};

} // namespace detail

LogStatusStrip::LogStatusStrip(QWidget* parent)
    : QWidget(parent)
    , _dot(new StatusDot(theme::running, this))
    , _status(new QLabel(this))
    , _name(new detail::StatusItem(QStringLiteral("status_name"), false, this))
    , _addresses(new detail::StatusItem(QStringLiteral("status_ips"), true, this))
{
    setObjectName(QStringLiteral("status_strip"));
    _status->setObjectName(QStringLiteral("server_status"));
    _status->setFont(theme::scaled(font(), 1.0, QFont::DemiBold));
    auto* server = new QWidget(this);
    auto* serverLayout = new QHBoxLayout(server);
    serverLayout->setContentsMargins(0, 0, 0, 0);
    serverLayout->setSpacing(7);
    _dot->setParent(server);
    _status->setParent(server);
    serverLayout->addWidget(_dot, 0, Qt::AlignVCenter);
    serverLayout->addWidget(_status, 0, Qt::AlignVCenter);

    auto* layout = new FlowLayout(this, 28, 6);
    layout->setContentsMargins(14, 9, 14, 9);
    layout->addWidget(server);
    layout->addWidget(_name);
    layout->addWidget(_addresses);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void LogStatusStrip::set(bool isRunning, int port, const QStringList& addresses,
                         const QString& name)
{
    const theme::Colour colour = isRunning ? theme::running : theme::failure;
    _dot->setColour(colour);
    _dot->setAccessibleName(isRunning ? tr("Server running") : tr("Server not running"));
    theme::setTextColour(_status, colour);
    _status->setText(isRunning ? tr("Server on port %1").arg(port) : tr("Server not running"));
    _name->set(tr("Name"), name);
    _addresses->set(tr("IPs", nullptr, static_cast<int>(addresses.size())),
                    addresses.isEmpty() ? tr("none") : addresses.join(QStringLiteral("   ")));
    updateGeometry();
}

void LogStatusStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme::stripFill());
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

void LogStatusStrip::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A fixed-height row whose height follows from its width as the items wrap.
    const int height = layout()->heightForWidth(width());
    if (height != minimumHeight())
        setFixedHeight(height);
}

} // namespace tessaril

#include "log_status_strip.moc"
