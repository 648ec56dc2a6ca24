#pragma once

#include "screens/desktop/widgets/card.h"

#include <QList>
#include <QString>
#include <optional>

class QLabel;

namespace tessaril {

class BusyIndicator;

// The square card of a pairing code: a progress indicator until the text to encode arrives, then
// its QR code (byte mode, level L, smallest version) filling the card inside a 24-pixel quiet
// zone, dark on light in every scheme, as phones' scanners read codes best. When the text cannot
// fit in any QR code the card stays empty. Where a code would lead a phone nowhere (no server runs,
// no address can be reached), the card says so instead, and grows if the words need it.
class QrCard : public Card
{
    Q_OBJECT

public:
    static constexpr int quietZone = 24;

    // What the card says in place of the code.
    struct Note
    {
        QString name; // the note's object name
        QString title;
        QString explanation;

        bool operator==(const Note&) const = default;
    };
    // No server runs, so no phone can connect.
    static Note serverStoppedNote();

    explicit QrCard(QWidget* parent);

    // Shows `note` in place of the code or the indicator; nothing brings them back.
    void setNote(const std::optional<Note>& note);
    bool showsNote() const { return _note.has_value(); }
    // The height the note needs at `width`.
    int noteHeight(int width) const;

    void setPayload(const QByteArray& utf8);
    // No text to encode (any more): the indicator again.
    void clearPayload();

    // The largest side up to `available` at which every module is the same whole number of
    // pixels, so the code is crisp.
    int fittedSide(int available) const;

signals:
    void codeChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    theme::Colour fill() const override;

private:
    BusyIndicator* _busy;
    QWidget* _noteArea;
    QLabel* _noteTitle;
    QLabel* _noteExplanation;
    std::optional<Note> _note;
    bool _payloadSet = false;
    int _width = 0;
    QList<bool> _modules;
};

} // namespace tessaril
