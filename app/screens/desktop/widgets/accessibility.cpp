#include "screens/desktop/widgets/accessibility.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTextDocument>
#include <QTextDocumentFragment>

namespace tessaril::accessibility {

namespace {

// Which of the kinds below a marked widget is, as a dynamic property: the factory reads it
// whenever Qt asks for an interface, so a mark outlives any interface made before it.
constexpr char kindProperty[] = "tessarilAccessibleKind";

enum class Kind {
    heading = 1,
    image,
    tabList,
    tab,
    toggleSwitch,
    summary,
    notification,
};

QString plainText(const QLabel& label)
{
    const QString text = label.text();
    const bool rich = label.textFormat() == Qt::RichText
        || (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    return rich ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

// A widget in the role it plays here. Its name is its accessible name, else a label's text
// without its markup, else what Qt finds (a buddy's text).
class Described : public QAccessibleWidget
{
public:
    Described(QWidget* widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            if (const auto* label = qobject_cast<const QLabel*>(widget()))
                return plainText(*label);
            if (const auto* button = qobject_cast<const QAbstractButton*>(widget()))
                return button->text();
        }
        return QAccessibleWidget::text(kind);
    }
};

// Read as one label: its parts are not shown on their own.
class Summary final : public Described
{
public:
    explicit Summary(QWidget* widget)
        : Described(widget, QAccessible::StaticText)
    {
    }

    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

// A button that clicks: the tab of a tab list, or a switch.
class Clickable : public Described
{
public:
    Clickable(QAbstractButton* button, QAccessible::Role role, QString action)
        : Described(button, role)
        , _action(std::move(action))
    {
    }

    QStringList actionNames() const override
    {
        return QStringList {_action} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        auto* button = static_cast<QAbstractButton*>(widget());
        if (action == _action) {
            if (button->isEnabled())
                button->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

protected:
    const QAbstractButton& button() const { return *static_cast<QAbstractButton*>(widget()); }

private:
    QString _action;
};

// The checked tab is the shown one: selected, not checked, as page tabs tell it.
class Tab final : public Clickable
{
public:
    explicit Tab(QAbstractButton* button)
        : Clickable(button, QAccessible::PageTab, QAccessibleActionInterface::pressAction())
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = button().isChecked();
        return state;
    }
};

// A check box, the nearest to a switch whose state screen readers speak. Qt's own interface
// toggles a button behind its owner's back; this one clicks it.
class Switch final : public Clickable
{
public:
    explicit Switch(QAbstractButton* button)
        : Clickable(button, QAccessible::CheckBox, QAccessibleActionInterface::toggleAction())
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = button().isChecked();
        return state;
    }
};

// ---- Lists of painted rows -----------------------------------------------------------------

class RowList;

// What a row's item and its menu button share: the row, followed through the model's changes.
struct Row
{
    QPointer<QAbstractItemView> view;
    RowActions* actions = nullptr; // the view itself
    QPersistentModelIndex index;

    bool valid() const { return view && index.isValid(); }
    // The part `local` of the row (in the viewport) on the screen.
    QRect onScreen(const QRect& local) const
    {
        return local.isValid() ? QRect(view->viewport()->mapToGlobal(local.topLeft()), local.size())
                               : QRect();
    }
    bool inView() const
    {
        return view->isVisible() && view->viewport()->rect().intersects(view->visualRect(index));
    }
};

// The menu button of a row: pressed, it opens the row's menu.
class RowMenuButton final : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    RowMenuButton(Row row, QAccessible::Id item)
        : _row(std::move(row))
        , _item(item)
    {
    }

    bool isValid() const override { return _row.valid(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override
    {
        return _row.view ? _row.view->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override
    {
        return QAccessible::accessibleInterface(_item);
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Name && isValid() ? _row.actions->menuButtonName(_row.index)
                                                      : QString();
    }
    void setText(QAccessible::Text, const QString&) override { }
    QRect rect() const override
    {
        return isValid() ? _row.onScreen(_row.actions->menuButtonRect(_row.index)) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = !isValid() || !_row.inView();
        state.hasPopup = true;
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {pressAction(), showMenuAction()}; }
    void doAction(const QString& action) override
    {
        if (isValid() && (action == pressAction() || action == showMenuAction()))
            _row.actions->openRowMenu(_row.index);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    Row _row;
    QAccessible::Id _item;
};

// One row: named by its text, described by its description.
class RowItem final : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    explicit RowItem(Row row)
        : _row(std::move(row))
    {
    }

    ~RowItem() override
    {
        if (_button)
            QAccessible::deleteAccessibleInterface(_button);
    }

    const QPersistentModelIndex& index() const { return _row.index; }

    bool isValid() const override { return _row.valid(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override
    {
        return _row.view ? _row.view->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override
    {
        return _row.view ? QAccessible::queryAccessibleInterface(_row.view.data()) : nullptr;
    }
    int childCount() const override { return _hasButton() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override
    {
        if (index != 0 || !_hasButton())
            return nullptr;
        if (!_button) {
            auto* self = const_cast<RowItem*>(this);
            _button = QAccessible::registerAccessibleInterface(
                new RowMenuButton(_row, QAccessible::uniqueId(self)));
        }
        return QAccessible::accessibleInterface(_button);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return _button && child == QAccessible::accessibleInterface(_button) ? 0 : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        QAccessibleInterface* button = child(0);
        return button && button->rect().contains(x, y) ? button : nullptr;
    }
    QString text(QAccessible::Text kind) const override
    {
        if (!isValid())
            return {};
        if (kind == QAccessible::Name) {
            const QString said = _row.index.data(Qt::AccessibleTextRole).toString();
            return said.isEmpty() ? _row.index.data(Qt::DisplayRole).toString() : said;
        }
        if (kind == QAccessible::Description)
            return _row.index.data(Qt::AccessibleDescriptionRole).toString();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override { }
    QRect rect() const override
    {
        return isValid() ? _row.onScreen(_row.view->visualRect(_row.index)) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invisible = true;
            return state;
        }
        const QAbstractItemView& view = *_row.view;
        state.invisible = !_row.inView();
        state.offscreen = state.invisible;
        state.focusable = true;
        state.focused = view.hasFocus() && view.currentIndex() == _row.index;
        state.selectable = view.selectionMode() != QAbstractItemView::NoSelection;
        state.selected = view.selectionModel() && view.selectionModel()->isSelected(_row.index);
        state.hasPopup = true;
        state.disabled = !view.isEnabled();
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override
    {
        return {pressAction(), showMenuAction(), toggleAction()};
    }
    void doAction(const QString& action) override
    {
        if (!isValid() || !_row.view->isEnabled())
            return;
        if (action == pressAction())
            _row.actions->activateRow(_row.index);
        else if (action == showMenuAction())
            _row.actions->openRowMenu(_row.index);
        else if (action == toggleAction())
            _toggle();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    bool _hasButton() const
    {
        return isValid() && !_row.actions->menuButtonName(_row.index).isEmpty();
    }

    // Selects the row, or no longer, as Qt's own list items do.
    void _toggle()
    {
        QItemSelectionModel* selection = _row.view->selectionModel();
        if (!selection || _row.view->selectionMode() == QAbstractItemView::NoSelection)
            return;
        if (selection->isSelected(_row.index))
            selection->select(_row.index, QItemSelectionModel::Deselect);
        else if (_row.view->selectionMode() == QAbstractItemView::SingleSelection)
            selection->select(_row.index, QItemSelectionModel::ClearAndSelect);
        else
            selection->select(_row.index, QItemSelectionModel::Select);
    }

    Row _row;
    mutable QAccessible::Id _button = 0;
};

// The list itself: its children are its rows, an item each, made when first asked for and made
// anew for a row whose item follows another row since rows came or went.
class RowList final : public Described
{
public:
    RowList(QAbstractItemView* view, RowActions* actions)
        : Described(view, QAccessible::List)
        , _actions(actions)
    {
    }

    ~RowList() override
    {
        for (const QAccessible::Id id : std::as_const(_items))
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override
    {
        const QAbstractItemModel* model = _view().model();
        return model ? model->rowCount(_view().rootIndex()) : 0;
    }

    QAccessibleInterface* child(int row) const override
    {
        if (row < 0 || row >= childCount())
            return nullptr;
        if (const auto known = _items.constFind(row); known != _items.cend()) {
            auto* item = dynamic_cast<RowItem*>(QAccessible::accessibleInterface(*known));
            if (item && item->index().isValid() && item->index().row() == row)
                return item;
            QAccessible::deleteAccessibleInterface(*known);
        }
        const QModelIndex index = _view().model()->index(row, 0, _view().rootIndex());
        const QAccessible::Id id = QAccessible::registerAccessibleInterface(
            new RowItem({&_view(), _actions, QPersistentModelIndex(index)}));
        _items.insert(row, id);
        return QAccessible::accessibleInterface(id);
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const auto* item = dynamic_cast<const RowItem*>(child);
        return item && item->isValid() && item->parent() == this ? item->index().row() : -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QModelIndex index = _view().indexAt(_view().viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }

    QAccessibleInterface* focusChild() const override
    {
        const QModelIndex current = _view().currentIndex();
        return _view().hasFocus() && current.isValid() ? child(current.row()) : nullptr;
    }

private:
    QAbstractItemView& _view() const { return *static_cast<QAbstractItemView*>(widget()); }

    RowActions* _actions;
    mutable QHash<int, QAccessible::Id> _items;
};

// Tells of the row the keyboard is on when the list takes the focus. Qt tells only of the list
// then, after the list's own handling of the focus: this comes on the next turn, and screen
// readers speak the row rather than the list alone.
class RowFocus final : public QObject
{
    Q_OBJECT

public:
    explicit RowFocus(QAbstractItemView* view)
        : QObject(view)
        , _view(view)
    {
        view->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    const QModelIndex current = _view->currentIndex();
                    if (!_view->hasFocus() || !current.isValid())
                        return;
                    QAccessibleEvent focus(_view, QAccessible::Focus);
                    focus.setChild(current.row());
                    QAccessible::updateAccessibility(&focus);
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QAbstractItemView* _view;
};

// ---- The factory ---------------------------------------------------------------------------

QAccessibleInterface* describe(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    const QVariant kind = widget->property(kindProperty);
    if (kind.isValid()) {
        auto* button = qobject_cast<QAbstractButton*>(widget);
        switch (static_cast<Kind>(kind.toInt())) {
        case Kind::heading:
            return new Described(widget, QAccessible::Heading);
        case Kind::image:
            return new Described(widget, QAccessible::Graphic);
        case Kind::tabList:
            return new Described(widget, QAccessible::PageTabList);
        case Kind::tab:
            return button ? new Tab(button) : nullptr;
        case Kind::toggleSwitch:
            return button ? new Switch(button) : nullptr;
        case Kind::summary:
            return new Summary(widget);
        case Kind::notification:
            return new Described(widget, QAccessible::Notification);
        }
    }
    if (auto* rows = dynamic_cast<RowActions*>(object)) {
        if (auto* view = qobject_cast<QAbstractItemView*>(widget))
            return new RowList(view, rows);
    }
    // Qt tells a plain frame as a window's frame: a line is a separator, a box a panel.
    if (className == QLatin1String("QFrame")) {
        const QFrame::Shape shape = static_cast<QFrame*>(widget)->frameShape();
        return new Described(widget,
                             shape == QFrame::HLine || shape == QFrame::VLine
                                 ? QAccessible::Separator
                                 : QAccessible::Grouping);
    }
    return nullptr;
}

// Qt may have made an interface for `widget` before it was marked (a widget announces its text
// while it is being built, when it is still its base class to Qt): that one goes, and the next
// question gets the interface the mark asks for. One made here is the one asked for already.
void renew(QWidget* widget)
{
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget);
    if (made && !dynamic_cast<Described*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void mark(QWidget* widget, Kind kind)
{
    install();
    widget->setProperty(kindProperty, static_cast<int>(kind));
    renew(widget);
}

} // namespace

void install()
{
    // Qt keeps each factory once.
    QAccessible::installFactory(&describe);
}

void markHeading(QLabel* label)
{
    mark(label, Kind::heading);
}

void markImage(QWidget* widget, const QString& name)
{
    mark(widget, Kind::image);
    widget->setAccessibleName(name);
}

void markTabList(QWidget* box)
{
    mark(box, Kind::tabList);
}

void markTab(QAbstractButton* button)
{
    mark(button, Kind::tab);
    // Qt announces the checked state of a button; a tab's is its selection.
    QObject::connect(button, &QAbstractButton::toggled, button, [button] {
        QAccessibleEvent event(button, QAccessible::Selection);
        QAccessible::updateAccessibility(&event);
    });
}

void markSwitch(QAbstractButton* button)
{
    mark(button, Kind::toggleSwitch);
}

void markSummary(QWidget* widget)
{
    mark(widget, Kind::summary);
}

void markNotification(QWidget* widget)
{
    mark(widget, Kind::notification);
}

void markRows(QAbstractItemView* view)
{
    install();
    renew(view);
    new RowFocus(view);
}

QString RowActions::menuButtonName(const QModelIndex&) const
{
    return {};
}

QRect RowActions::menuButtonRect(const QModelIndex&) const
{
    return {};
}

} // namespace tessaril::accessibility

#include "accessibility.moc"
