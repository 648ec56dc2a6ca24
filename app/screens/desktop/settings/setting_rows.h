#pragma once

#include <QList>
#include <QString>

class QHBoxLayout;
class QLabel;
class QWidget;

namespace tessaril::setting_rows {

// Grey, wrapping text below a title or a field.
QLabel* smallGreyLabel(const QString& text, QWidget* parent);
// Informs, in grey, and starts hidden; its text may be selected, so that a command in it can be
// copied.
QLabel* noteLabel(const QString& name, QWidget* parent);
// Says in red why something was not done, and starts hidden.
QLabel* errorLabel(const QString& name, QWidget* parent);

// One row of the screen: `title` in bold with `below` (grey lines, error lines) under it on the
// left, and `control`, the switch or button that acts on it, on the right. A title names its
// control for screen readers and keyboard mnemonics.
QHBoxLayout* settingRow(const QString& title, const QList<QWidget*>& below, QWidget* control,
                        QWidget* parent);

} // namespace tessaril::setting_rows
