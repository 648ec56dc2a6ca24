#include "screens/desktop/look/desktop_theme.h"

#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QWidget>

namespace tessaril::theme {

namespace {

QString rgb(const QColor& colour)
{
    return colour.name(QColor::HexRgb);
}

} // namespace

QFont font(TextStyle style)
{
    QFont result = QGuiApplication::font();
    switch (style) {
    case TextStyle::caption:
        result.setPointSizeF(7.5);
        result.setWeight(QFont::DemiBold);
        result.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
        break;
    case TextStyle::small:
        result.setPointSizeF(8.5);
        break;
    case TextStyle::body:
        result.setPointSizeF(9.5);
        break;
    case TextStyle::bodyStrong:
        result.setPointSizeF(9.5);
        result.setWeight(QFont::DemiBold);
        break;
    case TextStyle::title:
        result.setPointSizeF(11);
        result.setWeight(QFont::DemiBold);
        break;
    case TextStyle::heading:
        result.setPointSizeF(16);
        result.setWeight(QFont::Bold);
        break;
    case TextStyle::display:
        result.setPointSizeF(17);
        result.setWeight(QFont::Bold);
        break;
    }
    return result;
}

QFont scaled(QFont font, qreal factor, QFont::Weight weight)
{
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

QFont monospaceFont(const QFont& base)
{
#ifdef Q_OS_MACOS
    QFont font(QStringLiteral("Menlo"));
#else
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
#endif
    font.setPointSizeF(base.pointSizeF() * 0.95);
    return font;
}

void setTextColour(QWidget* widget, Colour colour)
{
    follow(
        widget,
        [widget, colour] {
            QPalette palette = widget->palette();
            palette.setColor(QPalette::WindowText, colour());
            palette.setColor(QPalette::Text, colour());
            widget->setPalette(palette);
        },
        "textColour");
}

void style(QWidget* widget, TextStyle textStyle, std::optional<Colour> colour)
{
    widget->setFont(font(textStyle));
    if (colour)
        setTextColour(widget, *colour);
}

void setBackground(QWidget* widget, Colour colour)
{
    follow(
        widget,
        [widget, colour] {
            QPalette palette = widget->palette();
            palette.setColor(QPalette::Window, colour());
            widget->setPalette(palette);
        },
        "background");
}

QWidget* divider(Qt::Orientation orientation, QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::NoFrame);
    line->setAutoFillBackground(true);
    setBackground(line, border);
    if (orientation == Qt::Horizontal)
        line->setFixedHeight(1);
    else
        line->setFixedWidth(1);
    return line;
}

void setStyleSheet(QWidget* widget, StyleSheet sheet)
{
    follow(
        widget, [widget, sheet = std::move(sheet)] { widget->setStyleSheet(sheet()); },
        styleSheetAspect);
}

namespace {
// `onAccent` text on `fill`, lighter under the pointer and darker while pressed. The border is
// there from the start, clear, so that the focus ring takes no room of its own.
QString filledButtonStyleSheet(const QColor& fill)
{
    return QStringLiteral("QPushButton { background: %1; color: %5;"
                          " border: 2px solid transparent; border-radius: 8px; padding: 5px 16px;"
                          " font-weight: 600; outline: none; }"
                          "QPushButton:hover { background: %2; }"
                          "QPushButton:pressed { background: %3; }"
                          "QPushButton[focusRing=\"true\"] { border-color: %4; }")
        .arg(rgb(fill), rgb(fill.lighter(112)), rgb(fill.darker(115)), rgb(text()),
             rgb(onAccent()));
}
} // namespace

StyleSheet buttonStyleSheet(ButtonKind kind)
{
    // Each kind has a focus ring for the property that the focus ring watcher sets, in place of
    // the style's own focus frame ("outline"); the rings keep the button's outer size.
    switch (kind) {
    case ButtonKind::primary:
        return [] {
            return filledButtonStyleSheet(accent());
        };
    case ButtonKind::destructive:
        return [] {
            return filledButtonStyleSheet(dangerFill());
        };
    case ButtonKind::secondary:
        return [] {
            return QStringLiteral("QPushButton { background: %5; color: %1; border: 1px solid %2;"
                                  " border-radius: 8px; padding: 6px 16px; outline: none; }"
                                  "QPushButton:hover { background: %3; }"
                                  "QPushButton:pressed { background: %2; }"
                                  "QPushButton[focusRing=\"true\"] { border: 2px solid %4;"
                                  " padding: 5px 15px; }")
                .arg(rgb(text()), rgb(strongBorder()), rgb(hoverTint()), rgb(focusRing()),
                     rgb(buttonFill()));
        };
    case ButtonKind::link:
        return [] {
            return QStringLiteral("QPushButton { background: transparent; color: %1;"
                                  " border: 2px solid transparent; border-radius: 4px;"
                                  " padding: 0px 2px; outline: none; }"
                                  "QPushButton:hover { color: %2; }"
                                  "QPushButton[focusRing=\"true\"] { border-color: %3; }")
                .arg(rgb(accentText()), rgb(linkHover()), rgb(focusRing()));
        };
    case ButtonKind::icon:
        return [] {
            return QStringLiteral("QToolButton { background: transparent;"
                                  " border: 2px solid transparent; border-radius: 8px;"
                                  " outline: none; }"
                                  "QToolButton:hover { background: %1; }"
                                  "QToolButton:pressed { background: %2; }"
                                  "QToolButton[focusRing=\"true\"] { border-color: %3; }")
                .arg(rgb(hoverTint()), rgb(border()), rgb(focusRing()));
        };
    }
    return [] {
        return QString();
    };
}

StyleSheet scrollBarStyleSheet()
{
    return [] {
        return QStringLiteral(
                   "QScrollBar:vertical { background: transparent; width: 10px; margin: 0px; }"
                   "QScrollBar::handle:vertical { background: %1; border-radius: 3px;"
                   " min-height: 32px; margin: 2px 2px 2px 2px; }"
                   "QScrollBar::handle:vertical:hover { background: %2; }"
                   "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical"
                   " { height: 0px; border: none; background: none; }"
                   "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical"
                   " { background: none; }")
            .arg(rgb(strongBorder()), rgb(faintText()));
    };
}

StyleSheet lineEditStyleSheet()
{
    return [] {
        return QStringLiteral(
                   "QLineEdit { background: %5; color: %1; border: 1px solid %2;"
                   " border-radius: 8px; padding: 7px 10px; selection-background-color: %3;"
                   " selection-color: %7; }"
                   "QLineEdit:focus { border: 1px solid %6; }"
                   "QLineEdit[invalid=\"true\"] { border: 1px solid %4; }")
            .arg(rgb(text()), rgb(strongBorder()), rgb(accent()), rgb(danger()), rgb(fieldFill()),
                 rgb(accentText()), rgb(onAccent()));
    };
}

namespace {

struct BannerColours
{
    QColor text;
    QColor fill;
    QColor border;
};

BannerColours bannerColours(BannerKind kind)
{
    switch (kind) {
    case BannerKind::notice:
        return {accentText(), accentTint(), border()};
    case BannerKind::error:
        return {danger(), dangerTint(), dangerBorder()};
    }
    return {};
}

} // namespace

StyleSheet bannerStyleSheet(BannerKind kind, const QString& objectName)
{
    return [kind, objectName] {
        const BannerColours colours = bannerColours(kind);
        return QStringLiteral("#%1 { background: %2; border-bottom: 1px solid %3; }")
            .arg(objectName, rgb(colours.fill), rgb(colours.border));
    };
}

StyleSheet bannerButtonStyleSheet(BannerKind kind)
{
    return [kind] {
        const BannerColours colours = bannerColours(kind);
        return QStringLiteral("QPushButton { background: %5; color: %1; border: 1px solid %2;"
                              " border-radius: 8px; padding: 6px 14px; outline: none; }"
                              "QPushButton:hover { background: %3; }"
                              "QPushButton[focusRing=\"true\"] { border: 2px solid %4;"
                              " padding: 5px 13px; }")
            .arg(rgb(colours.text), rgb(colours.border), rgb(colours.fill), rgb(focusRing()),
                 rgb(buttonFill()));
    };
}

StyleSheet badgeStyleSheet(Colour fill, Colour text)
{
    return [fill, text] {
        return QStringLiteral("QLabel { background: %1; color: %2; border-radius: 11px;"
                              " padding: 3px 9px; }")
            .arg(rgb(fill()), rgb(text()));
    };
}

StyleSheet circleStyleSheet(int diameter, Colour fill, std::optional<Colour> text)
{
    return [diameter, fill, text] {
        const QString colour = text ? QStringLiteral(" color: %1;").arg(rgb((*text)())) : QString();
        return QStringLiteral("QLabel { background: %1;%2 border-radius: %3px; }")
            .arg(rgb(fill()), colour)
            .arg(diameter / 2);
    };
}

StyleSheet boxStyleSheet(const QString& objectName)
{
    return [objectName] {
        return QStringLiteral(
                   "QWidget#%1 { background: %2; border: 1px solid %3; border-radius: 8px; }")
            .arg(objectName, rgb(surface()), rgb(border()));
    };
}

StyleSheet toastStyleSheet()
{
    return [] {
        return QStringLiteral("QLabel { background: %1; color: %2; border-radius: 10px;"
                              " padding: 9px 18px; }")
            .arg(rgb(toastFill()), rgb(toastText()));
    };
}

StyleSheet menuStyleSheet()
{
    // The items' text colours are the menu's palette, so that one item can be drawn in red.
    return [] {
        return QStringLiteral("QMenu { background: %1; border: 1px solid %2; padding: 4px 0; }"
                              "QMenu::item { padding: 8px 28px 8px 14px; }"
                              "QMenu::item:selected { background: %3; }"
                              "QMenu::item:disabled { color: %4; }"
                              "QMenu::separator { height: 1px; background: %5; margin: 4px 0; }")
            .arg(rgb(surface()), rgb(strongBorder()), rgb(hoverTint()), rgb(faintText()),
                 rgb(border()));
    };
}

} // namespace tessaril::theme
