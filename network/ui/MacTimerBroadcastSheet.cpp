/*
 * Shows a dialog for choosing which timers this computer broadcasts, for starting and stopping the
 * broadcast, and for opening or copying its viewer links. The selection and the sharing state live
 * in MacTimerBroadcast: a click is passed on to it, and its change signal leads to a redraw from
 * what it then reports. The constructor builds the fixed widgets once, while the timer and link
 * rows come and go through placeRows. The sheet itself remembers only which rows are in place and
 * which links it last showed, and compares against them to leave unchanged widgets alone.
 */
#include "network/ui/MacTimerBroadcastSheet.h"

#include "model/TimerStore.h"
#include "network/BuiltInTimerList.h"
#include "network/MacTimerBroadcast.h"
#include "network/ui/QRCodeImage.h"
#include "platform/URLOpener.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>

#include <algorithm>
#include <functional>

namespace veltrane {

namespace {

const QColor orange(255, 149, 0);

// Works on a copy of the widget's palette, so every role but the text colour stays as it was.
void setTextColor(QWidget &widget, const QColor &color)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    widget.setPalette(palette);
}

// Plain text is set explicitly because a QLabel otherwise guesses the format, and a message that
// looks like HTML would be rendered as markup.
QLabel *plainLabel(const QString &text, const QString &objectName)
{
    auto *const label = new QLabel(text);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// A note in the secondary text style.
QLabel *note(const QString &text, const QString &objectName)
{
    QLabel *const label = plainLabel(text, objectName);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A button's text is read for mnemonics: an outside name keeps its "&" as written.
QString buttonText(const QString &name)
{
    // "R&D" becomes "R&&D", which the button shows as "R&D"; unescaped, it would read "RD" with D
    // as a shortcut.
    QString text = name;
    return text.replace(u'&', QStringLiteral("&&"));
}

// A missing text hides the label as well as emptying it, so it takes no room in the layout. A text
// that is present but empty still counts as shown.
void showText(QLabel &label, const std::optional<QString> &text)
{
    label.setText(text.value_or(QString()));
    label.setVisible(text.has_value());
}

// Brings the rows of `layout` to `keys`, in order, and returns them: a key that stays keeps its
// row, a new key gets one from `make` (given the key's index), and the row of a key that has
// gone is removed (later: a redraw may run inside a click on it). Each row carries its key as
// the property "key".
template <typename Row>
QList<Row *> placeRows(
    const QList<Row *> &rows, const QStringList &keys, QLayout &layout, const std::function<Row *(qsizetype)> &make)
{
    // For rows a, b, c and keys c, a, d: c and a are reused, d is made, and b ends up in `gone`.
    QHash<QString, Row *> kept;
    QList<Row *> gone;
    for (Row *const row : rows) {
        // If two rows carry the same key, the first is kept and the later one is removed.
        const QString key = row->property("key").toString();
        if (kept.contains(key))
            gone.append(row);
        else
            kept.insert(key, row);
    }
    QList<Row *> placed;
    for (qsizetype index = 0; index < keys.size(); ++index) {
        // Taking the row out of the hash leaves only rows without a key behind after the loop. It
        // also means that a key listed twice gets a second row of its own, not the same widget in
        // two places.
        Row *row = kept.take(keys[index]);
        if (!row) {
            row = make(index);
            // Set only after `make` has returned, so a row's handlers must read the key when they
            // run and not while the row is being built.
            row->setProperty("key", keys[index]);
        }
        placed.append(row);
    }
    gone.append(kept.values());
    for (Row *const row : std::as_const(gone)) {
        layout.removeWidget(row);
        // Hidden at once, because deleteLater waits for the event loop and the row would stay
        // visible until then.
        row->hide();
        row->deleteLater();
    }
    // Moved only when the order changed: a row that stays keeps its focus and place.
    if (placed != rows) {
        // addWidget appends at the end, so all rows are taken out first and put back in the order
        // of the keys. For a row just made, which is not in the layout yet, the removal does
        // nothing.
        for (Row *const row : std::as_const(placed))
            layout.removeWidget(row);
        for (Row *const row : std::as_const(placed))
            layout.addWidget(row);
    }
    return placed;
}

} // namespace

// `available` counts all timers that could be shared, not the free places left, so it may exceed
// the limit.
QString MacTimerBroadcastSheet::limitNote(qsizetype available)
{
    return QStringLiteral("A broadcast can show %1 timers. This computer has %2 available.")
        .arg(MacTimerBroadcast::clockLimit)
        .arg(available);
}

// `broadcast` and `store` are used for as long as the sheet lives, so they must outlive it.
// `localTimers` may be null and is needed only for its change signal.
MacTimerBroadcastSheet::MacTimerBroadcastSheet(
    MacTimerBroadcast &broadcast, TimerStore &store, BuiltInTimerList *localTimers, URLOpener &links, QWidget *parent)
    : QDialog(parent)
    , m_broadcast(broadcast)
    , m_store(store)
    , m_links(links)
{
    setObjectName(QStringLiteral("sharingSheet"));
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    setFixedSize(sheetSize);

    // Created without a parent; the scroll area takes ownership in setWidget below.
    auto *const content = new QWidget();
    auto *const form = new QVBoxLayout(content);

    auto *const selection = new QGroupBox();
    selection->setObjectName(QStringLiteral("selectionSection"));
    auto *const selectionLayout = new QVBoxLayout(selection);
    m_shareAll = new QCheckBox(shareAllText);
    m_shareAll->setObjectName(QStringLiteral("shareAllSwitch"));
    // `clicked` fires for the user's action but not for setChecked, so redrawing the box cannot
    // send a setting back to the broadcast.
    connect(m_shareAll, &QCheckBox::clicked, this, [this](bool on) { m_broadcast.setAutomaticallySharesAll(on); });
    selectionLayout->addWidget(m_shareAll);
    m_selectionNote = note(QString(), QStringLiteral("selectionNote"));
    selectionLayout->addWidget(m_selectionNote);
    m_switches = new QWidget();
    m_switches->setObjectName(QStringLiteral("timerSwitches"));
    auto *const switchesLayout = new QVBoxLayout(m_switches);
    switchesLayout->setContentsMargins(0, 0, 0, 0);
    selectionLayout->addWidget(m_switches);
    form->addWidget(selection);

    m_viewerLinks = new QGroupBox(viewerLinksTitle);
    m_viewerLinks->setObjectName(QStringLiteral("viewerLinks"));
    auto *const linksLayout = new QVBoxLayout(m_viewerLinks);
    m_qrCode = new QLabel();
    m_qrCode->setObjectName(QStringLiteral("qrCode"));
    m_qrCode->setAccessibleName(qrCodeAccessibleName);
    m_qrCode->setAutoFillBackground(true);
    // Scanners need a light quiet zone around the code, so the background is white whatever the
    // theme's window colour.
    QPalette white = m_qrCode->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_qrCode->setPalette(white);
    m_qrCode->setContentsMargins(qrCodeMargin, qrCodeMargin, qrCodeMargin, qrCodeMargin);
    // The margin is added on both sides, which leaves exactly qrCodeSize for the picture itself.
    m_qrCode->setFixedSize(qrCodeSize + 2 * qrCodeMargin, qrCodeSize + 2 * qrCodeMargin);
    m_qrCode->hide();
    linksLayout->addWidget(m_qrCode, 0, Qt::AlignHCenter);
    m_linkRows = new QWidget();
    m_linkRows->setObjectName(QStringLiteral("viewerLinkRows"));
    auto *const rowsLayout = new QVBoxLayout(m_linkRows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    linksLayout->addWidget(m_linkRows);
    m_notAdvertised = note(notAdvertisedText, QStringLiteral("notAdvertisedNote"));
    linksLayout->addWidget(m_notAdvertised);
    linksLayout->addWidget(note(viewerLinksNote, QStringLiteral("viewerLinksNote")));
    form->addWidget(m_viewerLinks);

    m_starting = new QWidget();
    m_starting->setObjectName(QStringLiteral("startingProgress"));
    auto *const startingLayout = new QHBoxLayout(m_starting);
    startingLayout->setContentsMargins(0, 0, 0, 0);
    auto *const spinner = new QProgressBar();
    // An empty range turns the bar into a busy indicator, as the start has no measurable progress.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(80);
    spinner->setTextVisible(false);
    startingLayout->addWidget(spinner);
    startingLayout->addWidget(plainLabel(startingText, QStringLiteral("startingLabel")), 1);
    form->addWidget(m_starting);

    m_error = plainLabel(QString(), QStringLiteral("sharingError"));
    setTextColor(*m_error, orange);
    form->addWidget(m_error);
    m_retry = new QPushButton(retryText);
    m_retry->setObjectName(QStringLiteral("retrySharing"));
    connect(m_retry, &QPushButton::clicked, this, [this] { m_broadcast.retry(); });
    form->addWidget(m_retry, 0, Qt::AlignLeft);

    form->addWidget(note(reachNote, QStringLiteral("reachNote")));
    form->addStretch();

    auto *const scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);

    auto *const toolbar = new QHBoxLayout();
    auto *const done = new QPushButton(doneText);
    done->setObjectName(QStringLiteral("doneButton"));
    // Closing the sheet leaves sharing as it is.
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    toolbar->addWidget(done);
    toolbar->addStretch();
    m_sharingButton = new QPushButton();
    m_sharingButton->setObjectName(QStringLiteral("sharingButton"));
    connect(m_sharingButton, &QPushButton::clicked, this, &MacTimerBroadcastSheet::toggleSharing);
    toolbar->addWidget(m_sharingButton);

    // The navigation title, as a heading above the form.
    QLabel *const heading = plainLabel(title, QStringLiteral("sheetTitle"));
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.2);
    heading->setFont(headingFont);
    heading->setAlignment(Qt::AlignHCenter);

    auto *const layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(scroll, 1);
    layout->addLayout(toolbar);

    connect(&broadcast, &MacTimerBroadcast::changed, this, &MacTimerBroadcastSheet::redraw);
    // The countdowns change only the selection; the links, which read the machine's addresses
    // afresh, follow the server's changes.
    connect(&store, &TimerStore::changed, this, &MacTimerBroadcastSheet::redrawSelection);
    if (localTimers)
        connect(localTimers, &BuiltInTimerList::timersChanged, this, &MacTimerBroadcastSheet::redrawSelection);
    // The signals report later changes only; this first call gives the widgets their texts and
    // visibility.
    redraw();
}

void MacTimerBroadcastSheet::redraw()
{
    redrawSelection();
    m_viewerLinks->setVisible(m_broadcast.sharing());
    // Called when sharing is off as well: the list of links is then empty, which removes the old
    // code and rows.
    redrawViewerLinks();
    m_notAdvertised->setVisible(m_broadcast.advertisingFailed());
    m_starting->setVisible(m_broadcast.starting());
    showText(*m_error, m_broadcast.error());
    // Retry belongs to automatic sharing. In manual mode the sharing button can start again, and
    // it is hidden in automatic mode, so the two never appear together.
    m_retry->setVisible(m_broadcast.error().has_value() && m_broadcast.automaticallySharesAll());
}

void MacTimerBroadcastSheet::redrawSelection()
{
    const QList<WatchTimerSnapshot> shareable = m_broadcast.shareableSnapshots(m_store);
    const bool automatic = m_broadcast.automaticallySharesAll();
    {
        // Keeps listeners from taking this update for a change made by the user.
        const QSignalBlocker blocker(m_shareAll);
        m_shareAll->setChecked(automatic);
    }

    // Without a matching case the note is hidden. Manual mode has no note about the limit, because
    // there redrawSwitches disables further boxes once the limit is reached.
    std::optional<QString> selectionNote;
    if (automatic && shareable.isEmpty())
        selectionNote = nothingToShareAutomaticallyText;
    else if (automatic && shareable.size() > MacTimerBroadcast::clockLimit)
        selectionNote = limitNote(shareable.size());
    else if (!automatic && shareable.isEmpty())
        selectionNote = nothingToShareText;
    showText(*m_selectionNote, selectionNote);
    m_switches->setVisible(!automatic);
    // In automatic mode the hidden switches are left as they are and brought up to date when
    // manual mode returns.
    if (!automatic)
        redrawSwitches(shareable);

    // Starting counts as running, so the button already offers to stop while the start is under
    // way.
    const bool running = m_broadcast.sharing() || m_broadcast.starting();
    m_sharingButton->setVisible(!automatic);
    m_sharingButton->setText(running ? stopText : startText);
    const QSet<QString> &selected = m_broadcast.selected();
    // Starting needs at least one selected timer that can be shared now; a selected id whose timer
    // has gone is not enough. While running the button stays enabled, so sharing can be stopped
    // even after all its timers have disappeared.
    m_sharingButton->setEnabled(running || std::any_of(shareable.cbegin(), shareable.cend(), [&](const auto &snapshot) {
        return selected.contains(snapshot.id);
    }));
}

void MacTimerBroadcastSheet::redrawSwitches(const QList<WatchTimerSnapshot> &shareable)
{
    // Built in the order of `shareable`, so that box number `row` belongs to shareable[row]; the
    // loop at the end relies on this.
    QStringList ids;
    ids.reserve(shareable.size());
    for (const WatchTimerSnapshot &snapshot : shareable)
        ids.append(snapshot.id);
    const QList<QCheckBox *> boxes
        = placeRows<QCheckBox>(m_switchBoxes, ids, *m_switches->layout(), [this](qsizetype) -> QCheckBox * {
              auto *const box = new QCheckBox(m_switches);
              box->setObjectName(QStringLiteral("timerSwitch"));
              // The id is read from the box at the click, since placeRows assigns it only after
              // this function has returned.
              connect(box, &QCheckBox::clicked, this,
                  [this, box](bool on) { setShared(box->property("key").toString(), on); });
              return box;
          });
    if (boxes != m_switchBoxes) {
        m_switchBoxes = boxes;
        orderTabs();
    }

    // Ids of countdowns that have gone still count towards the limit.
    const QSet<QString> &selected = m_broadcast.selected();
    // `>=` also covers a selection already above the limit.
    const bool full = selected.size() >= MacTimerBroadcast::clockLimit;
    for (qsizetype row = 0; row < m_switchBoxes.size(); ++row) {
        QCheckBox *const box = m_switchBoxes[row];
        const bool on = selected.contains(shareable[row].id);
        const QSignalBlocker blocker(box);
        box->setText(buttonText(shareable[row].name));
        box->setChecked(on);
        // A ticked box stays enabled at the limit so that the user can untick it and make room;
        // only unticked boxes are locked.
        box->setEnabled(on || !full);
    }
}

void MacTimerBroadcastSheet::redrawViewerLinks()
{
    const QList<URL> links = m_broadcast.sharing() ? m_broadcast.viewerURLs() : QList<URL>();
    // Other changes of the broadcast lead here too. Returning early keeps the rows, their focus
    // and the code untouched when the links are the same.
    if (links == m_shownLinks)
        return;
    // The code stands for the first link only.
    const auto first
        = [](const QList<URL> &list) { return list.isEmpty() ? std::nullopt : std::optional(list.first()); };
    // Generating the code is skipped when only later links differ: going from one link to two with
    // the same first one adds a row and leaves the picture alone.
    if (first(links) != first(m_shownLinks)) {
        const std::optional<QImage> code = links.isEmpty() ? std::nullopt : makeQRCodeImage(links.first());
        // No image, whether for want of a link or because none could be made, clears and hides the
        // label so that an outdated code cannot be scanned.
        if (code) {
            // Fast transformation picks the nearest pixel and keeps the edges of the squares hard;
            // smooth scaling would blur them into grey.
            m_qrCode->setPixmap(QPixmap::fromImage(
                code->scaled(qrCodeSize, qrCodeSize, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
        } else {
            m_qrCode->clear();
        }
        m_qrCode->setVisible(code.has_value());
    }
    m_shownLinks = links;

    // The link's text is the row's key, so a link that stays in the list keeps its row even when
    // others around it change.
    QStringList texts;
    for (const URL &link : links)
        texts.append(link.absoluteString());
    const QList<QWidget *> rows = placeRows<QWidget>(m_linkRowWidgets, texts, *m_linkRows->layout(),
        [this, &links](qsizetype index) -> QWidget * { return makeLinkRow(links[index]); });
    if (rows != m_linkRowWidgets) {
        m_linkRowWidgets = rows;
        orderTabs();
    }
}

QWidget *MacTimerBroadcastSheet::makeLinkRow(const URL &link)
{
    auto *const row = new QWidget(m_linkRows);
    row->setObjectName(QStringLiteral("viewerLinkRow"));
    auto *const rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    // The text goes into both an attribute and the visible markup, so it must be escaped: an "&"
    // in the link is written as "&amp;" here and reads as "&" again on screen. The single arg call
    // fills both places.
    const QString text = link.absoluteString().toHtmlEscaped();
    auto *const label = new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(text));
    label->setObjectName(QStringLiteral("viewerLink"));
    label->setTextFormat(Qt::RichText);
    // Keyboard access lets the link take focus, which gives it a place in the chain that orderTabs
    // builds.
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The link as the server gave it, not the text read back from the label.
    connect(label, &QLabel::linkActivated, this, [this, url = link.toQUrl()] { m_links.open(url); });
    rowLayout->addWidget(label);
    rowLayout->addStretch();
    auto *const copy = new QPushButton(copyLinkText);
    copy->setObjectName(QStringLiteral("copyLink"));
    // Holds its own copy of the unescaped text, so the clipboard gets the link and not its HTML
    // form.
    connect(copy, &QPushButton::clicked, this,
        [text = link.absoluteString()] { QGuiApplication::clipboard()->setText(text); });
    rowLayout->addWidget(copy);
    return row;
}

// Rows made later would come last in the tab chain: the switches and then the links' controls
// follow the automatic-sharing switch, in the order they are shown.
void MacTimerBroadcastSheet::orderTabs()
{
    QWidget *previous = m_shareAll;
    // Each call links one widget behind the last and then moves on. Two boxes and one link give:
    // automatic switch, first box, second box, link, copy button.
    const auto follow = [&previous](QWidget *widget) {
        QWidget::setTabOrder(previous, widget);
        previous = widget;
    };
    for (QCheckBox *const box : std::as_const(m_switchBoxes))
        follow(box);
    for (QWidget *const row : std::as_const(m_linkRowWidgets)) {
        // These lookups depend on the object names given in makeLinkRow; a name changed there must
        // be changed here too, or findChild returns null.
        follow(row->findChild<QLabel *>(QStringLiteral("viewerLink")));
        follow(row->findChild<QPushButton *>(QStringLiteral("copyLink")));
    }
}

// Changes a copy of the selection and hands the whole set back. The limit is not checked here:
// redrawSwitches upholds it by disabling unticked boxes. Adding an id already present or removing
// an absent one leaves the set as it was.
void MacTimerBroadcastSheet::setShared(const QString &id, bool shared)
{
    QSet<QString> selected = m_broadcast.selected();
    if (shared)
        selected.insert(id);
    else
        selected.remove(id);
    m_broadcast.setSelected(std::move(selected));
}

void MacTimerBroadcastSheet::toggleSharing()
{
    // The same test that redrawSelection uses for the button's text, so that a click does what the
    // button says; the two must be changed together.
    if (m_broadcast.sharing() || m_broadcast.starting())
        m_broadcast.stop();
    else
        m_broadcast.start(m_store, std::nullopt, true);
}

} // namespace veltrane
