// Selection and sending: when sending may start, which selection changes are refused, what a
// change of the sending state holds or ends, and removals while the stage may use a countdown.
#include "tests/VeltraneMac/ModelFixture.h"
#include "tests/support/RunCoroutine.h"

#include "tests/support/ClosedPort.h"
#include "tests/support/FakeProPresenter.h"

#include <functional>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using Keys = VeltraneMacModel::Keys;
using State = StageMessagePublisher::State;

// The source's connection is a fake, so readings arrive only when a test delivers them, and they
// grow old only when it advances the clock.
class ModelSending : public ModelFixture {
protected:
    // Declared before the two countdown IDs because they are computed from it, and members are
    // initialised in the order of declaration.
    SharedTimerSource source = proPresenter();
    QString walkIn = countdownID(source, u"walk-in"_s);
    QString sermon = countdownID(source, u"sermon"_s);

    // Started, the source live with two countdowns, "walk-in" selected.
    VeltraneMacModel &startWithReadings(MacStageOutput mode = MacStageOutput::stageMessage)
    {
        // Sources and settings are written before the model is made, since it reads them at
        // launch. Slide cues are removed because an earlier case in the same test may have stored
        // them as on; an absent key reads as off.
        seedSources({source});
        defaults.setString(Keys::output, rawValue(mode));
        defaults.remove(Keys::followSlideCues);
        VeltraneMacModel &m = startModel();
        deliverBoth();
        m.setSelected(walkIn);
        return m;
    }

    // Stamps both readings with the clock's present time, so calling it again after an advance
    // makes them current once more.
    void deliverBoth()
    {
        connections.latest(source.id)->deliver({makeReading(source.id, u"walk-in"_s, 300, clock.now()),
            makeReading(source.id, u"sermon"_s, 600, clock.now())});
    }

    // HTML sending with the overlay ready.
    VeltraneMacModel &startHTMLSending()
    {
        // The overlay has to be ready before sending is asked for, because HTML output cannot send
        // until it is.
        VeltraneMacModel &m = startWithReadings(MacStageOutput::html);
        stageOverlay().setReady(true);
        runCoroutine(m.sendToStage());
        EXPECT_TRUE(m.htmlSending());
        return m;
    }
};

// Every case starts a new model that could send as it stands, so a false answer comes from what
// the case's setup changed.
TEST_F(ModelSending, CanSendChecksItsSixTestsInOrder)
{
    using Setup = std::function<void(VeltraneMacModel &, FakeMacStageOverlay &)>;
    // Returns a setup to be run later. It captures by copy because the port argument is a
    // reference that may be gone by the time the setup runs.
    const auto html = [](bool ready, bool cues, const QString &port) -> Setup {
        return [=](VeltraneMacModel &m, FakeMacStageOverlay &overlay) {
            m.setStageOutputMode(MacStageOutput::html);
            overlay.setReady(ready);
            m.setFollowSlideCues(cues);
            m.setPort(port);
        };
    };
    // Sets no output mode, as startWithReadings() already begins with Stage Message.
    const auto stageMessage = [](const QString &port) -> Setup {
        return [=](VeltraneMacModel &m, FakeMacStageOverlay &) { m.setPort(port); };
    };
    struct Case {
        const char *name;
        Setup setup;
        bool canSend;
    };
    // The port must be 1 to 65535: 65535 passes, 0 and 65536 do not. A leading plus is accepted, a
    // trailing blank is not. The freshness limit is inclusive: a reading 15 seconds old may be
    // sent, one of 15.5 may not. With HTML output the port counts only while slide cues are
    // followed, so port 0 passes without cues and fails with them.
    const Case cases[] = {
        {"Stage Message at 50001", stageMessage(u"50001"_s), true},
        {"Stage Message at +50001", stageMessage(u"+50001"_s), true},
        {"Stage Message at 0", stageMessage(u"0"_s), false},
        {"Stage Message at 65536", stageMessage(u"65536"_s), false},
        {"Stage Message at 65535", stageMessage(u"65535"_s), true},
        {"Stage Message with a blank", stageMessage(u"50001 "_s), false},
        {"nothing selected", [](VeltraneMacModel &m, FakeMacStageOverlay &) { m.setSelected(QString()); }, false},
        {"an unknown selection", [](VeltraneMacModel &m, FakeMacStageOverlay &) { m.setSelected(u"x:y"_s); }, false},
        {"a reading past its freshness",
            [this](VeltraneMacModel &, FakeMacStageOverlay &) { clock.advance(Duration(15.5)); }, false},
        {"a reading at its freshness",
            [this](VeltraneMacModel &, FakeMacStageOverlay &) { clock.advance(Duration(15)); }, true},
        {"a source form open", [](VeltraneMacModel &m, FakeMacStageOverlay &) { m.setEditingSource(true); }, false},
        {"HTML, not ready", html(false, false, u"50001"_s), false},
        {"HTML, no cues, port 0", html(true, false, u"0"_s), true},
        {"HTML, no cues, port 65536", html(true, false, u"65536"_s), true},
        {"HTML, no cues, port 50001", html(true, false, u"50001"_s), true},
        {"HTML, cues, port 0", html(true, true, u"0"_s), false},
        {"HTML, cues, port 65536", html(true, true, u"65536"_s), false},
        {"HTML, cues, port 50001", html(true, true, u"50001"_s), true},
        {"HTML sending",
            [&](VeltraneMacModel &m, FakeMacStageOverlay &overlay) {
                // Makes a setup that can send and runs it at once; canSend() then turns false
                // because sending has already begun.
                html(true, false, u"50001"_s)(m, overlay);
                runCoroutine(m.sendToStage());
            },
            false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VeltraneMacModel &m = startWithReadings();
        c.setup(m, stageOverlay());
        EXPECT_EQ(m.canSend(), c.canSend);
    }
}

TEST_F(ModelSending, WhileCheckingNothingCanBeSentSelectedChangedOrRemoved)
{
    FakeProPresenter proPresenter;
    // With its answers held back, ProPresenter keeps the publisher in the checking state for as
    // long as the test needs.
    proPresenter.holdAnswers();
    VeltraneMacModel &m = startWithReadings();
    m.setPort(QString::number(proPresenter.port()));
    // The task is kept instead of being run to its end here, since it cannot finish while the
    // answers are held.
    auto sending = m.sendToStage();
    ASSERT_TRUE(processEventsUntil([&] { return m.output().state() == State::checking; }));

    EXPECT_FALSE(m.canSend());
    m.selectTimer(sermon);
    EXPECT_EQ(m.selected(), walkIn);
    EXPECT_EQ(m.stageSwitchError(), std::nullopt) << "refused without a message";
    EXPECT_FALSE(m.canChangeTimer(sermon));
    EXPECT_FALSE(m.removeCountdown(sermon));
    EXPECT_FALSE(runCoroutine(m.removeSource(source.id)));

    proPresenter.releaseAnswers();
    // Finishes the same send. Reaching the sending state shows that the refused calls in between
    // did not disturb it.
    runCoroutine(std::move(sending));
    EXPECT_EQ(m.output().state(), State::sending);
    // The fake server is a local while the model belongs to the fixture and outlives it, so
    // sending is ended while the server can still answer.
    runCoroutine(m.stopSending());
}

TEST_F(ModelSending, WhileSendingACountdownWithoutACurrentReadingIsRefusedWithTheMessage)
{
    // A second source whose reading is older than its freshness while "walk-in" is current.
    const SharedTimerSource other = proPresenter(u"192.168.77.6"_s);
    seedSources({source, other});
    // HTML output lets this test send without a ProPresenter.
    defaults.setString(Keys::output, u"html"_s);
    VeltraneMacModel &m = startModel();
    connections.latest(other.id)->deliver({makeReading(other.id, u"old"_s, 300, clock.now())});
    // The order matters: "old" is delivered first and ages 16 seconds, past the 15 allowed, and
    // only then do the other two arrive as current.
    clock.advance(Duration(16));
    deliverBoth();
    const QString old = countdownID(other, u"old"_s);

    // Idle: anything goes, even an id no source knows, and it is stored.
    m.selectTimer(u"nobody:knows"_s);
    EXPECT_EQ(defaults.string(Keys::selected), u"nobody:knows"_s);
    EXPECT_TRUE(m.canChangeTimer(u"nobody:knows"_s));
    m.selectTimer(walkIn);

    stageOverlay().setReady(true);
    runCoroutine(m.sendToStage());
    ASSERT_TRUE(m.isSending());

    struct Step {
        QString id;
        QString selected;
        std::optional<QString> error;
    };
    const QString refused = VeltraneMacModel::noCurrentReadingText;
    // The steps build on each other, so their order counts: the third expects the message left by
    // the second, and the fourth, an accepted change, clears it.
    const Step steps[] = {
        {old, walkIn, refused},
        {u"nobody:knows"_s, walkIn, refused},
        // The countdown already selected changes nothing, and the message stays.
        {walkIn, walkIn, refused},
        {sermon, sermon, std::nullopt},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.id.toStdString());
        m.selectTimer(step.id);
        EXPECT_EQ(m.selected(), step.selected);
        EXPECT_EQ(m.stageSwitchError(), step.error);
    }

    EXPECT_EQ(m.stageTimerID(), sermon);
    EXPECT_FALSE(m.canChangeTimer(sermon)) << "on stage";
    EXPECT_TRUE(m.canChangeTimer(walkIn));
    EXPECT_FALSE(runCoroutine(m.removeSource(other.id))) << "no source is removed while sending";
}

TEST_F(ModelSending, KeepAwakeIsHeldWhileAnythingIsSending)
{
    VeltraneMacModel &m = startHTMLSending();
    EXPECT_EQ(keepAwake.begins, QStringList {u"Sending a countdown to stage"_s});
    EXPECT_TRUE(keepAwake.isHeld());
    EXPECT_EQ(m.stageStatusText(), u"Sending to HTML Overlay"_s);

    // Raises a refusal message on purpose, so that there is one for stopping to clear.
    m.selectTimer(u"nobody:knows"_s);
    ASSERT_TRUE(m.stageSwitchError());
    runCoroutine(m.stopSending());
    EXPECT_FALSE(m.htmlSending());
    EXPECT_EQ(keepAwake.ends, 1);
    EXPECT_FALSE(keepAwake.isHeld());
    EXPECT_EQ(m.stageSwitchError(), std::nullopt) << "cleared when sending ends";
    // HTML sending never touches the publisher or the watchdog.
    EXPECT_EQ(m.output().state(), State::idle);
    EXPECT_FALSE(m.guardian().isSessionOpen());
    EXPECT_TRUE(watchdogPulses().isEmpty());

    // An overlay error ends HTML sending; a later or idle one changes nothing.
    runCoroutine(m.sendToStage());
    ASSERT_TRUE(m.htmlSending());
    EXPECT_EQ(keepAwake.begins.size(), 2);
    stageOverlay().setError(u"Port 58143 is in use."_s);
    EXPECT_FALSE(m.htmlSending());
    EXPECT_EQ(keepAwake.ends, 2);
    EXPECT_EQ(m.stageStatusText(), u"Port 58143 is in use."_s);
    stageOverlay().setError(u"Again."_s);
    EXPECT_EQ(keepAwake.begins.size(), 2);
}

// The text goes from starting to ready to sending as the overlay and the send progress.
TEST_F(ModelSending, TheHTMLStatusTextFollowsTheOverlayServer)
{
    VeltraneMacModel &m = startWithReadings(MacStageOutput::html);
    EXPECT_EQ(m.stageStatusText(), u"Starting HTML Overlay\u2026"_s);
    stageOverlay().setReady(true);
    EXPECT_EQ(m.stageStatusText(), u"HTML Overlay ready"_s);
    runCoroutine(m.sendToStage());
    EXPECT_EQ(m.stageStatusText(), u"Sending to HTML Overlay"_s);
    // The mode is switched while HTML is still being sent. The text turns to Stage Message's idle
    // wording at once, without a separate stop.
    m.setStageOutputMode(MacStageOutput::stageMessage);
    EXPECT_EQ(m.stageStatusText(), u"Ready to connect"_s);
}

TEST_F(ModelSending, SlideCuesAreFollowedOnlyWhileSending)
{
    VeltraneMacModel &m = startWithReadings(MacStageOutput::html);
    m.setFollowSlideCues(true);
    // The choice is stored as soon as it is made, although nothing acts on it until sending
    // starts.
    EXPECT_EQ(defaults.boolean(Keys::followSlideCues), true);
    EXPECT_EQ(m.slideCueStatus(), std::nullopt) << "idle: no loop";

    stageOverlay().setReady(true);
    runCoroutine(m.sendToStage());
    EXPECT_EQ(m.slideCueStatus(), u"Watching for slide cues"_s);
    // Turning the cues off and on during a send takes effect at once, with no need to stop and
    // send again.
    m.setFollowSlideCues(false);
    EXPECT_EQ(m.slideCueStatus(), std::nullopt);
    m.setFollowSlideCues(true);
    EXPECT_EQ(m.slideCueStatus(), u"Watching for slide cues"_s);
    runCoroutine(m.stopSending());
    EXPECT_EQ(m.slideCueStatus(), std::nullopt);
}

TEST_F(ModelSending, SendingStoresTheSelectionAndThePortAndAnUnusablePortStartsNothing)
{
    VeltraneMacModel &m = startWithReadings();
    // Starting the model with a selection has already stored it. Removing the key shows that
    // sendToStage() writes it itself.
    defaults.remove(Keys::selected);
    // A valid number with nobody listening: it passes the port check, so the failure comes from
    // connecting. Selection and port are stored even so.
    m.setPort(QString::number(closedPort()));
    runCoroutine(m.sendToStage());
    EXPECT_EQ(defaults.string(Keys::selected), walkIn);
    EXPECT_EQ(defaults.string(Keys::port), m.port());
    // Refused by ProPresenter's absence: failed, and no watchdog was started.
    EXPECT_EQ(m.output().state(), State::failed);
    EXPECT_FALSE(m.guardian().isSessionOpen());
    EXPECT_FALSE(keepAwake.isHeld());
}

TEST_F(ModelSending, APublisherThatFailsAfterItsFirstWriteStopsTheWatchdogWithoutACleanPulse)
{
    FakeProPresenter proPresenter;
    proPresenter.setMessage(u"Welcome"_s);
    // Only the write is refused, so the publisher gets past its first look at the message and
    // fails once the watchdog is already running.
    proPresenter.refuse("PUT", "/v1/stage/message", 500);
    VeltraneMacModel &m = startWithReadings();
    m.setPort(QString::number(proPresenter.port()));
    runCoroutine(m.sendToStage());

    EXPECT_EQ(m.output().state(), State::failed);
    EXPECT_FALSE(m.guardian().isSessionOpen());
    // Waits for at least one pulse; with an empty list the loop below would check nothing.
    ASSERT_TRUE(processEventsUntil([&] { return !watchdogPulses().isEmpty(); }));
    // A pulse with no "clean" entry also reads as false. A clean pulse would let the watchdog exit
    // without looking at the Stage Message, which must not happen after a failed write.
    for (const QJsonObject &pulse : watchdogPulses())
        EXPECT_FALSE(pulse.value(u"clean"_s).toBool());
    EXPECT_FALSE(keepAwake.isHeld());
}

TEST_F(ModelSending, RemovingTheSelectedCountdownOrItsSourceWhileIdleClearsTheSelection)
{
    VeltraneMacModel &m = startWithReadings();
    // Saving without an ID creates a new built-in countdown and returns the ID it was given.
    const std::optional<QString> local = m.localTimers().save(std::nullopt, u"Break"_s, 300);
    ASSERT_TRUE(local);

    struct Case {
        const char *name;
        QString selected;
        std::function<bool()> remove;
    };
    // The source goes last, because removing it takes away the countdowns the earlier cases rely
    // on.
    const Case cases[] = {
        {"a built-in countdown", *local, [&] { return m.removeCountdown(*local); }},
        {"a source's countdown", sermon, [&] { return m.removeCountdown(sermon); }},
        {"the source", walkIn, [&] { return runCoroutine(m.removeSource(source.id)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m.selectTimer(c.selected);
        ASSERT_EQ(defaults.string(Keys::selected), c.selected);
        EXPECT_TRUE(c.remove());
        EXPECT_EQ(m.selected(), QString());
        // The selection is stored as an empty string, not removed: an absent key would give no
        // value at all and fail this comparison.
        EXPECT_EQ(defaults.string(Keys::selected), QString());
    }
    EXPECT_FALSE(m.localTimers().timer(*local));
    EXPECT_FALSE(m.store().snapshot(sermon));
    EXPECT_TRUE(m.store().sources().isEmpty());
    EXPECT_FALSE(m.removeCountdown(u"nobody:knows"_s));
}

} // namespace
