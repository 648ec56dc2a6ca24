#pragma once

#include "platform/desktop_launcher.h"
#include "platform/network_interfaces.h"
#include "screens/desktop/widgets/passing_caption.h"
#include "services/log_entry_model.h"
#include "services/log_service.h"
#include "services/settings.h"

#include <QWidget>
#include <chrono>
#include <optional>

class QAction;
class QLabel;
class QStackedLayout;

namespace tessaril {

class ElidedLabel;
class LogRowDelegate;
class LogStatusStrip;
class ToolbarButton;

namespace detail {
class LogTable;
} // namespace detail

// The log screen: the server status strip, the live log in a table that follows new entries
// unless the user has scrolled away from the end, and a toolbar to copy, reveal and clear the
// log. Rows are selected with the mouse across rows and copied with Ctrl+C or the context menu,
// as their log-file lines.
class DesktopLogView : public QWidget
{
    Q_OBJECT

public:
    // How far above the end, in logical pixels, the table may be and still follow new entries.
    static constexpr int followMargin = 24;

    DesktopLogView(LogService& log, const Settings& settings, bool serverRunning,
                   std::optional<int> boundPort, NetworkInterfaces& network,
                   DesktopLauncher& launcher, QWidget* parent = nullptr);
    ~DesktopLogView() override;

    bool isFollowing() const { return _autoScroll; }

    // How long "Copied" stays on the copy button.
    std::chrono::milliseconds passingCaption {passingCaptionMs};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _onLogChanged();
    void _onScroll();
    void _onRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last);
    void _onRowsRemoved();
    // Gives rows `first` to `last` the heights their messages need at the current width.
    void _sizeRows(int first, int last);
    void _jumpToEnd();
    void _copyAll();
    void _copySelection();
    void _revealFile();
    void _loadIPs();
    void _redraw();
    // Once per turn of the event loop, after the table has taken in what changed: follow the
    // end.
    void _scheduleSettle();
    void _settle();
    void _placeJumpButton();

    LogService& _log;
    DesktopLauncher& _launcher;
    NetworkInterfaces& _network;
    bool _serverRunning;
    int _port;
    QString _name;
    QStringList _ips;
    bool _autoScroll = true;
    bool _copied = false;
    bool _settlePending = false;
    // The height of the rows leaving the top while detached, until the table has let them go.
    int _removedAbove = 0;
    int _rowsSizedForWidth = -1;

    LogEntryModel* _model;
    ToolbarButton* _copyButton;
    ToolbarButton* _showFileButton;
    ToolbarButton* _clearButton;
    LogStatusStrip* _statusStrip;
    QWidget* _box;
    QStackedLayout* _boxPages;
    QLabel* _emptyLabel;
    detail::LogTable* _table;
    LogRowDelegate* _rowDelegate;
    ToolbarButton* _jumpButton;
    ElidedLabel* _footer;
    QAction* _copyRowsAction;
};

} // namespace tessaril
