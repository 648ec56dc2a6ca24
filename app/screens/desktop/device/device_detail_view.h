#pragma once

#include "models/paired_device.h"
#include "platform/clock.h"
#include "platform/desktop_launcher.h"
#include "services/pairing_service.h"
#include "services/transfer_history_service.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;
class QMenu;
class QModelIndex;
class QStackedWidget;
class QVBoxLayout;

namespace tessaril {

class DeviceNameHeading;
class FileList;
class FileListModel;
class FolderLink;
class StatCard;
class TabButton;
class ElidedLabel;
class StatusDot;

// The screen of one paired phone: its name and identity, when it was last seen, what it sent
// (three statistics and the list of received files) and where files are saved. From here the
// user copies the phone's identifier, pairs it again, removes it and opens the download folder.
// A received file opens with a double-click or Return; its menu (right button, menu key,
// Shift+F10) opens it, shows it in its folder, copies its path or removes it from the history,
// never from the disk; a row can be dragged into another program.
//
// Everything shown is worked out afresh from the registry record, the history, the settings
// and the clock on every redraw; the screen itself keeps only the selected tab.
class DeviceDetailView : public QWidget
{
    Q_OBJECT

public:
    DeviceDetailView(PairingService& pairingService, TransferHistoryService& historyService,
                     const Clock& clock, DesktopLauncher& launcher, QWidget* parent = nullptr);

    // Draws the screen for `device`. `listeningPort` is the port the server holds, nothing when
    // the server does not run.
    void redraw(const PairedDevice& device, std::optional<int> listeningPort);

    const PairedDevice& device() const { return _device; }

    // Puts `section` (the uploads from this phone still arriving or failed) at the top of the
    // list of received files; the screen takes it over.
    void setIncomingSection(QWidget* section);

    // "3f9a2c71..." for identifiers longer than 12 characters, the whole identifier otherwise.
    static QString _truncateId(const QString& id);

signals:
    // The phone was removed from the registry.
    void deviceRemoved();
    // The user asked to pair this phone again.
    void repairRequested();

private:
    // Where the italic part of a name begins: after the owner's "'s ", else at the start.
    static qsizetype _italicFrom(const QString& name);
    QString _buildDeviceName() const;
    QString _buildMetadataRow(qsizetype total, bool online) const;
    QString _lastSeenText(bool online) const;
    QString _downloadPathDisplay() const;
    void _openDownloadFolder();
    void _copyDeviceId();
    void _removeDevice();
    // After the launcher was asked for a file: one that is no longer where it was saved is shown
    // missing from now on (the launcher has said so).
    void _redrawIfGone(const QString& path);
    void _openFile(const QString& path);
    void _revealFile(const QString& path);
    void _showFileMenu(const QModelIndex& index, const QPoint& at, bool byKeyboard);
    void _removeFromList(const QString& id, const QString& name);
    void _selectTab(int tab);
    void _redraw();

    PairingService& _pairingService;
    TransferHistoryService& _historyService;
    const Clock& _clock;
    DesktopLauncher& _launcher;
    PairedDevice _device;
    std::optional<int> _listeningPort;
    int _tab = 0;

    DeviceNameHeading* _heading;
    ElidedLabel* _metadata;
    TabButton* _recentTab;
    TabButton* _allFilesTab;
    StatCard* _receivedToday;
    StatCard* _totalTransfers;
    StatCard* _dataReceived;
    QVBoxLayout* _incomingSlot;
    QStackedWidget* _listArea;
    FileList* _fileList;
    FileListModel* _files;
    StatusDot* _serverDot;
    QLabel* _serverText;
    FolderLink* _downloadFolder;
    QPointer<QMenu> _fileMenu;
};

} // namespace tessaril
