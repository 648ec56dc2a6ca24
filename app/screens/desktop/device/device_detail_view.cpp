#include "screens/desktop/device/device_detail_view.h"

#include "screens/desktop/device/device_name_heading.h"
#include "screens/desktop/device/file_list.h"
#include "screens/desktop/device/file_list_item.h"
#include "screens/desktop/device/file_list_model.h"
#include "screens/desktop/device/folder_link.h"
#include "screens/desktop/device/incoming_transfer_list.h"
#include "screens/desktop/device/stat_card.h"
#include "screens/desktop/device/tab_button.h"
#include "screens/desktop/device_dialogs.h"
#include "screens/desktop/look/desktop_theme.h"
#include "screens/desktop/look/focus_ring.h"
#include "screens/desktop/look/icons.h"
#include "screens/desktop/widgets/accessibility.h"
#include "screens/desktop/widgets/elided_label.h"
#include "screens/desktop/widgets/keyboard_navigation.h"
#include "screens/desktop/widgets/menu.h"
#include "screens/desktop/widgets/status_dot.h"
#include "screens/desktop/widgets/time_texts.h"
#include "screens/desktop/widgets/toast.h"
#include "services/log_service.h"
#include "services/server_service.h"
#include "text/home_path.h"

#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessaril {

using namespace std::chrono_literals;

namespace {

QToolButton* iconButton(Icon icon, const QString& toolTip, const QString& name, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(vectorIcon(icon, theme::mutedText, theme::text));
    button->setIconSize(QSize(18, 18));
    button->setFixedSize(36, 36);
    button->setToolTip(toolTip);
    // The icon tells sighted users what the tooltip says.
    button->setAccessibleName(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    theme::setStyleSheet(button, theme::buttonStyleSheet(theme::ButtonKind::icon));
    keyboard::pressOnReturn(button);
    return button;
}

} // namespace

DeviceDetailView::DeviceDetailView(PairedDevice device, const Settings& settings,
                                   PairedDeviceRegistry& registry,
                                   TransferHistoryService& historyService, const Clock& clock,
                                   DesktopLauncher& launcher, std::optional<int> listeningPort,
                                   QWidget* parent)
    : QWidget(parent)
    , _settings(settings)
    , _registry(registry)
    , _historyService(historyService)
    , _clock(clock)
    , _launcher(launcher)
    , _device(std::move(device))
    , _listeningPort(listeningPort)
    , _heading(new DeviceNameHeading(this))
    , _metadata(new ElidedLabel(this))
    , _recentTab(new TabButton(tr("Recent Transfers"), this))
    , _allFilesTab(new TabButton(tr("All Files"), this))
    , _receivedToday(
          new StatCard(tr("RECEIVED TODAY"), QStringLiteral("received_today_value"), this))
    , _totalTransfers(
          new StatCard(tr("TOTAL TRANSFERS"), QStringLiteral("total_transfers_value"), this))
    , _dataReceived(new StatCard(tr("DATA RECEIVED"), QStringLiteral("data_received_value"), this))
    , _incomingSlot(new QVBoxLayout)
    , _listArea(new QStackedWidget(this))
    , _fileList(new FileList(this))
    , _files(new FileListModel(this))
    , _sortBox(new QWidget(this))
    , _sortChoice(new QComboBox(_sortBox))
    , _serverDot(new StatusDot(theme::successDot, this))
    , _serverText(new QLabel(this))
    , _downloadFolder(new FolderLink(this))
{
    focus_ring::install();
    setObjectName(QStringLiteral("device_detail_view"));

    _heading->setObjectName(QStringLiteral("device_heading"));
    theme::style(_heading, theme::TextStyle::heading, theme::text);
    _metadata->setObjectName(QStringLiteral("device_metadata"));
    theme::style(_metadata, theme::TextStyle::small, theme::mutedText);
    auto* copy
        = iconButton(Icon::copy, tr("Copy device ID"), QStringLiteral("copy_id_button"), this);
    auto* repair = iconButton(Icon::qrCode, tr("Re-pair this device (keeps its history)"),
                              QStringLiteral("repair_button"), this);
    auto* remove
        = iconButton(Icon::bin, tr("Remove device"), QStringLiteral("remove_button"), this);

    auto* recentHeading = new QLabel(tr("RECENT"), this);
    theme::style(recentHeading, theme::TextStyle::caption, theme::mutedText);

    _fileList->setObjectName(QStringLiteral("file_list"));
    _fileList->setAccessibleName(tr("Received files"));
    _fileList->setModel(_files);
    _fileList->setItemDelegate(new FileListItem(_fileList));
    _fileList->setUniformItemSizes(true);
    // Rows show no selection; the one pressed is what a drag carries.
    _fileList->setSelectionMode(QAbstractItemView::SingleSelection);
    _fileList->setDragEnabled(true);
    _fileList->setDragDropMode(QAbstractItemView::DragOnly);
    _fileList->setDefaultDropAction(Qt::CopyAction);
    _fileList->setFocusPolicy(Qt::StrongFocus);
    _fileList->setFrameShape(QFrame::NoFrame);
    _fileList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _fileList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _fileList->setMouseTracking(true);
    _fileList->viewport()->setAttribute(Qt::WA_Hover);
    _fileList->viewport()->setAutoFillBackground(false);
    theme::setStyleSheet(_fileList, theme::scrollBarStyleSheet());

    auto* empty = new QWidget(this);
    empty->setObjectName(QStringLiteral("no_transfers"));
    auto* inbox = new QLabel(empty);
    setIconPixmap(inbox, Icon::inbox, 44, theme::faintText);
    auto* emptyText = new QLabel(tr("No transfers yet"), empty);
    theme::style(emptyText, theme::TextStyle::body, theme::mutedText);
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setSpacing(10);
    emptyLayout->addStretch();
    emptyLayout->addWidget(inbox, 0, Qt::AlignHCenter);
    emptyLayout->addWidget(emptyText, 0, Qt::AlignHCenter);
    emptyLayout->addStretch();
    _listArea->addWidget(empty);
    _listArea->addWidget(_fileList);

    _serverText->setObjectName(QStringLiteral("server_status"));
    theme::style(_serverText, theme::TextStyle::small, theme::mutedText);
    _downloadFolder->setObjectName(QStringLiteral("download_folder"));
    theme::setStyleSheet(_downloadFolder, theme::buttonStyleSheet(theme::ButtonKind::link));
    QFont underlined = theme::font(theme::TextStyle::small);
    underlined.setUnderline(true);
    _downloadFolder->setFont(underlined);
    _downloadFolder->setCursor(Qt::PointingHandCursor);
    _downloadFolder->setToolTip(tr("Open the download folder"));
    keyboard::pressOnReturn(_downloadFolder);
    // A long path gives way before the server's line does.
    _downloadFolder->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // Header: name and metadata at the left, the three actions at the right.
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(_heading);
    titles->addWidget(_metadata);
    auto* header = new QHBoxLayout;
    header->setSpacing(4);
    header->addLayout(titles, 1);
    header->addWidget(copy, 0, Qt::AlignTop);
    header->addWidget(repair, 0, Qt::AlignTop);
    header->addWidget(remove, 0, Qt::AlignTop);

    auto* tabRow = new QWidget(this);
    accessibility::markTabList(tabRow);
    auto* tabs = new QHBoxLayout(tabRow);
    tabs->setContentsMargins(0, 0, 0, 0);
    tabs->setSpacing(22);
    tabs->addWidget(_recentTab);
    tabs->addWidget(_allFilesTab);
    tabs->addStretch();

    auto* cards = new QHBoxLayout;
    cards->setSpacing(10);
    for (StatCard* card : {_receivedToday, _totalTransfers, _dataReceived})
        cards->addWidget(card, 1);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(28, 24, 28, 0);
    body->setSpacing(0);
    body->addLayout(header);
    body->addSpacing(18);
    body->addWidget(tabRow);
    body->addWidget(theme::divider(Qt::Horizontal, this));
    body->addSpacing(20);
    body->addLayout(cards);
    body->addSpacing(22);
    // The files' order, on the line above them.
    auto* sortLabel = new QLabel(tr("Sort by:"), _sortBox);
    theme::style(sortLabel, theme::TextStyle::small, theme::mutedText);
    _sortChoice->setObjectName(QStringLiteral("file_sort"));
    _sortChoice->addItem(tr("Arrival"));
    _sortChoice->addItem(tr("File Date"));
    sortLabel->setBuddy(_sortChoice);
    auto* listHeading = new QHBoxLayout;
    listHeading->setSpacing(6);
    listHeading->addWidget(recentHeading);
    listHeading->addStretch();
    auto* sortRow = new QHBoxLayout(_sortBox);
    sortRow->setContentsMargins(0, 0, 0, 0);
    sortRow->setSpacing(6);
    sortRow->addWidget(sortLabel);
    sortRow->addWidget(_sortChoice);
    listHeading->addWidget(_sortBox);
    body->addLayout(listHeading);
    body->addSpacing(6);
    body->addLayout(_incomingSlot);
    body->addWidget(_listArea, 1);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(28, 8, 28, 8);
    footer->setSpacing(8);
    footer->addStretch();
    footer->addWidget(_serverDot);
    footer->addWidget(_serverText);
    footer->addStretch();
    footer->addWidget(_downloadFolder);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(body, 1);
    layout->addWidget(theme::divider(Qt::Horizontal, this));
    layout->addLayout(footer);

    // Top to bottom, and left to right within a line.
    keyboard::chainTabOrder(
        {copy, repair, remove, _recentTab, _allFilesTab, _sortChoice, _fileList, _downloadFolder});

    connect(copy, &QToolButton::clicked, this, &DeviceDetailView::_copyDeviceId);
    connect(repair, &QToolButton::clicked, this, &DeviceDetailView::repairRequested);
    connect(remove, &QToolButton::clicked, this, &DeviceDetailView::_removeDevice);
    connect(_recentTab, &TabButton::clicked, this, [this] { _selectTab(0); });
    connect(_allFilesTab, &TabButton::clicked, this, [this] { _selectTab(1); });
    connect(_sortChoice, &QComboBox::currentIndexChanged, this, [this](int index) {
        _files->setOrder(index == 1 ? FileListModel::Order::fileDate
                                    : FileListModel::Order::arrival);
    });
    const auto open = [this](const QModelIndex& index) {
        _openFile(index.data(FileListItem::SavedPathRole).toString());
    };
    connect(_fileList, &QListView::doubleClicked, this, open);
    connect(_fileList, &FileList::fileChosen, this, open);
    connect(_fileList, &FileList::menuRequested, this, &DeviceDetailView::_showFileMenu);
    connect(_downloadFolder, &QPushButton::clicked, this, &DeviceDetailView::_openDownloadFolder);
    connect(&_registry, &PairedDeviceRegistry::deviceChanged, this,
            &DeviceDetailView::_onDeviceChanged);
    connect(&_registry, &PairedDeviceRegistry::devicesReset, this,
            &DeviceDetailView::_onDevicesReset);
    connect(&_historyService, &TransferHistoryService::recordAdded, this,
            &DeviceDetailView::_onRecordAdded);
    connect(&_historyService, &TransferHistoryService::recordRemoved, this,
            &DeviceDetailView::_onRecordRemoved);

    _files->setRecords(_historyService.getForDevice(_device.id), _clock.now());
    _redraw();
}

void DeviceDetailView::setIncomingSection(IncomingTransferList* section)
{
    _incomingSlot->addWidget(section);
    // Between the tabs and the files, where it is on the screen.
    section->followInTabOrder(_sortChoice);
}

void DeviceDetailView::setListeningPort(std::optional<int> port)
{
    _listeningPort = port;
    _redraw();
}

void DeviceDetailView::_onDeviceChanged(const PairedDevice& device)
{
    if (device.id != _device.id)
        return;
    _device = device;
    _redraw();
}

void DeviceDetailView::_onDevicesReset()
{
    std::optional<PairedDevice> fresh;
    try {
        fresh = _registry.find(_device.id);
    } catch (const std::exception&) {
        // A list that cannot be read changes nothing here; the layout has said so in the log.
    }
    // A phone that has gone takes its screen with it: the layout replaces it.
    if (!fresh)
        return;
    _device = *fresh;
    _redraw();
}

void DeviceDetailView::_onRecordAdded(const TransferRecord& record)
{
    if (record.deviceId != _device.id)
        return;
    // The history puts a new record first, as the list shows it.
    _files->prepend(record);
    _redraw();
}

void DeviceDetailView::_onRecordRemoved(const TransferRecord& record)
{
    if (record.deviceId != _device.id)
        return;
    _files->remove(record.id);
    _redraw();
}

void DeviceDetailView::_redraw()
{
    // Counted from the rows the list holds: no file is looked at, no row made again.
    const QList<TransferRecord>& records = _files->records();
    const LocalDateTime now = _clock.now();
    _files->setNow(now);
    const bool online = isOnlineNow(_device.lastSeen, now);
    const LocalDateTime todayStart(QDateTime(now.dateTime().date(), QTime(0, 0)));
    qsizetype receivedToday = 0;
    qint64 data = 0;
    for (const TransferRecord& record : records) {
        if (record.receivedAt > todayStart)
            ++receivedToday;
        data += record.fileSizeBytes;
    }

    const qsizetype italicFrom = _italicFrom(_device.deviceName);
    _heading->setName(_buildDeviceName(), _device.deviceName.left(italicFrom),
                      _device.deviceName.mid(italicFrom));
    _metadata->setText(_buildMetadataRow(records.size(), online));
    _recentTab->setChecked(_tab == 0);
    _allFilesTab->setChecked(_tab == 1);
    _receivedToday->setValue(QString::number(receivedToday));
    _totalTransfers->setValue(QString::number(records.size()));
    _dataReceived->setValue(formatFileSize(data));
    _listArea->setCurrentIndex(records.isEmpty() ? 0 : 1);
    _sortBox->setVisible(!records.isEmpty());

    if (_listeningPort) {
        _serverDot->setColour(theme::successDot);
        _serverDot->setAccessibleName(tr("Server running"));
        _serverText->setText(tr("Listening on port %1 · Local network only").arg(*_listeningPort));
    } else {
        _serverDot->setColour(theme::danger);
        _serverDot->setAccessibleName(tr("Server not running"));
        _serverText->setText(tr("Server not running · Local network only"));
    }
    _downloadFolder->setText(_downloadPathDisplay());
}

qsizetype DeviceDetailView::_italicFrom(const QString& name)
{
    // Possessive names ("Jane's iPhone") keep the owner upright and set the model in italics.
    const qsizetype split = name.indexOf(QStringLiteral("'s "));
    return split > 0 ? split + 3 : 0;
}

QString DeviceDetailView::_buildDeviceName() const
{
    const QString& name = _device.deviceName;
    const qsizetype italicFrom = _italicFrom(name);
    return QStringLiteral("<span style=\"white-space: pre-wrap\">%1<i>%2</i></span>")
        .arg(name.left(italicFrom).toHtmlEscaped(), name.mid(italicFrom).toHtmlEscaped());
}

QString DeviceDetailView::_buildMetadataRow(qsizetype total, bool online) const
{
    const QString separator = QStringLiteral(" · ");
    return _truncateId(_device.id) + separator + _lastSeenText(online) + separator
        + tr("%n transfers", nullptr, static_cast<int>(total));
}

QString DeviceDetailView::_lastSeenText(bool online) const
{
    if (online)
        return tr("Online now");
    if (!_device.lastSeen)
        return tr("Never connected");
    const QDateTime& seen = _device.lastSeen->dateTime();
    if (seen.date() == _clock.now().dateTime().date())
        return tr("Last seen today at %1").arg(clockText(seen));
    return tr("Last seen %1 at %2").arg(monthDayText(seen), clockText(seen));
}

QString DeviceDetailView::_truncateId(const QString& id)
{
    return id.size() > 12 ? id.left(8) + QStringLiteral("...") : id;
}

QString DeviceDetailView::_downloadPathDisplay() const
{
    return homeRelativePath(_settings.downloadFolder());
}

void DeviceDetailView::_openDownloadFolder()
{
    _launcher.openFolder(_settings.downloadFolder());
}

void DeviceDetailView::_copyDeviceId()
{
    QGuiApplication::clipboard()->setText(_device.id);
    Toast::showMessage(this, tr("Device ID copied"), 1s);
}

void DeviceDetailView::_removeDevice()
{
    // The registry announces the removal; the layout then replaces this screen. Nothing here
    // runs after it.
    confirmDeviceRemoval(this, _device.deviceName, [&registry = _registry, id = _device.id] {
        try {
            registry.remove(id);
        } catch (const std::exception& failure) {
            LogService::instance().warn(QStringLiteral("app"),
                                        QStringLiteral("Could not remove the device: ")
                                            + QString::fromUtf8(failure.what()));
        }
    });
}

void DeviceDetailView::_openFile(const QString& path)
{
    _launcher.openFile(path);
    // The desktop was asked for this file: whether it is still there is known anew.
    _files->recheck(path);
}

void DeviceDetailView::_revealFile(const QString& path)
{
    _launcher.revealFile(path);
    _files->recheck(path);
}

void DeviceDetailView::_showFileMenu(const QModelIndex& index, const QPoint& at, bool byKeyboard)
{
    // A second request while the menu is open (the menu key seen twice) changes nothing.
    if (_fileMenu || !index.isValid())
        return;
    const QString path = index.data(FileListItem::SavedPathRole).toString();
    const QString id = index.data(FileListItem::RecordIdRole).toString();
    const QString name = index.data(Qt::DisplayRole).toString();
    const bool missing = index.data(FileListItem::MissingRole).toBool();

    auto* menu = new Menu(this);
    menu->setObjectName(QStringLiteral("file_menu"));
    QAction* open = menu->addAction(tr("Open"));
    QAction* reveal = menu->addAction(tr("Show in Folder"));
    // A text's row copies the text itself, as its file holds it now.
    if (index.data(FileListItem::IsTextRole).toBool()) {
        QAction* copyText = menu->addAction(tr("Copy"));
        copyText->setEnabled(!missing);
        connect(copyText, &QAction::triggered, this, [this, path] { _copyText(path); });
    }
    QAction* copy = menu->addAction(tr("Copy Path"));
    menu->addSeparator();
    QAction* remove = menu->addAction(tr("Remove from List"));
    open->setEnabled(!missing);
    reveal->setEnabled(!missing);

    connect(open, &QAction::triggered, this, [this, path] { _openFile(path); });
    connect(reveal, &QAction::triggered, this, [this, path] { _revealFile(path); });
    connect(copy, &QAction::triggered, this, [this, path] {
        QGuiApplication::clipboard()->setText(path);
        Toast::showMessage(this, tr("Path copied"), 1s);
    });
    connect(remove, &QAction::triggered, this, [this, id, name] { _removeFromList(id, name); });

    _fileMenu = menu;
    menu->popup(at);
    // From the keyboard, the first choice is marked at once, as in the phones' menu.
    if (byKeyboard)
        menu->setActiveAction(missing ? copy : open);
}

void DeviceDetailView::_copyText(const QString& path)
{
    QFile file(path);
    // A text is at most 64 KiB; a file grown since is not read whole.
    if (!file.open(QIODevice::ReadOnly)) {
        _files->recheck(path);
        return;
    }
    QGuiApplication::clipboard()->setText(
        QString::fromUtf8(file.read(ServerService::textLimitBytes)));
    Toast::showMessage(this, tr("Text copied"), 1s);
}

void DeviceDetailView::_removeFromList(const QString& id, const QString& name)
{
    // Only the record goes: the file stays in the download folder. Its row follows the
    // history's announcement.
    if (_historyService.remove(id)) {
        LogService::instance().info(QStringLiteral("app"),
                                    QStringLiteral("Removed \"") + logSafe(name)
                                        + QStringLiteral("\" from the transfer history"));
    }
}

void DeviceDetailView::_selectTab(int tab)
{
    _tab = tab;
    _redraw();
}

} // namespace tessaril
