/*
 * Shows the sheet that adds or edits a countdown source, with the form object holding the values
 * and the widgets mirroring them. Typing and clicks go straight to the form; its changed signal
 * comes back to render(), which copies the form's state into the widgets. The nearby section
 * exists only when a source is being added, so code that touches its widgets first tests m_nearby.
 * Its result rows are rebuilt by renderMatches() when the lists differ from those last shown, and
 * the tab order is then set again to include the new buttons.
 */
#include "VeltraneMac/ui/MacLocalSourceSetup.h"

#include "VeltraneMac/ui/FormStyle.h"
#include "network/PortText.h"
#include "platform/Text.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrane {

using namespace formStyle;

namespace {

// The computer's name and the endpoint, or the endpoint alone.
QString captionLine(const TimerSourceMatch &match)
{
    const QString endpoint = match.endpoint.absoluteString();
    return match.computerName ? *match.computerName + QStringLiteral(" · ") + endpoint : endpoint;
}

QLineEdit *lineEdit(const QString &text, const QString &objectName)
{
    auto *edit = new QLineEdit(text);
    edit->setObjectName(objectName);
    return edit;
}

// Shared by the result buttons and the probe button in shownHeight(), so that the measured row
// height matches the real rows.
const QString matchStyle = QStringLiteral("text-align: left");

// The nearby results, in an area of their own: as tall as its rows up to about four and a half
// three-line results (the half row shows there is more), the rest scrolled, so the form below
// stays in the sheet however many answer. A result that takes the keyboard's focus scrolls into
// view, the first Tab into the results and Backtab from below them too.
class NearbyResults final : public QScrollArea {
public:
    explicit NearbyResults(QWidget *rows)
    {
        setObjectName(QStringLiteral("nearbyResults"));
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        // The area itself is no tab stop; focus goes to the result buttons inside it.
        setFocusPolicy(Qt::NoFocus);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // With a fixed vertical policy the layout gives the area exactly the height of sizeHint(),
        // so each change of that height needs an updateGeometry() call.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setWidget(rows);
        keepFocusInView(*this);
        // The group's background shows through, as it did behind the rows alone.
        rows->setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
    }

    QSize sizeHint() const override { return {rowsWidth(widget()->sizeHint().width()), shownHeight()}; }
    QSize minimumSizeHint() const override { return {rowsWidth(widget()->minimumSizeHint().width()), shownHeight()}; }

protected:
    bool event(QEvent *event) override
    {
        // Rows came or went: the area's own height follows them.
        if (event->type() == QEvent::LayoutRequest)
            updateGeometry();
        else if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            m_rowHeight = 0;
        // QScrollArea needs these events too, to fit the rows and its scroll bars to the new
        // layout or style.
        return QScrollArea::event(event);
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QScrollArea::resizeEvent(event);
        // Wrapped rows are as tall as the new width makes them.
        if (event->oldSize().width() != width() && widget()->hasHeightForWidth())
            updateGeometry();
    }

private:
    // Gives the full height of the rows, shown or not. Rows that wrap are measured at the width
    // they really get: the scroll area does not make them narrower than their minimum, so a
    // viewport of 200 with a minimum of 260 is measured at 260.
    int rowsHeight() const
    {
        const QWidget *rows = widget();
        if (!rows->hasHeightForWidth())
            return rows->sizeHint().height();
        return rows->heightForWidth(std::max(viewport()->width(), rows->minimumSizeHint().width()));
    }

    int shownHeight() const
    {
        if (m_rowHeight == 0) {
            // Two line breaks make three lines of text. The button is never shown; it serves only
            // to ask the style for its height in the area's font.
            QPushButton probe(QStringLiteral("\n\n"));
            probe.setStyleSheet(matchStyle);
            probe.setFont(font());
            m_rowHeight = probe.sizeHint().height();
        }
        // A layout can report a negative spacing when the style decides it per pair of widgets;
        // that counts as none here.
        const int spacing = std::max(widget()->layout()->spacing(), 0);
        // With a top margin of 9, rows of 60 and a spacing of 6 the limit is 9 + 4 * 66 + 30 =
        // 303. Rows of 200 in all then get 200, and rows of 600 get 303 and scroll.
        const int limit = widget()->layout()->contentsMargins().top() + 4 * (m_rowHeight + spacing) + m_rowHeight / 2;
        return std::min(rowsHeight(), limit) + 2 * frameWidth();
    }

    // Room for the vertical scroll bar whenever it shows, so that it covers no text.
    int rowsWidth(int rows) const
    {
        // shownHeight() includes the frame, so it is taken off before comparing. The test is true
        // exactly when the rows exceed the limit: with a limit of 303, rows of 600 add the scroll
        // bar's width and rows of 200 add none.
        const bool scrolls = rowsHeight() > shownHeight() - 2 * frameWidth();
        return rows + 2 * frameWidth() + (scrolls ? verticalScrollBar()->sizeHint().width() : 0);
    }

    // Mutable because the const size hints measure it on first use; 0 means not measured yet.
    mutable int m_rowHeight = 0;
};

} // namespace

MacLocalSourceSetup::MacLocalSourceSetup(
    Environment environment, std::optional<SharedTimerSource> editing, SharedTimerProvider provider, QWidget *parent)
    : QDialog(parent)
    , m_environment(std::move(environment))
    , m_form(std::make_unique<MacLocalSourceForm>(m_environment.form, std::move(editing), provider))
{
    setObjectName(QStringLiteral("localSourceSetup"));
    setWindowModality(Qt::WindowModal);
    // Wide enough that the footnotes wrap into a few lines.
    setMinimumWidth(480);
    const bool isEditing = m_form->isEditing();
    setWindowTitle(isEditing ? QStringLiteral("Edit Source") : QStringLiteral("Countdown Source"));
    auto *outer = new QVBoxLayout(this);
    // The sections below go into the returned layout, while the button row is later given the
    // outer one.
    QVBoxLayout *layout = addScrollingBody(*this, *outer);

    if (!isEditing) {
        m_nearby = new QGroupBox(QStringLiteral("Nearby Timer Sources"), this);
        m_nearby->setObjectName(QStringLiteral("nearbySection"));
        auto *nearbyRows = new QVBoxLayout(m_nearby);
        m_searching = plainLabel(QStringLiteral("Looking for nearby timers…"), QStringLiteral("searchingLabel"));
        m_searchAgain = new QPushButton(QStringLiteral("Search Again"));
        m_searchAgain->setObjectName(QStringLiteral("searchAgainButton"));
        connect(m_searchAgain, &QPushButton::clicked, m_form.get(), &MacLocalSourceForm::searchAgain);
        auto *portToggle = new QToolButton;
        portToggle->setObjectName(QStringLiteral("discoveryPortToggle"));
        portToggle->setText(QStringLiteral("ProPresenter Discovery Port"));
        portToggle->setCheckable(true);
        portToggle->setArrowType(Qt::RightArrow);
        portToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        auto *portPanel = new QWidget;
        portPanel->setObjectName(QStringLiteral("discoveryPortPanel"));
        auto *portRows = new QFormLayout(portPanel);
        m_discoveryPortToggle = portToggle;
        m_discoveryPort = lineEdit(m_form->proDiscoveryPort(), QStringLiteral("customAPIPort"));
        // textEdited comes only from the user's typing, not from setText(), so the texts that
        // render() writes do not run back into the form. The other fields rely on this too.
        connect(m_discoveryPort, &QLineEdit::textEdited, m_form.get(), &MacLocalSourceForm::setProDiscoveryPort);
        m_search = new QPushButton(QStringLiteral("Search"));
        m_search->setObjectName(QStringLiteral("searchButton"));
        connect(m_search, &QPushButton::clicked, m_form.get(), &MacLocalSourceForm::searchWithProDiscoveryPort);
        portRows->addRow(QStringLiteral("Custom API port"), m_discoveryPort);
        portRows->addRow(m_search);
        portRows->addRow(footnote(QStringLiteral("Use the port from Drovik or ProPresenter. Leave blank to use the "
                                                 "usual ports and any saved ProPresenter sources."),
            QStringLiteral("discoveryPortFootnote")));
        // Matches the toggle's unchecked start, for which no toggled signal is sent.
        portPanel->hide();
        connect(portToggle, &QToolButton::toggled, portPanel, [portToggle, portPanel](bool open) {
            portToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            portPanel->setVisible(open);
        });
        m_noNewTimers = footnote(QStringLiteral("No new timers found. Check Veltrane’s Local Network access or enter "
                                                "an address and port below."),
            QStringLiteral("noNewTimers"));
        m_matchRows = new QWidget;
        m_matchRows->setObjectName(QStringLiteral("matchRows"));
        new QVBoxLayout(m_matchRows);
        // The rows widget must have its layout before it is handed to the scroll area, and
        // shownHeight() reads spacing and margins from that layout.
        m_results = new NearbyResults(m_matchRows);
        // While no results have come, renderMatches() returns before it sets the visibility, so
        // the hidden start is set here.
        m_results->hide();
        for (QWidget *widget : std::initializer_list<QWidget *> {
                 m_searching, m_searchAgain, portToggle, portPanel, m_noNewTimers, m_results})
            nearbyRows->addWidget(widget);
        layout->addWidget(m_nearby);
    }

    auto *fields = new QWidget(this);
    m_rows = new QFormLayout(fields);
    m_system = new QComboBox;
    m_system->setObjectName(QStringLiteral("systemPicker"));
    for (const SharedTimerProvider offered : MacLocalSourceForm::offeredProviders())
        m_system->addItem(MacLocalSourceForm::label(offered), int(offered));
    // The system of an existing source cannot be changed.
    m_system->setEnabled(!isEditing);
    // activated is sent for the user's choice only, so setCurrentIndex() in render() does not call
    // setProvider() again. The item data carries the provider as an integer, which render() uses
    // to find the row.
    connect(m_system, &QComboBox::activated, this,
        [this](int index) { m_form->setProvider(SharedTimerProvider(m_system->itemData(index).toInt())); });
    m_hint = footnote(QString(), QStringLiteral("providerHint"));
    m_address = lineEdit(m_form->address(), QStringLiteral("address"));
    connect(m_address, &QLineEdit::textEdited, m_form.get(), &MacLocalSourceForm::setAddress);
    // Starts empty, as the key field does; the render() call at the end fills in the form's value.
    m_proPort = lineEdit(QString(), QStringLiteral("apiPort"));
    connect(m_proPort, &QLineEdit::textEdited, m_form.get(), &MacLocalSourceForm::setProPort);
    m_checkConnection = new QPushButton(QStringLiteral("Check Connection"));
    m_checkConnection->setObjectName(QStringLiteral("checkConnectionButton"));
    connect(m_checkConnection, &QPushButton::clicked, m_form.get(), &MacLocalSourceForm::checkConnection);
    m_checking = plainLabel(QStringLiteral("Checking ProPresenter…"), QStringLiteral("checkingLabel"));
    m_checkMessage = footnote(QString(), QStringLiteral("checkMessage"));
    m_name = lineEdit(m_form->name(), QStringLiteral("sourceName"));
    connect(m_name, &QLineEdit::textEdited, m_form.get(), &MacLocalSourceForm::setName);
    m_room = lineEdit(m_form->room(), QStringLiteral("roomID"));
    connect(m_room, &QLineEdit::textEdited, m_form.get(), &MacLocalSourceForm::setRoom);
    m_key = lineEdit(QString(), QStringLiteral("apiKey"));
    m_key->setEchoMode(QLineEdit::Password);
    connect(m_key, &QLineEdit::textEdited, m_form.get(), &MacLocalSourceForm::setKey);
    m_rows->addRow(QStringLiteral("System"), m_system);
    m_rows->addRow(m_hint);
    m_rows->addRow(QStringLiteral("Address and port"), m_address);
    m_rows->addRow(QStringLiteral("API port (optional)"), m_proPort);
    m_rows->addRow(m_checkConnection);
    m_rows->addRow(m_checking);
    m_rows->addRow(m_checkMessage);
    m_rows->addRow(QStringLiteral("Name (optional)"), m_name);
    m_rows->addRow(QStringLiteral("Room ID"), m_room);
    m_rows->addRow(QStringLiteral("API key"), m_key);
    layout->addWidget(fields);

    m_error = errorLabel(QStringLiteral("errorLabel"), this);
    layout->addWidget(m_error);
    layout->addStretch(1);

    m_save = addSheetButtons(*this, *outer, isEditing ? QStringLiteral("Save") : QStringLiteral("Add Source"),
        [this] { m_environment.dismiss(); });
    connect(m_save, &QPushButton::clicked, m_form.get(), &MacLocalSourceForm::save);
    // The form asks to close through the same dismissal as the function given to the button row;
    // the dialog does not close itself here.
    connect(m_form.get(), &MacLocalSourceForm::dismissRequested, this, [this] { m_environment.dismiss(); });

    connect(m_form.get(), &MacLocalSourceForm::changed, this, &MacLocalSourceSetup::render);
    // Needed although renderMatches() orders the tabs too: that is skipped when editing and
    // returns early while there are no results. It must follow the button row, since it looks up
    // the cancel button by name.
    orderTabs({});
    render();
    // The keyboard starts where every source needs typing, not on the search above, which runs
    // by itself.
    m_address->setFocus(Qt::OtherFocusReason);
}

MacLocalSourceSetup::~MacLocalSourceSetup() = default;

// Can run at any time and any number of times, as it derives everything from the form's present
// state and sends no input back to it.
void MacLocalSourceSetup::render()
{
    const SharedTimerProvider provider = m_form->provider();
    const bool proPresenter = provider == SharedTimerProvider::proPresenter;
    const bool stagetimer = provider == SharedTimerProvider::stagetimer;
    // An address of spaces or line breaks counts as blank and keeps Check Connection disabled.
    const bool blankAddress = trimmedWhitespaceAndNewlines(m_form->address()).isEmpty();
    ProPresenterSetupCheck &check = m_form->check();

    if (m_nearby) {
        const TimerSourceDiscovery &discovery = m_form->discovery();
        m_searching->setVisible(discovery.searching());
        m_searchAgain->setVisible(!discovery.searching());
        m_search->setEnabled(isValidPortText(m_form->proDiscoveryPort()));
        // Goes before the next line, which reads the lists it updates. A result that is already
        // added also keeps the "no new timers" note away.
        renderMatches();
        m_noNewTimers->setVisible(discovery.completed() && m_shownMatches.isEmpty() && m_shownAdded.isEmpty());
    }

    m_system->setCurrentIndex(m_system->findData(int(provider)));
    m_hint->setText(MacLocalSourceForm::hint(provider));
    if (m_address->text() != m_form->address())
        m_address->setText(m_form->address());
    if (m_proPort->text() != m_form->proPort())
        m_proPort->setText(m_form->proPort());
    if (m_name->text() != m_form->name())
        m_name->setText(m_form->name());
    if (m_room->text() != m_form->room())
        m_room->setText(m_form->room());
    if (m_key->text() != m_form->key())
        m_key->setText(m_form->key());
    // Hiding the whole row takes its label along with the field.
    for (QWidget *widget : std::initializer_list<QWidget *> {m_proPort, m_checkConnection})
        m_rows->setRowVisible(widget, proPresenter);
    m_checkConnection->setEnabled(!check.isChecking() && !blankAddress);
    m_rows->setRowVisible(m_checking, proPresenter && check.isChecking());
    m_checkMessage->setText(check.messageText());
    m_rows->setRowVisible(m_checkMessage, proPresenter && check.message().has_value());
    m_rows->setRowVisible(m_room, stagetimer);
    m_rows->setRowVisible(m_key, stagetimer);
    showText(*m_error, m_form->error());
    m_save->setEnabled(m_form->canSave());
}

void MacLocalSourceSetup::renderMatches()
{
    const TimerSourceDiscovery &discovery = m_form->discovery();
    const QList<SharedTimerSource> saved = m_form->savedSources();
    QList<TimerSourceMatch> matches = discovery.listNewMatches(saved);
    QList<TimerSourceMatch> added = discovery.listAddedProPresenterMatches(saved);
    // Unchanged results keep their widgets, so a change elsewhere in the form costs no button its
    // focus and leaves the scroll position alone.
    if (matches == m_shownMatches && added == m_shownAdded)
        return;
    m_shownMatches = std::move(matches);
    m_shownAdded = std::move(added);
    // A row may be the button whose click led here: old rows go once the click has returned.
    for (QWidget *row : m_matchRows->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        // Deletion waits for the event loop; hidden rows take no room in the layout until then.
        row->hide();
        row->deleteLater();
    }
    // The constructor gives this widget a QVBoxLayout, which makes the cast valid.
    auto *rows = static_cast<QVBoxLayout *>(m_matchRows->layout());
    QList<QWidget *> matchButtons;
    // Sources already added come first and are plain labels, so they cannot be picked and do not
    // join the tab order.
    for (const TimerSourceMatch &match : m_shownAdded) {
        auto *row = plainLabel(QStringLiteral("✓ ProPresenter · Already Added\n") + captionLine(match),
            QStringLiteral("addedMatch"), m_matchRows);
        rows->addWidget(row);
    }
    for (int index = 0; index < m_shownMatches.size(); ++index) {
        const TimerSourceMatch &match = m_shownMatches[index];
        QStringList lines {match.detail, captionLine(match)};
        // One more line for each preview: two previews make a button of four lines.
        lines.append(match.timerPreviews);
        auto *button = new QPushButton(lines.join(u'\n'), m_matchRows);
        button->setObjectName(QStringLiteral("match%1").arg(index));
        button->setStyleSheet(matchStyle);
        // The match is captured by value, because picking it can lead to a render that replaces
        // m_shownMatches while the click is still being handled.
        connect(button, &QPushButton::clicked, m_form.get(), [this, match] { m_form->pick(match); });
        rows->addWidget(button);
        matchButtons.append(button);
    }
    // No rows, no empty room for them.
    m_results->setVisible(!m_shownAdded.isEmpty() || !m_shownMatches.isEmpty());
    orderTabs(matchButtons);
}

void MacLocalSourceSetup::orderTabs(const QList<QWidget *> &matchButtons)
{
    // Top to bottom, the confirmation before "Cancel"; rows added later would otherwise go last.
    QList<QWidget *> order;
    // These widgets are created only with the nearby section, so an edited source starts its order
    // at the system picker.
    if (m_nearby)
        order = QList<QWidget *> {m_searchAgain, m_discoveryPortToggle, m_discoveryPort, m_search} + matchButtons;
    // Hidden and disabled widgets can stay in the list, since Qt passes over them when Tab is
    // pressed; a change of system therefore needs no new order.
    order += {m_system, m_address, m_proPort, m_checkConnection, m_name, m_room, m_key, m_save,
        findChild<QWidget *>(QStringLiteral("cancelButton"))};
    formStyle::setTabOrder(order);
}

} // namespace veltrane
