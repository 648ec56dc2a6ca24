#include "screens/desktop/settings/sort_folder_choice.h"

#include "screens/desktop/look/desktop_theme.h"
#include "services/log_service.h"
#include "services/settings.h"

#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tessaril {

namespace {

// The field's look: the line edits' fill and border, the focus ring's colour.
QString comboBoxStyleSheet()
{
    const auto rgb = [](const QColor& colour) {
        return colour.name(QColor::HexRgb);
    };
    return QStringLiteral("QComboBox { background: %4; color: %1; border: 1px solid %2;"
                          " border-radius: 8px; padding: 6px 10px; }"
                          "QComboBox[focusRing=\"true\"] { border: 2px solid %3;"
                          " padding: 5px 9px; }"
                          "QComboBox::drop-down { border: none; width: 26px; }")
        .arg(rgb(theme::text()), rgb(theme::strongBorder()), rgb(theme::focusRing()),
             rgb(theme::fieldFill()));
}

// Its arrow is a chevron in the screens' line style, not the style's framed button.
class Choice final : public QComboBox
{
    Q_OBJECT

public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QComboBox::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(theme::mutedText(), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF centre(width() - 15.5, height() / 2.0);
        painter.drawPolyline(
            QPolygonF({centre + QPointF(-4, -2), centre + QPointF(0, 2), centre + QPointF(4, -2)}));
    }
};

} // namespace

SortFolderChoice::SortFolderChoice(Settings& settings, QWidget* parent)
    : QWidget(parent)
    , _settings(settings)
    , _choice(new Choice(this))
{
    const QString caption = tr("Sort into folders");
    _choice->setObjectName(QStringLiteral("sort_into_folders_choice"));
    _choice->setAccessibleName(caption);
    _choice->addItem(tr("Don't sort"), int(SortIntoFolders::none));
    _choice->addItem(tr("By phone"), int(SortIntoFolders::byPhone));
    _choice->addItem(tr("By phone and month"), int(SortIntoFolders::byPhoneAndMonth));
    _choice->setCurrentIndex(
        _choice->findData(int(sortIntoFoldersFrom(_settings.value(settingKeys::sortIntoFolders)))));
    theme::setStyleSheet(_choice, comboBoxStyleSheet);
    _choice->setFont(theme::font(theme::TextStyle::body));
    _choice->setCursor(Qt::PointingHandCursor);
    setFocusProxy(_choice);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* label = new QLabel(caption, this);
    theme::style(label, theme::TextStyle::bodyStrong, theme::text);
    label->setBuddy(_choice);
    layout->addWidget(label);
    layout->addWidget(_choice);
}

SortIntoFolders SortFolderChoice::value() const
{
    return SortIntoFolders(_choice->currentData().toInt());
}

bool SortFolderChoice::save()
{
    try {
        _settings.setValue(settingKeys::sortIntoFolders, sortIntoFoldersText(value()));
    } catch (const std::exception& failure) {
        LogService::instance().warn(QStringLiteral("app"),
                                    QStringLiteral("Could not save the sorting into folders: ")
                                        + QString::fromUtf8(failure.what()));
        return false;
    }
    return true;
}

} // namespace tessaril

#include "sort_folder_choice.moc"
