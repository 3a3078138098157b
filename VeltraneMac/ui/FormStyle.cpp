/*
 * Builds the common parts of forms and sheets and manages their keyboard focus and default button.
 * The functions keep no state of their own: what has to last sits in objects parented to the
 * widgets they serve, and Qt deletes them together. For a sheet, `addScrollingBody()` returns the
 * layout to fill, and its focus filter also takes up widgets added afterwards. `addSheetButtons()`
 * belongs on the outer layout, after the body, so that the buttons do not scroll away.
 */
#include "VeltraneMac/ui/FormStyle.h"

#include <QBoxLayout>
#include <QChildEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFocusEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <optional>

namespace veltrane::formStyle {

QColor destructiveColor()
{
    return {0xE0, 0x3C, 0x31};
}

QLabel *plainLabel(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    // QLabel would otherwise guess the format and render text that looks like markup as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QLabel *footnote(const QString &text, const QString &objectName, QWidget *parent)
{
    QLabel *label = plainLabel(text, objectName, parent);
    QPalette palette = label->palette();
    // Without a colour group, `setColor()` changes all of them, so the footnote keeps this colour
    // when disabled too.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    QFont font = label->font();
    // 13 points become 11.7. The font must be sized in points, as `pointSizeF()` is -1 for one
    // sized in pixels.
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    return label;
}

QLabel *errorLabel(const QString &objectName, QWidget *parent)
{
    QLabel *label = plainLabel(QString(), objectName, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0xE6, 0x7E, 0x22));
    label->setPalette(palette);
    // Hidden until `showText()` gives it a text.
    label->hide();
    return label;
}

// Visibility follows whether there is a value, not whether it is empty: an empty string still
// shows the label and takes up its space.
void showText(QLabel &label, const std::optional<QString> &text)
{
    label.setText(text.value_or(QString()));
    label.setVisible(text.has_value());
}

void setRows(QComboBox &combo, const QList<std::pair<QString, QString>> &rows, const QString &id)
{
    // Covers both the rebuilding and the selection, so listeners do not take a refresh for the
    // user's choice.
    const QSignalBlocker blocker(combo);
    bool same = combo.count() == rows.size();
    for (int row = 0; same && row < rows.size(); ++row)
        same = combo.itemText(row) == rows[row].first && combo.itemData(row).toString() == rows[row].second;
    // Equal rows stay in place; only the selection below is brought up to date.
    if (!same) {
        combo.clear();
        for (const auto &[text, rowID] : rows)
            combo.addItem(text, rowID);
    }
    const int index = combo.findData(id);
    // An unknown id selects the first row. In an empty combo box the index stays -1.
    combo.setCurrentIndex(index < 0 ? 0 : index);
}

namespace {
// Offers a word-wrapped label's height as a plain size hint, for layouts that do not ask for
// height for width. The hint uses the last known width, starting with the label's preferred one.
// If a resize to a narrower width wraps a line of 16 into three of 48 in all, the row's height no
// longer matches and `updateGeometry()` asks for a new layout.
class WrappedRow final : public QWidget {
public:
    explicit WrappedRow(QLabel *label)
        : m_label(label)
        , m_width(label->sizeHint().width())
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(label);
    }

    bool hasHeightForWidth() const override { return false; }
    QSize sizeHint() const override { return {m_label->sizeHint().width(), textHeight()}; }
    QSize minimumSizeHint() const override { return {m_label->minimumSizeHint().width(), textHeight()}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // A change of height alone cannot alter the wrapping, so it must not start another layout
        // pass.
        if (width() == m_width)
            return;
        m_width = width();
        if (height() != textHeight())
            updateGeometry();
    }

private:
    int textHeight() const { return m_label->heightForWidth(m_width); }

    QLabel *m_label;
    int m_width;
};

// Watches every widget in a scroll area's widget, those added later too, for the focus.
class FocusInView final : public QObject {
public:
    explicit FocusInView(QScrollArea &area)
        : QObject(&area)
        , m_area(area)
    {
        if (QWidget *const content = area.widget())
            watch(*content);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A child is watched with the subtree it has by now; what is put into it later arrives
        // through its own `ChildAdded`.
        if (event->type() == QEvent::ChildAdded) {
            if (QObject *const child = static_cast<QChildEvent *>(event)->child(); child->isWidgetType())
                watch(*static_cast<QWidget *>(child));
        } else if (event->type() == QEvent::FocusIn
            && scrollsFocusIntoView(static_cast<QFocusEvent *>(event)->reason())) {
            show(*static_cast<QWidget *>(watched));
        }
        // The filter only observes; the widget still gets its event.
        return false;
    }

private:
    void watch(QWidget &widget)
    {
        // Installing the same filter twice does not make it run twice, so a widget that is moved
        // within the area is handled once.
        widget.installEventFilter(this);
        for (QWidget *const child : widget.findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            watch(*child);
    }

    // The innermost area first: an outer one finds the widget where the inner one put it.
    void show(QWidget &focused) const
    {
        // One moved out of the area since is no longer its to show.
        if (!m_area.isAncestorOf(&focused))
            return;
        for (QWidget *parent = focused.parentWidget(); parent; parent = parent->parentWidget()) {
            if (auto *const area = qobject_cast<QScrollArea *>(parent))
                area->ensureWidgetVisible(&focused);
            // Scroll areas around `m_area` are left alone.
            if (parent == &m_area)
                break;
        }
    }

    QScrollArea &m_area;
};

class ScrollingBody final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    // QScrollArea limits its own hint, which would make a tall form open already scrolled. This
    // asks for the content's full size plus the frame on both sides.
    QSize sizeHint() const override
    {
        const int frame = 2 * frameWidth();
        return widget() ? widget()->sizeHint() + QSize(frame, frame) : QScrollArea::sizeHint();
    }
};
} // namespace

// The row has no parent yet and takes the label over as its child; the caller has to place the row
// in a layout.
QWidget *wrappedRow(QLabel *label)
{
    return new WrappedRow(label);
}

QVBoxLayout *addScrollingBody(QDialog &sheet, QBoxLayout &outer)
{
    auto *body = new ScrollingBody(&sheet);
    body->setObjectName(QStringLiteral("sheetBody"));
    body->setWidgetResizable(true);
    body->setFrameShape(QFrame::NoFrame);
    // Keeps the scroll area itself from being a stop between the fields when tabbing.
    body->setFocusPolicy(Qt::NoFocus);
    // The content follows the body's width down to its minimum, so the fields must be able to get
    // narrow: there is no bar to reach what sticks out.
    body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(body);
    content->setObjectName(QStringLiteral("sheetContent"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    body->setWidget(content);
    // Has to come after `setWidget()`, because the filter looks up the area's widget once, when it
    // is made.
    keepFocusInView(*body);
    outer.addWidget(body, 1);
    return layout;
}

QPushButton *addSheetButtons(
    QDialog &sheet, QBoxLayout &layout, const QString &confirmText, std::function<void()> cancel)
{
    auto *buttons = new QDialogButtonBox(&sheet);
    QPushButton *cancelButton = buttons->addButton(QDialogButtonBox::Cancel);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // Otherwise focus on Cancel would make it the button that Return presses.
    cancelButton->setAutoDefault(false);
    QObject::connect(cancelButton, &QPushButton::clicked, &sheet, std::move(cancel));
    QPushButton *confirm = buttons->addButton(confirmText, QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("saveButton"));
    layout.addWidget(buttons);
    // Nothing is connected to the confirm button here; the caller does that.
    return confirm;
}

void setDestructive(QPushButton &button)
{
    button.setProperty("destructive", true);
    QPalette palette = button.palette();
    // The disabled group is left out, so a disabled button still looks disabled.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::ButtonText, destructiveColor());
    button.setPalette(palette);
}

// True for focus that moves without the pointer. A click lands on something already in view, and a
// window becoming active should not shift the scroll position.
bool scrollsFocusIntoView(Qt::FocusReason reason)
{
    switch (reason) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
    case Qt::OtherFocusReason:
        return true;
    default:
        return false;
    }
}

void keepFocusInView(QScrollArea &area)
{
    new FocusInView(area);
}

void setTabOrder(const QList<QWidget *> &widgets)
{
    // Goes from front to back, as each call puts the second widget right behind the first: A, B, C
    // gives A to B, then B to C. Fewer than two widgets change nothing.
    for (qsizetype index = 1; index < widgets.size(); ++index)
        QWidget::setTabOrder(widgets[index - 1], widgets[index]);
}

void setPrimary(const QList<QPushButton *> &buttons, QPushButton *primary)
{
    // `isVisibleTo()` ignores whether the window itself is shown yet, so this also works before a
    // dialog opens. A hidden or disabled primary leaves none of `buttons` as the default.
    if (primary && (!primary->isVisibleTo(primary->window()) || !primary->isEnabled()))
        primary = nullptr;
    for (QPushButton *button : buttons)
        if (button != primary)
            button->setDefault(false);
    if (primary)
        primary->setDefault(true);
}

// Call it after the controls have changed, with the widget that had the focus before, which must
// still exist. The focus moves only if that widget is now hidden or disabled and `next` can be
// used; otherwise it stays as it is.
void moveFocusFromGone(QWidget *had, QWidget &next)
{
    if (!had || !had->window())
        return;
    const QWidget *window = had->window();
    if (had->isVisibleTo(window) && had->isEnabled())
        return;
    // This reason counts in `scrollsFocusIntoView()`, so a watched scroll area brings `next` into
    // view.
    if (next.isVisibleTo(window) && next.isEnabled())
        next.setFocus(Qt::OtherFocusReason);
}

} // namespace veltrane::formStyle
