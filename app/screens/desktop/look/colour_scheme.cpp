// The two palettes of the theme, the scheme shown, and the widgets that follow it.

#include "screens/desktop/look/desktop_theme.h"

#include <QApplication>
#include <QPointer>
#include <QToolTip>
#include <QWidget>

namespace tessaril::theme {

namespace {

const Palette lightColours {
    .accent = QColor(0x3B, 0x5B, 0xDB),
    .accentText = QColor(0x3B, 0x5B, 0xDB),
    .linkHover = QColor(0x3B, 0x5B, 0xDB).darker(125),
    .onAccent = QColor(0xFF, 0xFF, 0xFF),
    .accentTint = QColor(0xEB, 0xEF, 0xFD),
    .hoverTint = QColor(0xF0, 0xF2, 0xF7),
    .window = QColor(0xFA, 0xFA, 0xFC),
    .sidebar = QColor(0xF5, 0xF6, 0xFA),
    .surface = QColor(0xFF, 0xFF, 0xFF),
    .fieldFill = QColor(0xFF, 0xFF, 0xFF),
    .buttonFill = QColor(0xFF, 0xFF, 0xFF),
    .border = QColor(0xE5, 0xE7, 0xEB),
    .strongBorder = QColor(0xD1, 0xD5, 0xDB),
    .text = QColor(0x1A, 0x1A, 0x2E),
    .mutedText = QColor(0x6B, 0x72, 0x80),
    .faintText = QColor(0x9C, 0xA3, 0xAF),
    .success = QColor(0x16, 0xA3, 0x4A),
    .successDot = QColor(0x22, 0xC5, 0x5E),
    .successTint = QColor(0xDC, 0xFC, 0xE7),
    .offlineDot = QColor(0xD1, 0xD5, 0xDB),
    .danger = QColor(0xDC, 0x26, 0x26),
    .dangerFill = QColor(0xDC, 0x26, 0x26),
    .dangerText = QColor(0x99, 0x1B, 0x1B),
    .dangerTint = QColor(0xFE, 0xF2, 0xF2),
    .dangerBorder = QColor(0xFE, 0xCA, 0xCA),
    .focusRing = QColor(0x3B, 0x5B, 0xDB),
    .lightText = QColor(0xA3, 0xA9, 0xB3),
    .disabledText = QColor(0xC4, 0xC8, 0xCF),
    .buttonHover = QColor(0xF3, 0xF4, 0xF6),
    .stripFill = QColor(0xF3, 0xF4, 0xF8),
    .rowSelection = QColor(0xE4, 0xEA, 0xFB),
    .running = QColor(0x2F, 0x9E, 0x44),
    .failure = QColor(0xC0, 0x39, 0x2B),
    .warning = QColor(0xB7, 0x79, 0x1F),
    .warningText = QColor(0x8A, 0x5A, 0x0B),
    .rowHover = QColor(0xF8, 0xF9, 0xFD),
    .alternateFill = QColor(0xF3, 0xF4, 0xF8),
    .shadow = QColor(16, 24, 40, 14),
    .toastFill = QColor(0x1A, 0x1A, 0x2E),
    .toastText = QColor(0xFF, 0xFF, 0xFF),
    .logo = QColor(0x14, 0x14, 0x18),
    .splash = QColor(0xFA, 0xF2, 0xE8),
    .codeCard = QColor(0xFF, 0xFF, 0xFF),
    .codeInk = QColor(0x00, 0x00, 0x00),
};

// The same calm blue-grey, dark: the sidebar sinks below the window and cards and the header
// rise above it, as the light scheme's sidebar is a shade darker and its cards white. Texts
// keep their three levels at 4.5:1 or more on every surface they stand on; the accent is a
// shade lighter where it fills (white on it reads at 5:1) and lighter again where it is text
// or a line; green, red and amber are the light ones of their families, on deep tints.
const Palette darkColours {
    .accent = QColor(0x42, 0x63, 0xEB),
    .accentText = QColor(0x91, 0xA7, 0xFF),
    .linkHover = QColor(0xB4, 0xC3, 0xFF),
    .onAccent = QColor(0xFF, 0xFF, 0xFF),
    .accentTint = QColor(0x24, 0x2C, 0x4D),
    .hoverTint = QColor(0x2A, 0x2D, 0x37),
    .window = QColor(0x17, 0x18, 0x1E),
    .sidebar = QColor(0x13, 0x14, 0x19),
    .surface = QColor(0x1F, 0x21, 0x28),
    .fieldFill = QColor(0x16, 0x17, 0x1D),
    .buttonFill = QColor(0x26, 0x28, 0x30),
    .border = QColor(0x2D, 0x30, 0x39),
    .strongBorder = QColor(0x46, 0x4A, 0x56),
    .text = QColor(0xE8, 0xEA, 0xF0),
    .mutedText = QColor(0xA3, 0xA9, 0xB6),
    .faintText = QColor(0x90, 0x97, 0xA5),
    .success = QColor(0x4A, 0xDE, 0x80),
    .successDot = QColor(0x22, 0xC5, 0x5E),
    .successTint = QColor(0x17, 0x3A, 0x26),
    .offlineDot = QColor(0x64, 0x69, 0x77),
    .danger = QColor(0xF8, 0x71, 0x71),
    .dangerFill = QColor(0xDC, 0x26, 0x26),
    .dangerText = QColor(0xFC, 0xA5, 0xA5),
    .dangerTint = QColor(0x3A, 0x1D, 0x21),
    .dangerBorder = QColor(0x5E, 0x2A, 0x30),
    .focusRing = QColor(0x91, 0xA7, 0xFF),
    .lightText = QColor(0x8A, 0x91, 0x9F),
    .disabledText = QColor(0x5C, 0x61, 0x6D),
    .buttonHover = QColor(0x2A, 0x2D, 0x37),
    .stripFill = QColor(0x1D, 0x1F, 0x26),
    .rowSelection = QColor(0x2B, 0x37, 0x66),
    .running = QColor(0x4A, 0xDE, 0x80),
    .failure = QColor(0xF8, 0x71, 0x71),
    .warning = QColor(0xE3, 0xB3, 0x41),
    .warningText = QColor(0xF2, 0xCC, 0x60),
    .rowHover = QColor(0x25, 0x27, 0x30),
    .alternateFill = QColor(0x23, 0x25, 0x2D),
    .shadow = QColor(0, 0, 0, 60),
    .toastFill = QColor(0xE8, 0xEA, 0xF0),
    .toastText = QColor(0x17, 0x18, 0x1E),
    .logo = QColor(0xE8, 0xEA, 0xF0),
    .splash = QColor(0x1D, 0x1A, 0x17),
    .codeCard = QColor(0xF5, 0xF6, 0xF8),
    .codeInk = QColor(0x00, 0x00, 0x00),
};

Scheme shown = Scheme::light;
bool installed = false;

// Tells the widgets that follow the scheme that it changed: their style sheets first, then the
// rest. A style sheet set again polishes its widget's children again, which gives each the
// palette it had when it was polished before; the colours set after it stay.
class SchemeNotifier final : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void styleSheetsChanged();
    void changed();
};

SchemeNotifier& notifier()
{
    static QPointer<SchemeNotifier> instance;
    if (!instance)
        instance = new SchemeNotifier(QCoreApplication::instance());
    return *instance;
}

// The look of one aspect of a widget, made again on every change of scheme; a child of the
// widget, so that it goes with it.
class Follower final : public QObject
{
    Q_OBJECT

public:
    Follower(QObject* target, const char* aspect, std::function<void()> apply)
        : QObject(target)
        , _aspect(aspect)
        , _apply(std::move(apply))
    {
        if (follows(styleSheetAspect))
            connect(&notifier(), &SchemeNotifier::styleSheetsChanged, this, [this] { _apply(); });
        else
            connect(&notifier(), &SchemeNotifier::changed, this, [this] { _apply(); });
    }

    bool follows(const char* aspect) const
    {
        return aspect && _aspect && qstrcmp(aspect, _aspect) == 0;
    }
    void setApply(std::function<void()> apply) { _apply = std::move(apply); }

private:
    const char* _aspect;
    std::function<void()> _apply;
};

// What the application's palette was before the theme set it: the light scheme sets its roles
// over it, as the window always has.
const QPalette& basePalette()
{
    static const QPalette base = QGuiApplication::palette();
    return base;
}

} // namespace

const Palette& palette(Scheme scheme)
{
    return scheme == Scheme::dark ? darkColours : lightColours;
}

QColor Colour::operator()() const
{
    return in(shown);
}

Scheme scheme()
{
    return shown;
}

QPalette windowPalette(Scheme scheme)
{
    const Palette& colours = palette(scheme);
    QPalette result = basePalette();
    result.setColor(QPalette::Window, colours.window);
    result.setColor(QPalette::WindowText, colours.text);
    result.setColor(QPalette::Base, colours.surface);
    result.setColor(QPalette::AlternateBase, colours.alternateFill);
    result.setColor(QPalette::Text, colours.text);
    result.setColor(QPalette::Button, colours.alternateFill);
    result.setColor(QPalette::ButtonText, colours.text);
    result.setColor(QPalette::Highlight, colours.accent);
    result.setColor(QPalette::HighlightedText, colours.onAccent);
    result.setColor(QPalette::Link, colours.accentText);
    result.setColor(QPalette::PlaceholderText, colours.faintText);
    result.setColor(QPalette::Mid, colours.border);
    result.setColor(QPalette::ToolTipBase, colours.toastFill);
    result.setColor(QPalette::ToolTipText, colours.toastText);
    if (scheme == Scheme::dark) {
        // The roles the light scheme takes from the system's palette, which is light: the bevels
        // the style draws, and the grey of what cannot be used.
        result.setColor(QPalette::Light, colours.strongBorder);
        result.setColor(QPalette::Midlight, colours.border);
        result.setColor(QPalette::Dark, colours.sidebar.darker(150));
        result.setColor(QPalette::Shadow, Qt::black);
        result.setColor(QPalette::BrightText, colours.onAccent);
        result.setColor(QPalette::LinkVisited, colours.accentText);
        for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text,
                                               QPalette::ButtonText, QPalette::HighlightedText})
            result.setColor(QPalette::Disabled, role, colours.disabledText);
        result.setColor(QPalette::Disabled, QPalette::Highlight, colours.hoverTint);
    }
    return result;
}

namespace {

void applyPalette(Scheme scheme)
{
    installed = true;
    const QPalette palette = windowPalette(scheme);
    QApplication::setPalette(palette);
    QToolTip::setPalette(palette);
    // Qt hands the new palette to the widgets later, from the event loop (and not at all before
    // it runs); they take it now, before the widgets that follow the scheme style themselves
    // again, so that no frame mixes the two schemes.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        QEvent changed(QEvent::ApplicationPaletteChange);
        QCoreApplication::sendEvent(window, &changed);
    }
}

} // namespace

void install()
{
    if (!installed)
        applyPalette(shown);
}

void setScheme(Scheme scheme)
{
    const bool changed = scheme != shown || !installed;
    shown = scheme;
    if (!changed)
        return;
    applyPalette(scheme);
    emit notifier().styleSheetsChanged();
    emit notifier().changed();
    // Hand-painted widgets and delegates ask for their colours as they paint.
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget* widget : widgets)
        widget->update();
}

void follow(QObject* target, std::function<void()> apply, const char* aspect)
{
    apply();
    if (aspect) {
        const auto followers = target->findChildren<Follower*>(Qt::FindDirectChildrenOnly);
        for (Follower* follower : followers) {
            if (follower->follows(aspect)) {
                follower->setApply(std::move(apply));
                return;
            }
        }
    }
    new Follower(target, aspect, std::move(apply));
}

} // namespace tessaril::theme

#include "colour_scheme.moc"
