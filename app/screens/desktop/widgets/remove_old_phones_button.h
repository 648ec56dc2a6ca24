#pragma once

#include "models/local_date_time.h"
#include "platform/clock.h"
#include "services/paired_device_registry.h"

#include <QPushButton>
#include <QTimer>

namespace tessaril {

// "Remove Phones Not Seen for 30 Days": the button that asks for the paired phones (a phone's
// browser among them) that have not connected for 30 days to be removed in one step. It follows
// the registry and the clock, and is enabled only while at least one phone is that old; it counts
// again once per turn of the event loop however many changes the registry announced, and every
// minute as phones age. The question and the removal are the main layout's, which hears
// clicked().
class RemoveOldPhonesButton : public QPushButton
{
    Q_OBJECT

public:
    static QString text() { return tr("Remove Phones Not Seen for 30 Days"); }

    RemoveOldPhonesButton(const PairedDeviceRegistry& registry, const Clock& clock,
                          QWidget* parent = nullptr);

    // The moment before which a phone last seen counts as no longer used: 30 days before now.
    static LocalDateTime cutoff(const Clock& clock);
    // "3 phones have not connected for 30 days.", "1 phone has …", or that none has.
    static QString countText(qsizetype count);

    // As last counted: the phones paired, and those not seen for 30 days.
    qsizetype pairedCount() const { return _paired; }
    qsizetype oldCount() const { return _old; }

signals:
    // The counts changed.
    void counted(qsizetype paired, qsizetype old);

private:
    void _count();

    const PairedDeviceRegistry& _registry;
    const Clock& _clock;
    qsizetype _paired = 0;
    qsizetype _old = 0;
    // Gathers the registry's announcements of one turn into one count.
    QTimer _recount;
    QTimer _ageing;
};

} // namespace tessaril
