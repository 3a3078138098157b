// The stage output panel: which controls show and are enabled in each state of the output, the
// status and its icon, the cue source options, and what the controls write.
#include "tests/ui/PaneFixture.h"

#include "VeltraneMac/ui/MacStageOutputPanel.h"
#include "VeltraneMac/ui/VeltraneMacHome.h"
#include "tests/support/StubEvents.h"

#include <QApplication>
#include <QKeyEvent>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;
namespace names = veltrane::detailPaneNames;

namespace {

// Launches the application with saved sources and checks the stage output panel by reading its
// widgets back by object name. The table-driven test runs one step per case, then compares two
// flattened views: the list of visible controls, and the icon's symbol joined to the status text.
// Other tests go the opposite way, from clicks, key presses and emitted signals to the model and
// the stored defaults, or follow the pickers while sources are renamed and removed. Changes made
// on the model are mostly followed by drainEvents() before widgets are read, as panel updates may
// arrive a turn later. The cue option test needs no window and calls the panel's static function
// directly.
class StageOutputPanel : public PaneFixture {
protected:
    // The panel's controls as shown: a visible control by name, "(off)" after a disabled one.
    QStringList controls() const
    {
        // Lines follow the order of the names below, not the layout on screen, so the expected
        // lists must keep this order too. A control that is not named here, such as outputHTML, is
        // not reported.
        QStringList lines;
        for (const QString &name :
            {names::outputPicker, names::stageMessageExplanation, names::overlayDesigner, names::portField,
                names::followSlideCues, names::cueBlock, names::slideCueStatus, names::stageMessageFormat,
                names::formatNote, names::sendToStage, names::stopSending, names::switchingNote}) {
            // The overlay designer is built only once the HTML overlay is chosen.
            const QWidget *const control = window().findChild<QWidget *>(name);
            // Only this name may be absent. Any other one goes on to find(), so a control that is
            // missing is not skipped here as if it were merely hidden.
            if (!control && name == names::overlayDesigner)
                continue;
            // isVisibleTo() tells whether the control would show once the window does, so the
            // result does not depend on the window being on screen. isEnabled() is also false when
            // a parent is disabled, so a control inside a disabled block gets "(off)" as well.
            if (find(name).isVisibleTo(&window()))
                lines.append(name + (control->isEnabled() ? QString() : u" (off)"_s));
        }
        return lines;
    }

    QString status() const
    {
        // The symbol's name is compared instead of the drawn picture: "circle" and "Ready to
        // connect" give "circle Ready to connect". Without the property the result would begin
        // with a space.
        return find(names::statusIcon).property("symbol").toString() + u' ' + text(names::status);
    }
};

// Declared ahead because the two types need each other: a case holds a function that takes the
// fixture, and the fixture takes the case as its parameter type.
class StageOutputPanelState;

// The mode and the slide-cue choice go into the launch, while setUp runs on the launched
// application. The last two fields are what controls() and status() must return afterwards.
struct PanelCase {
    const char *name;
    MacStageOutput mode;
    bool followSlideCues;
    std::function<void(StageOutputPanelState &)> setUp;
    QStringList controls;
    QString status;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PanelCase. A failing test is then reported with the case's name and not a dump of its bytes.
void PrintTo(const PanelCase &state, std::ostream *out)
{
    *out << state.name;
}

// The using-declarations make these fixture members public here, because the lambdas in the table
// call them from outside the class.
class StageOutputPanelState : public StageOutputPanel, public ::testing::WithParamInterface<PanelCase> {
public:
    using PaneFixture::sendHTML;
    using PaneFixture::sendStageMessage;
    using PaneFixture::stageOverlay;
    using PaneFixture::startChecking;

    VeltraneMacModel &m() { return model(); }
};

// Every case expects exactly one of Send and Stop, and the switching note comes only with Stop. In
// the port case 65536 is one above 65535, the highest TCP port: Send goes off, but the status
// stays as it is when idle.
const PanelCase panelCases[] = {
    {"StageMessageIdle", MacStageOutput::stageMessage, false, [](StageOutputPanelState &) {},
        {names::outputPicker, names::stageMessageExplanation, names::portField, names::followSlideCues,
            names::stageMessageFormat, names::sendToStage},
        u"circle Ready to connect"_s},
    {"StageMessagePortOutOfRangeKeepsSendOff", MacStageOutput::stageMessage, false,
        [](StageOutputPanelState &t) { t.m().setPort(u"65536"_s); },
        {names::outputPicker, names::stageMessageExplanation, names::portField, names::followSlideCues,
            names::stageMessageFormat, names::sendToStage + u" (off)"_s},
        u"circle Ready to connect"_s},
    {"CheckingTurnsOffPickerPortAndCuesButNotToggleOrContent", MacStageOutput::stageMessage, true,
        [](StageOutputPanelState &t) { t.startChecking(); },
        {names::outputPicker + u" (off)"_s, names::stageMessageExplanation, names::portField + u" (off)"_s,
            names::followSlideCues, names::cueBlock + u" (off)"_s, names::stageMessageFormat,
            names::sendToStage + u" (off)"_s},
        u"circle Checking ProPresenter\u2026"_s},
    {"StageMessageSendingShowsStopTheNoteAndTheFormatNote", MacStageOutput::stageMessage, false,
        [](StageOutputPanelState &t) {
            // The format note is hidden for the plain countdown format, so a format that has a
            // note is chosen before sending starts.
            t.m().setStageMessageFormat(StageMessageText::Format::nameOnly);
            t.sendStageMessage();
        },
        {names::outputPicker + u" (off)"_s, names::stageMessageExplanation, names::portField + u" (off)"_s,
            names::followSlideCues, names::stageMessageFormat, names::formatNote, names::stopSending,
            names::switchingNote},
        u"checkmark.circle.fill Sending to Stage Message"_s},
    {"HTMLWithoutSlideCuesHasNoPortRowNorContent", MacStageOutput::html, false, [](StageOutputPanelState &) {},
        {names::outputPicker, names::overlayDesigner, names::followSlideCues, names::sendToStage + u" (off)"_s},
        u"circle Starting HTML Overlay\u2026"_s},
    {"HTMLWithSlideCuesShowsThePortRowTheCuesAndTheirStatus", MacStageOutput::html, true,
        [](StageOutputPanelState &t) {
            // Readiness is what turns Send on here: the HTML case above leaves it unset and
            // expects "Starting HTML Overlay" with Send off.
            t.stageOverlay().setReady(true);
            // Gives the slide-cue status line a text. The checking case also follows cues but sets
            // no text, and expects no such line.
            t.m().setSlideCueStatus(u"Waiting for a slide"_s);
        },
        {names::outputPicker, names::overlayDesigner, names::portField, names::followSlideCues, names::cueBlock,
            names::slideCueStatus, names::sendToStage},
        u"circle HTML Overlay ready"_s},
    {"HTMLSending", MacStageOutput::html, false, [](StageOutputPanelState &t) { t.sendHTML(); },
        {names::outputPicker + u" (off)"_s, names::overlayDesigner, names::followSlideCues, names::stopSending,
            names::switchingNote},
        u"checkmark.circle.fill Sending to HTML Overlay"_s},
    {"AnOverlayServerErrorEndsSendingAndIsTheStatus", MacStageOutput::html, false,
        [](StageOutputPanelState &t) {
            // Sending has to be running before the error arrives. The expected list then shows the
            // picker enabled again and Send back in place of Stop, with the error's text as the
            // status.
            t.sendHTML();
            t.stageOverlay().setError(u"Port 8080 is in use"_s);
        },
        {names::outputPicker, names::overlayDesigner, names::followSlideCues, names::sendToStage},
        u"circle Port 8080 is in use"_s},
};

TEST_P(StageOutputPanelState, ShowsItsControlsAndStatus)
{
    launchWithHall(GetParam().mode, GetParam().followSlideCues);
    GetParam().setUp(*this);
    // Lets queued updates reach the panel, since the steps change the model and not the widgets.
    drainEvents();
    EXPECT_EQ(controls(), GetParam().controls);
    EXPECT_EQ(status(), GetParam().status);
    if (shown(names::switchingNote)) {
        EXPECT_EQ(text(names::switchingNote), MacStageOutputPanel::switchingNoteText);
    }
}

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(States, StageOutputPanelState, ::testing::ValuesIn(panelCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StageOutputPanel, ControlsWriteThroughTheModel)
{
    VeltraneMacModel &m = launchWithHall();
    // Read before typing, to be compared afterwards. The fallback lets a port that was never
    // stored compare equal on both sides.
    const QString stored = defaults.string(VeltraneMacModel::Keys::port).value_or(QString());

    // Typing a port changes the model's text but stores nothing.
    auto &port = find<QLineEdit>(names::portField);
    // QLineEdit::setText() does not emit textEdited, which is kept for the user's own edits, so
    // the test emits it to stand for typing.
    port.setText(u"5005"_s);
    Q_EMIT port.textEdited(u"5005"_s);
    EXPECT_EQ(m.port(), u"5005"_s);
    EXPECT_EQ(defaults.string(VeltraneMacModel::Keys::port).value_or(QString()), stored);

    // The content picker and its note.
    auto &format = find<QComboBox>(names::stageMessageFormat);
    // Setting the index does not emit activated either, so both steps are needed to act as a
    // user's choice. The row is looked up by the format's number in the item data, which keeps the
    // test independent of the row order.
    const auto choose = [&format](StageMessageText::Format chosen) {
        format.setCurrentIndex(format.findData(static_cast<int>(chosen)));
        Q_EMIT format.activated(format.currentIndex());
    };
    choose(StageMessageText::Format::nameOnly);
    EXPECT_EQ(m.stageMessageFormat(), StageMessageText::Format::nameOnly);
    EXPECT_EQ(text(names::formatNote),
        u"Link a separate timer box in your ProPresenter Stage Layout to size the countdown independently."_s);
    choose(StageMessageText::Format::nameAndCountdown);
    EXPECT_EQ(text(names::formatNote), u"Both lines use the font size of the Stage Message box in ProPresenter."_s);
    choose(StageMessageText::Format::countdown);
    EXPECT_FALSE(shown(names::formatNote));

    // The output picker and the slide-cue toggle.
    find<QPushButton>(names::outputHTML).click();
    EXPECT_EQ(m.stageOutputMode(), MacStageOutput::html);
    EXPECT_FALSE(shown(names::portField));
    find<QCheckBox>(names::followSlideCues).click();
    EXPECT_TRUE(m.followSlideCues());
    EXPECT_TRUE(shown(names::portField));
    EXPECT_TRUE(shown(names::cueBlock));
}

TEST_F(StageOutputPanel, SendAndStopRunTheModelsOperations)
{
    launchWithHall();
    find<QPushButton>(names::sendToStage).click();
    // The click only starts the operation, so the event loop has to run until the model reports
    // the new state. Stopping below is awaited in the same way.
    ASSERT_TRUE(processEventsUntil([this] { return model().output().state() == State::sending; }));
    EXPECT_TRUE(shown(names::stopSending));
    find<QPushButton>(names::stopSending).click();
    ASSERT_TRUE(processEventsUntil([this] { return !model().isSending(); }));
    EXPECT_TRUE(shown(names::sendToStage));
}

// Space on the focused Send to Stage, then on the Stop Sending that took its place, then on Send
// again: the focus follows the button through the check that turns Send off, so no Space lands
// on another control of the window.
TEST_F(StageOutputPanel, TheKeyboardFocusStaysOnSendAndStop)
{
    launchWithHall();
    // A widget has the application's keyboard focus only in an active window, so the test must
    // wait for activation before it sets or reads the focus.
    window().show();
    window().activateWindow();
    ASSERT_TRUE(processEventsUntil([this] { return window().isActiveWindow(); }));
    // Lost focus is returned as a word, so that a failed comparison says so and no null pointer is
    // followed.
    const auto focused = [] {
        const QWidget *const widget = QApplication::focusWidget();
        return widget ? widget->objectName() : u"nothing"_s;
    };
    // The keys go to whatever has the focus at that moment, not to a button picked by name, so
    // misplaced focus would press something else. A button clicks on the release, hence both
    // events. The ASSERT leaves only this lambda, not the test.
    const auto pressSpace = [] {
        QWidget *const target = QApplication::focusWidget();
        ASSERT_TRUE(target);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, u" "_s);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, u" "_s);
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
    };
    find(names::sendToStage).setFocus(Qt::TabFocusReason);

    pressSpace();
    ASSERT_TRUE(processEventsUntil([this] { return model().output().state() == State::sending; }));
    // The state can change before the panel has swapped its buttons, so the focus is read only
    // after the queued events have run.
    drainEvents();
    EXPECT_EQ(focused(), names::stopSending);
    pressSpace();
    ASSERT_TRUE(processEventsUntil([this] { return !model().isSending(); }));
    drainEvents();
    EXPECT_EQ(focused(), names::sendToStage);
    // Neither Space may have opened the broadcast sheet from another control of the window.
    EXPECT_FALSE(find<VeltraneMacHome>(u"home"_s).broadcastSheet());
}

// The sources stand in library order, and current is the stored text of the choice, empty when
// nothing is chosen.
struct CueOptionsCase {
    const char *name;
    QList<SharedTimerSource> sources;
    SharedTimerProvider provider;
    QString current;
    QStringList labels;
};

TEST(CueSourceOptions, ListTheProvidersSourcesInLibraryOrder)
{
    // Ids are random on each run, so the expected values below are computed from the sources and
    // not written out.
    const auto source = [](SharedTimerProvider provider, const QString &name) {
        SharedTimerSource made;
        made.id = QUuid::createUuid();
        made.provider = provider;
        made.name = name;
        return made;
    };
    // Studio B is put before Studio A, with a source of another provider between them, so sorting
    // by name or a missing provider filter would both change the labels.
    const SharedTimerSource studioB = source(SharedTimerProvider::resi, u"Studio B"_s);
    const SharedTimerSource plans = source(SharedTimerProvider::planningCenter, u"Plans"_s);
    const SharedTimerSource studioA = source(SharedTimerProvider::resi, u"Studio A"_s);
    const QList<SharedTimerSource> library {studioB, plans, studioA};
    const QString removed = u"0E2B5C0A-4C4B-4E43-9A3E-2B0C6C1F0001"_s;
    const auto title = [](const SharedTimerSource &source) { return source.name; };

    const CueOptionsCase cases[] = {
        {"NothingChosen", library, SharedTimerProvider::resi, QString(),
            {u"Choose a source"_s, u"Studio B"_s, u"Studio A"_s}},
        {"AListedSourceChosen", library, SharedTimerProvider::resi, uuidText(studioA.id),
            {u"Choose a source"_s, u"Studio B"_s, u"Studio A"_s}},
        {"ARemovedSourceStaysAsUnavailable", library, SharedTimerProvider::resi, removed,
            {u"Choose a source"_s, u"Source unavailable"_s, u"Studio B"_s, u"Studio A"_s}},
        {"ASourceOfTheOtherProviderIsNotListed", library, SharedTimerProvider::planningCenter, uuidText(studioA.id),
            {u"Choose a source"_s, u"Source unavailable"_s, u"Plans"_s}},
        {"NoSourceOfTheProvider", {plans}, SharedTimerProvider::resi, QString(), {u"Choose a source"_s}},
    };
    for (const CueOptionsCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The title comes from a function passed in, so this runs without a store or a launched
        // application.
        const QList<MacStageOutputPanel::CueSourceOption> options
            = MacStageOutputPanel::cueSourceOptions(c.sources, c.provider, c.current, title);
        QStringList labels;
        for (const auto &option : options)
            labels.append(option.label);
        EXPECT_EQ(labels, c.labels);
        // Every option's value is what choosing it stores: empty, the stored text, or the id.
        EXPECT_EQ(options.first().value, QString());
        // The unavailable entry sits right after the placeholder, at index 1, and must carry the
        // stored text unchanged. This also holds for Studio A's id under Planning Center: the
        // source exists, but belongs to the other provider.
        if (labels.contains(u"Source unavailable"_s)) {
            EXPECT_EQ(options[1].value, c.current);
        }
        if (labels.endsWith(u"Studio A"_s)) {
            EXPECT_EQ(options.last().value, uuidText(studioA.id));
        }
    }
}

TEST_F(StageOutputPanel, AStoredCueSourceThatWasRemovedStaysSelectedUntilAnotherIsChosen)
{
    VeltraneMacModel &m = launchWithHall(MacStageOutput::stageMessage, true);
    const QString removed = u"0E2B5C0A-4C4B-4E43-9A3E-2B0C6C1F0001"_s;
    m.setResiCueSource(removed);
    drainEvents();
    auto &picker = find<QComboBox>(names::resiCueSource);
    // The two rows are the placeholder and "Source unavailable", as no saved source matches the
    // stored id.
    ASSERT_EQ(picker.count(), 2);
    EXPECT_EQ(picker.currentText(), u"Source unavailable"_s);
    EXPECT_EQ(picker.currentData().toString(), removed);

    // Row 0 is the placeholder, whose value is empty, so choosing it clears the stored source. The
    // unavailable row then has nothing to stand for and goes, leaving one row.
    picker.setCurrentIndex(0);
    Q_EMIT picker.activated(0);
    EXPECT_EQ(m.resiCueSource(), QString());
    drainEvents();
    EXPECT_EQ(picker.count(), 1);
    // The fallback tells a key that was stored as empty from one that was never written.
    EXPECT_EQ(defaults.string(VeltraneMacModel::Keys::resiCueSource).value_or(u"unset"_s), QString());
}

// The pickers are brought back to the model after every change of the store (which comes every
// second or so), though their options are unchanged: a choice the model did not take is undone.
// The content picker follows a format set elsewhere.
TEST_F(StageOutputPanel, ThePickersShowTheModelsChoiceAgainAfterEachChange)
{
    VeltraneMacModel &m = launchWithHall(MacStageOutput::stageMessage, true);
    const QString removed = u"0E2B5C0A-4C4B-4E43-9A3E-2B0C6C1F0001"_s;
    m.setResiCueSource(removed);
    drainEvents();
    auto &picker = find<QComboBox>(names::resiCueSource);
    ASSERT_EQ(picker.currentIndex(), 1);

    // Moved without telling the model, as a choice the model refused leaves it.
    picker.setCurrentIndex(0);
    // No events are drained after this signal, so the panel has to put the picker back while the
    // signal is being handled.
    Q_EMIT m.store().changed();
    EXPECT_EQ(picker.count(), 2);
    EXPECT_EQ(picker.currentIndex(), 1);
    EXPECT_EQ(picker.currentData().toString(), removed);

    auto &format = find<QComboBox>(names::stageMessageFormat);
    // The order matters: the loop must end on nameAndCountdown, which is the format the last check
    // expects the picker to return to.
    for (const StageMessageText::Format chosen : {StageMessageText::Format::nameOnly,
             StageMessageText::Format::countdown, StageMessageText::Format::nameAndCountdown}) {
        m.setStageMessageFormat(chosen);
        drainEvents();
        EXPECT_EQ(format.currentData().toInt(), static_cast<int>(chosen));
    }
    // Moves only the picker; the model still holds nameAndCountdown, so the store's signal must
    // undo this.
    format.setCurrentIndex(format.findData(static_cast<int>(StageMessageText::Format::countdown)));
    Q_EMIT m.store().changed();
    EXPECT_EQ(format.currentData().toInt(), static_cast<int>(StageMessageText::Format::nameAndCountdown));
}

// The cue source pickers follow the saved sources, their titles and the stored choice, and keep their options through
// the store's other changes.
TEST_F(StageOutputPanel, TheCueSourcePickersFollowTheSourcesTheirTitlesAndTheChoice)
{
    SharedTimerSource plans = planningCenterSource();
    plans.name = u"Plans"_s;
    // Sources and the slide-cue choice are put in place before the launch, so the first options
    // already come from saved data.
    seedSources({hall, plans});
    defaults.setBoolean(VeltraneMacModel::Keys::followSlideCues, true);
    launchApp();
    VeltraneMacModel &m = model();
    deliver(hall, u"walk-in"_s);
    m.setSelected(walkIn());
    drainEvents();
    auto &picker = find<QComboBox>(names::planningCenterCueSource);
    const auto labels = [&picker] {
        QStringList shown;
        for (int i = 0; i < picker.count(); ++i)
            shown.append(picker.itemText(i));
        return shown;
    };
    EXPECT_EQ(labels(), (QStringList {u"Choose a source"_s, u"Plans"_s}));
    EXPECT_EQ(picker.currentIndex(), 0);

    m.setPlanningCenterCueSource(uuidText(plans.id));
    drainEvents();
    EXPECT_EQ(picker.currentIndex(), 1);

    // The form carries the existing id and copies the other fields, so saving it renames the
    // source and does not add a second one.
    TimerStore::SourceForm renamed;
    renamed.id = plans.id;
    renamed.provider = plans.provider;
    renamed.endpoint = plans.endpoint.absoluteString();
    renamed.planningCenter = plans.planningCenter;
    renamed.name = u"Services"_s;
    runCoroutine(m.store().saveSource(renamed));
    drainEvents();
    EXPECT_EQ(labels(), (QStringList {u"Choose a source"_s, u"Services"_s}));
    // A new reading changes the store but none of the sources, so both the labels and the chosen
    // row must stay as they were.
    deliver(hall, u"walk-in"_s, 200);
    drainEvents();
    EXPECT_EQ(labels(), (QStringList {u"Choose a source"_s, u"Services"_s}));
    EXPECT_EQ(picker.currentIndex(), 1);

    // The stored choice outlives its source. The index is 1 before and after, but it now points at
    // the unavailable row, so the labels are checked as well.
    ASSERT_TRUE(runCoroutine(m.store().removeSource(plans.id)));
    drainEvents();
    EXPECT_EQ(labels(), (QStringList {u"Choose a source"_s, u"Source unavailable"_s}));
    EXPECT_EQ(picker.currentIndex(), 1);
}

// One panel through a send and a stop: the icon is set again each way.
TEST_F(StageOutputPanel, TheStatusIconFollowsSendingAndStopping)
{
    VeltraneMacModel &m = launchWithHall();
    EXPECT_EQ(status(), u"circle Ready to connect"_s);
    sendStageMessage();
    drainEvents();
    EXPECT_EQ(status(), u"checkmark.circle.fill Sending to Stage Message"_s);
    runCoroutine(m.stopSending());
    drainEvents();
    // Only the icon is fixed here; the wording of the status after a stop is left open.
    EXPECT_TRUE(status().startsWith(u"circle "_s)) << status().toStdString();
}

} // namespace
