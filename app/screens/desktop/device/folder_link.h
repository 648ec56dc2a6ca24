#pragma once

#include <QPushButton>

namespace tessaril {

// The download folder as a link in the device screen's footer. A path too long for the room the
// footer leaves is drawn shortened in the middle, where it tells least; text() stays the whole
// path, and the link asks for room for all of it.
class FolderLink : public QPushButton
{
    Q_OBJECT

public:
    using QPushButton::QPushButton;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tessaril
