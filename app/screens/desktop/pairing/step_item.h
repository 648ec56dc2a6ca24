#pragma once

#include <QList>
#include <QString>
#include <QWidget>

namespace tessaril {

// One numbered instruction of the pairing screen: the number in a tinted circle, then a
// paragraph of text runs, each plain or bold.
class StepItem : public QWidget
{
    Q_OBJECT

public:
    struct Run
    {
        QString text;
        bool bold = false;
    };

    StepItem(int number, const QList<Run>& runs, QWidget* parent);

    // The runs of a text whose bold parts are marked as <b>…</b>, as the translations give a
    // step whole, so that its words can be put in any order.
    static QList<Run> runsOf(const QString& marked);
};

} // namespace tessaril
