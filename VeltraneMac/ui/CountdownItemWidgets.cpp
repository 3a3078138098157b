#include "VeltraneMac/ui/CountdownItemWidgets.h"

#include "VeltraneMac/ui/CountdownListMenus.h"
#include "VeltraneMac/ui/CountdownListModel.h"
#include "VeltraneMac/ui/CountdownRowDelegate.h"
#include "VeltraneMac/ui/MacLook.h"
#include "model/TimerStore.h"
#include "platform/UUIDText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrane {

namespace {
using ItemKind = CountdownListModel::ItemKind;

// Dynamic property in which show keeps a text form of what the widget displays, so that it can
// tell a repeated call from a new one.
const char *const shownItemProperty = "veltraneShownItem";

QString sourceObjectName(const QString &prefix, const QUuid &sourceID)
{
    return prefix + uuidText(sourceID);
}

ItemKind kindOf(const QModelIndex &index)
{
    return index.data(CountdownListModel::kindRole).value<ItemKind>();
}

// The built-in section's header has no controls: the delegate draws it alone.
bool hasControls(const QModelIndex &index)
{
    // The built-in section is recognised by its null source id. A header with a real id passes, a
    // header with a null id does not, and a status item passes without looking at the id.
    const ItemKind kind = kindOf(index);
    return kind == ItemKind::status
        || (kind == ItemKind::header && !index.data(CountdownListModel::sourceIDRole).toUuid().isNull());
}

// The widget of a header or status item. Its row is as tall as its content at the row's width,
// which the delegate measures; its own size hint, at the width its labels would like, would hold
// the row taller than that.
class ItemWidget final : public QWidget {
public:
    QSize sizeHint() const override { return {QWidget::sizeHint().width(), 0}; }
    bool hasHeightForWidth() const override { return true; }
    // The layout counts hidden children as empty. With the word-wrapped error label hidden,
    // nothing in a status item depends on the width, so the plain size hint gives the height.
    int heightForWidth(int width) const override
    {
        return layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                             : layout()->totalSizeHint().height();
    }
};

// The result of findChild is dereferenced unchecked: the widget must come from the builder of the
// matching kind, with a direct child of that name and type.
template <typename Widget> Widget &child(const QWidget &parent, const QString &name)
{
    return *parent.findChild<Widget *>(name, Qt::FindDirectChildrenOnly);
}
} // namespace

CountdownItemWidgets::CountdownItemWidgets(TimerStore &store, CountdownListMenus &menus)
    : m_store(store)
    , m_menus(menus)
{
}

CountdownItemWidgets::~CountdownItemWidgets() = default;

// The new widget has no parent, so the caller takes ownership. It is filled before it is returned,
// because the builders leave the labels empty and hide none of the buttons.
QWidget *CountdownItemWidgets::make(const QModelIndex &index) const
{
    if (!hasControls(index))
        return nullptr;
    const QUuid sourceID = index.data(CountdownListModel::sourceIDRole).toUuid();
    QWidget *const widget = kindOf(index) == ItemKind::header ? makeSourceHeader(sourceID) : makeStatusItem(sourceID);
    show(*widget, index);
    return widget;
}

// One widget per kind is built on first use and then refilled, so two headers get the same
// pointer. A caller has to finish with one item before asking for the next of that kind. The stand
// owns both looks.
QWidget *CountdownItemWidgets::look(const QModelIndex &index, const QStyleOptionViewItem &option)
{
    if (!hasControls(index))
        return nullptr;
    const bool header = kindOf(index) == ItemKind::header;
    QWidget *&look = header ? m_headerLook : m_statusLook;
    if (!look) {
        // Children of a window never shown, as the items' widgets are children of the viewport:
        // a window's layout would take other margins and hold its largest size as its minimum.
        if (!m_lookStand) {
            m_lookStand = std::make_unique<QWidget>();
            m_lookStand->resize(1, 1);
        }
        // The id is null because a look stands in for one source after another; show sets its
        // texts but never rebinds its buttons.
        look = header ? makeSourceHeader({}) : makeStatusItem({});
        look->setParent(m_lookStand.get());
    }
    // Palette and font are compared first, since setting them makes Qt pass the change on to the
    // children, and this runs for item after item.
    if (look->palette() != option.palette)
        look->setPalette(option.palette);
    if (look->font() != option.font)
        look->setFont(option.font);
    look->setEnabled(option.state.testFlag(QStyle::State_Enabled));
    show(*look, index);
    return look;
}

// Binds the header to one source: the button's menu and the context menu both keep the id by value
// and look the source up when they open.
QWidget *CountdownItemWidgets::makeSourceHeader(const QUuid &sourceID) const
{
    auto *const header = new ItemWidget();
    header->setObjectName(sourceObjectName(QStringLiteral("source-header:"), sourceID));
    auto *const headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(CountdownRowDelegate::headerMargins());
    auto *const titleLabel = new QLabel(header);
    titleLabel->setObjectName(QStringLiteral("source-title"));
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setWordWrap(true);
    titleLabel->setFont(CountdownRowDelegate::headerFont());
    titleLabel->setForegroundRole(QPalette::PlaceholderText);
    // Caps the title at two lines: with a line spacing of 16 pixels the limit is 32. The font must
    // be set before this, because the metrics are read once. show puts the full title in the
    // tooltip for titles that do not fit.
    titleLabel->setMaximumHeight(titleLabel->fontMetrics().lineSpacing() * 2);
    headerLayout->addWidget(titleLabel, 1);
    auto *const options = new QToolButton(header);
    options->setObjectName(sourceObjectName(QStringLiteral("source-options:"), sourceID));
    options->setIcon(look::icon(look::Symbol::ellipsisCircle));
    look::hideMenuArrow(*options);
    m_menus.attachSourceMenu(*options, sourceID);
    headerLayout->addWidget(options);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    // The header is the connection's context object, so the connection ends with it. The lambda
    // keeps a reference to the menus, not to this object.
    QObject::connect(header, &QWidget::customContextMenuRequested, header,
        [&menus = m_menus, header, sourceID](
            const QPoint &position) { menus.popUpSourceMenu(*header, position, sourceID); });
    return header;
}

// Builds the children for both forms of a status item, the restore offer and the connection
// report, so that a change of form needs no new widget. The order of the addWidget calls is the
// order from top to bottom.
QWidget *CountdownItemWidgets::makeStatusItem(const QUuid &sourceID) const
{
    auto *const item = new ItemWidget();
    item->setObjectName(sourceObjectName(QStringLiteral("source-status:"), sourceID));
    // The texts take the item's width; the buttons keep theirs, at the left.
    auto *const layout = new QVBoxLayout(item);
    // Made once; `show` shows the ones the status calls for.
    auto *const restore = new QPushButton(QStringLiteral("Restore Removed Timers"), item);
    restore->setObjectName(QStringLiteral("restore"));
    restore->setFlat(true);
    QObject::connect(restore, &QPushButton::clicked, restore,
        [&store = m_store, sourceID] { store.restoreRemovedTimers(sourceID); });
    layout->addWidget(restore, 0, Qt::AlignLeft);
    auto *const line = new QLabel(item);
    line->setObjectName(QStringLiteral("status-line"));
    layout->addWidget(line);
    auto *const errorLabel = new QLabel(item);
    errorLabel->setObjectName(QStringLiteral("status-error"));
    errorLabel->setTextFormat(Qt::PlainText);
    errorLabel->setWordWrap(true);
    look::setTextStyle(*errorLabel, look::TextStyle::caption, true);
    layout->addWidget(errorLabel);
    auto *const reconnect = new QPushButton(QStringLiteral("Reconnect"), item);
    reconnect->setObjectName(QStringLiteral("reconnect"));
    QObject::connect(
        reconnect, &QPushButton::clicked, reconnect, [&store = m_store, sourceID] { store.reconnectSource(sourceID); });
    layout->addWidget(reconnect, 0, Qt::AlignLeft);
    auto *const sourceOptions = new QToolButton(item);
    sourceOptions->setObjectName(QStringLiteral("source-options-menu"));
    sourceOptions->setText(QStringLiteral("Source Options"));
    m_menus.attachSourceMenu(*sourceOptions, sourceID);
    layout->addWidget(sourceOptions, 0, Qt::AlignLeft);
    return item;
}

// The widget and the index must be of the same kind, since the kind is taken from the index and
// decides which children are looked up.
void CountdownItemWidgets::show(QWidget &widget, const QModelIndex &index)
{
    const bool header = kindOf(index) == ItemKind::header;
    const bool restore = index.data(CountdownListModel::restoreRole).toBool();
    const bool reconnectEnabled = index.data(CountdownListModel::reconnectEnabledRole).toBool();
    const QString error = index.data(CountdownListModel::errorRole).toString();
    // A look is set up for every item it draws or measures: the same content again costs nothing.
    const QString shown = header
        ? u'h' + index.data().toString()
        : QStringList {QString::number(int(restore) * 2 + int(reconnectEnabled)), index.data().toString(), error}.join(
            u'\n');
    // The key covers all that is shown. A status item with Reconnect enabled and no restore offer
    // starts with 1, one with just the restore offer with 2, and line and error follow; a header
    // gives h and its title. None of these is empty, so a fresh widget, which lacks the property,
    // gets filled.
    if (widget.property(shownItemProperty).toString() == shown)
        return;
    widget.setProperty(shownItemProperty, shown);
    if (header) {
        const QString title = index.data().toString();
        auto &titleLabel = child<QLabel>(widget, QStringLiteral("source-title"));
        titleLabel.setText(title);
        titleLabel.setToolTip(title);
        // The options button is found by its type, because its object name contains the source id.
        widget.findChild<QToolButton *>(QString(), Qt::FindDirectChildrenOnly)
            ->setAccessibleName(QStringLiteral("Options for ") + title);
        return;
    }
    child<QPushButton>(widget, QStringLiteral("restore")).setVisible(restore);
    auto &line = child<QLabel>(widget, QStringLiteral("status-line"));
    line.setText(index.data().toString());
    line.setVisible(!restore);
    auto &errorLabel = child<QLabel>(widget, QStringLiteral("status-error"));
    errorLabel.setText(error);
    // The error needs both conditions: an empty label left visible would still take up space in
    // the layout.
    errorLabel.setVisible(!restore && !error.isEmpty());
    auto &reconnect = child<QPushButton>(widget, QStringLiteral("reconnect"));
    reconnect.setVisible(!restore);
    reconnect.setEnabled(reconnectEnabled);
    // Drops the layout's cached sizes at once, so that a height asked for right after this call
    // counts the children just shown or hidden.
    widget.layout()->invalidate();
    widget.updateGeometry();
}

} // namespace veltrane
