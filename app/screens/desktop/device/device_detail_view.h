#pragma once

#include "models/paired_device.h"
#include "platform/clock.h"
#include "platform/desktop_launcher.h"
#include "services/paired_device_registry.h"
#include "services/settings.h"
#include "services/transfer_history_service.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class QComboBox;
class QLabel;
class QModelIndex;
class QStackedWidget;
class QVBoxLayout;

namespace tessaril {

class DeviceNameHeading;
class FileList;
class FileListModel;
class FolderLink;
class IncomingTransferList;
class StatCard;
class TabButton;
class ElidedLabel;
class Menu;
class StatusDot;

// The screen of one paired phone: its name and identity, when it was last seen, what it sent
// (three statistics and the list of received files) and where files are saved. From here the
// user copies the phone's identifier, pairs it again, removes it and opens the download folder.
// A received file opens with a double-click or Return; its menu (right button, menu key,
// Shift+F10) opens it, shows it in its folder, copies its path or removes it from the history,
// never from the disk; a row can be dragged into another program.
//
// The screen follows the owners of what it shows: the registry for the phone (a new name, a new
// last-seen time), the history for its files, a row at a time (a record added is one row
// inserted, a record removed one row removed). The statistics are counted again from the rows
// it holds and the clock whenever it is drawn. Whether a file is still where it was saved is
// looked at when its row is first shown, and again when the desktop is asked for that file;
// never to redraw rows that did not change.
class DeviceDetailView : public QWidget
{
    Q_OBJECT

public:
    // `listeningPort` is the port the server holds, nothing when the server does not run.
    DeviceDetailView(PairedDevice device, const Settings& settings, PairedDeviceRegistry& registry,
                     TransferHistoryService& historyService, const Clock& clock,
                     DesktopLauncher& launcher, std::optional<int> listeningPort,
                     QWidget* parent = nullptr);

    void setListeningPort(std::optional<int> port);

    const PairedDevice& device() const { return _device; }

    // Puts `section` (the uploads from this phone still arriving or failed) at the top of the
    // list of received files; the screen takes it over.
    void setIncomingSection(IncomingTransferList* section);

    // "3f9a2c71..." for identifiers longer than 12 characters, the whole identifier otherwise.
    static QString _truncateId(const QString& id);

signals:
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
    void _onDeviceChanged(const PairedDevice& device);
    void _onDevicesReset();
    void _onRecordAdded(const TransferRecord& record);
    void _onRecordRemoved(const TransferRecord& record);
    void _openFile(const QString& path);
    void _revealFile(const QString& path);
    // Puts the text that the file at `path` holds on the clipboard.
    void _copyText(const QString& path);
    void _showFileMenu(const QModelIndex& index, const QPoint& at, bool byKeyboard);
    void _removeFromList(const QString& id, const QString& name);
    void _selectTab(int tab);
    void _redraw();

    const Settings& _settings;
    PairedDeviceRegistry& _registry;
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
    // "Sort by:" and its choice, shown while there are files to sort.
    QWidget* _sortBox;
    // Arrival (the history's order) or the files' own dates.
    QComboBox* _sortChoice;
    StatusDot* _serverDot;
    QLabel* _serverText;
    FolderLink* _downloadFolder;
    QPointer<Menu> _fileMenu;
};

} // namespace tessaril
