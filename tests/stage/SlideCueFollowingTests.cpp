/*
 * Drives runSlideCueLoop against a fake ProPresenter that answers HTTP requests, with a virtual
 * clock for the pauses and a model double that records what the loop selects and reports. A test
 * sets the live slide, starts the loop and waits until it sleeps again, which marks the end of a
 * poll; each later poll is set off by advancing the clock half a second. Requests still need the
 * event loop to run, so advancing the clock alone does not finish a poll. One test calls
 * applySlideCue directly instead of going through the loop.
 */
#include "tests/support/QtPrinters.h"

#include "platform/UUIDText.h"
#include "stage/SlideCueFollowing.h"
#include "stage/message/StageMessageHTTP.h"
#include "tests/support/FakeProPresenter.h"
#include "tests/support/RunCoroutine.h"
#include "tests/support/StubEvents.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// A poll asks this path for the live position. When the slide has changed it then reads the
// presentation from the other path and asks here once more to check that the slide has not moved.
const QByteArray slideIndexPath = "/v1/presentation/slide_index";
const QByteArray activePath = "/v1/presentation/active";

// The application model as the loop sees it: plain fields, and every status change recorded.
class SlideCueModelDouble final : public SlideCueModel {
public:
    // Both switches start on, so a cue is applied unless a test turns one off.
    bool following = true;
    bool sending = true;
    QString resiSource;
    QString planningCenterSource;
    QList<SharedTimerSource> sources;
    // Holds full timer ids, source UUID and suffix together, and is matched as an exact string.
    QSet<QString> currentReadings;
    // Written by selectTimer and also by tests, which use it to stand for a choice made by the
    // user or to clear the last selection.
    QString selected;
    // Starts with a text rather than empty, so the first thing the loop reports shows up as a
    // change from it.
    std::optional<QString> status = u"Watching for slide cues"_s;
    QList<std::optional<QString>> statusChanges;
    std::function<void()> onStatusChange;

    bool followSlideCues() const override { return following; }
    bool isSending() const override { return sending; }
    QString resiCueSource() const override { return resiSource; }
    QString planningCenterCueSource() const override { return planningCenterSource; }
    QList<SharedTimerSource> timerSources() const override { return sources; }
    bool hasCurrentReading(const QString &timerID) const override { return currentReadings.contains(timerID); }
    void selectTimer(const QString &timerID) override { selected = timerID; }
    std::optional<QString> slideCueStatus() const override { return status; }
    void setSlideCueStatus(const std::optional<QString> &text) override
    {
        // An equal text is neither recorded nor announced, so statusChanges lists transitions and
        // not calls.
        if (text == status)
            return;
        status = text;
        statusChanges.append(text);
        // Runs inside the setter, after the new status is stored. An observer can therefore cancel
        // the loop while the loop is still in the call that reports a status.
        if (onStatusChange)
            onStatusChange();
    }
};

// Sets a fresh id and the provider and leaves the other fields at their defaults.
SharedTimerSource sourceOf(SharedTimerProvider provider)
{
    SharedTimerSource source;
    source.id = QUuid::createUuid();
    source.provider = provider;
    return source;
}

// Holds all that the loop refers to while it runs. The loop gets the clock and a callback that
// captures the fixture, so it has to end before these members are destroyed.
class SlideCueLoop : public ::testing::Test {
protected:
    VirtualClock clock;
    // Behind a pointer so that a test can destroy the server while the loop runs and later put
    // another in its place.
    std::unique_ptr<FakeProPresenter> proPresenter = std::make_unique<FakeProPresenter>();
    SlideCueModelDouble model;
    // When false, the callback given to the loop returns null, as if the model had been destroyed.
    bool modelAlive = true;
    CancellationSource cancellation;
    std::shared_ptr<CoroutineOutcome<void>> loop;

    const QUuid presentation = QUuid::createUuid();
    const SharedTimerSource resi = sourceOf(SharedTimerProvider::resi);
    const SharedTimerSource planningCenter = sourceOf(SharedTimerProvider::planningCenter);
    // Built from the two sources above, which have to stay declared before these ids because
    // members are initialised in declaration order. A Resi cue selects the ":next-cue" timer of
    // its source, a Planning Center cue the ":live-item" timer.
    const QString resiCountdown = uuidText(resi.id) + u":next-cue"_s;
    const QString planningCenterCountdown = uuidText(planningCenter.id) + u":live-item"_s;

    void SetUp() override
    {
        // A fatal failure here keeps the test body from running without a server.
        ASSERT_TRUE(proPresenter->isListening());
        // Planning Center is listed first, so picking the first source instead of the chosen one
        // would select the wrong timer for a Resi cue.
        model.sources = {planningCenter, resi};
        model.resiSource = uuidText(resi.id);
        model.planningCenterSource = uuidText(planningCenter.id);
        // Slide 0 is a Resi cue, 1 a Planning Center cue, 2 no cue.
        proPresenter->setActivePresentation(presentation, {u"Resi"_s, u"planningcenter"_s, u"Welcome"_s});
    }

    void TearDown() override
    {
        // Ends a loop that is still asleep or waiting and lets it unwind while the clock and the
        // model still exist.
        cancellation.cancel();
        drainEvents();
    }

    // Starts the loop and, unless told not to, waits for its first poll to end.
    void start(bool waitForFirstPoll = true)
    {
        // Read before the loop starts. Read afterwards, the count could already include the pause
        // being waited for, and the wait would go on for a later one.
        const std::uint64_t sleeps = clock.uptimeSleepsBegun();
        // Takes the port as it is now; a server that replaces this one has to use the same port to
        // be reached by this client.
        auto client = std::make_shared<StageMessageHTTP>(proPresenter->port(), clock);
        loop = startCoroutine(runSlideCueLoop(
            client, u"resi"_s, u"planningcenter"_s,
            [this]() -> SlideCueModel * { return modelAlive ? &model : nullptr; }, clock, cancellation.token()));
        if (waitForFirstPoll)
            waitForPoll(sleeps);
    }

    // Waits until the loop sleeps after the poll that follows its `sleeps` pauses (the client's
    // time-outs sleep on the clock too, but not on uptime).
    void waitForPoll(std::uint64_t sleeps)
    {
        // A loop that ends does not sleep again, so its end has to finish the wait as well.
        ASSERT_TRUE(processEventsUntil([&] { return clock.uptimeSleepsBegun() > sleeps || loop->done; }));
    }

    // Lets 0.5 s pass and waits for the poll it starts.
    void nextPoll()
    {
        // Counted before the clock moves, for the same reason as in start.
        const std::uint64_t sleeps = clock.uptimeSleepsBegun();
        clock.advance(Duration(0.5));
        waitForPoll(sleeps);
    }

    int requests() const { return int(proPresenter->requests().size()); }
};

} // namespace

// A cue is applied once, when its slide goes live, and not again while the slide stays. The first
// poll costs three requests and the next two one each, which gives the five counted below.
TEST_F(SlideCueLoop, AResiCueWithACurrentCountdownSelectsItOnce)
{
    proPresenter->setLiveSlide(presentation, 0);
    model.currentReadings = {resiCountdown};
    start();
    EXPECT_EQ(model.selected, resiCountdown);
    EXPECT_EQ(model.status, u"Slide cued Resi"_s);
    EXPECT_EQ(requests(), 3) << "position, presentation, position again";
    EXPECT_EQ(proPresenter->requestCount("GET", activePath), 1);

    // The user picks another countdown; the cue slide stays live and is not applied again.
    model.selected = u"manual"_s;
    nextPoll();
    nextPoll();
    EXPECT_EQ(model.selected, u"manual"_s);
    EXPECT_EQ(requests(), 5) << "one request per poll while the slide stays";
    EXPECT_EQ(model.statusChanges, (QList<std::optional<QString>> {u"Slide cued Resi"_s}));

    // A Planning Center cue selects the LIVE item countdown.
    model.currentReadings.insert(planningCenterCountdown);
    // Both readings are current by now, so the selection depends on the cue alone.
    proPresenter->setLiveSlide(presentation, 1);
    nextPoll();
    EXPECT_EQ(model.selected, planningCenterCountdown);
    EXPECT_EQ(model.status, u"Slide cued Planning Center"_s);
}

// A matched cue whose countdown has no current reading stays pending and is tried again at each
// poll, without the slide having to change.
TEST_F(SlideCueLoop, AStaleCountdownIsWaitedForAndSelectedByItself)
{
    proPresenter->setLiveSlide(presentation, 0);
    start();
    EXPECT_EQ(model.status, u"Cue matched. Waiting for a current Resi reading."_s);
    EXPECT_EQ(model.selected, QString());
    nextPoll();
    EXPECT_EQ(model.selected, QString());

    // The reading turns current: within the next 0.5 s of uptime the cue is applied.
    model.currentReadings = {resiCountdown};
    // The half second is split into 0.49 and 0.01, so this test counts the pauses itself instead
    // of calling nextPoll.
    const std::uint64_t sleeps = clock.uptimeSleepsBegun();
    clock.advance(Duration(0.49));
    EXPECT_EQ(clock.uptimeSleepsBegun(), sleeps) << "no poll before 0.5 s";
    EXPECT_EQ(model.selected, QString());
    clock.advance(Duration(0.01));
    waitForPoll(sleeps);
    EXPECT_EQ(model.selected, resiCountdown);
    EXPECT_EQ(model.status, u"Slide cued Resi"_s);
}

// A pending cue belongs to the slide that raised it. Once slide 2 is live, a reading that turns
// current must not select the countdown of slide 0.
TEST_F(SlideCueLoop, AnotherSlideDropsThePendingCue)
{
    proPresenter->setLiveSlide(presentation, 0);
    start();
    EXPECT_EQ(model.status, u"Cue matched. Waiting for a current Resi reading."_s);
    proPresenter->setLiveSlide(presentation, 2);
    nextPoll();
    EXPECT_EQ(model.status, u"No timer cue on the live slide"_s);
    model.currentReadings = {resiCountdown};
    nextPoll();
    EXPECT_EQ(model.selected, QString());
}

// Four unusable settings for the Resi source: empty, not a UUID, a UUID that is not saved, and a
// saved source of the other provider. True comes back when a cue is dropped as well as when it is
// applied.
TEST_F(SlideCueLoop, ACueWithoutAUsableSourceSelectsNothing)
{
    const struct {
        const char *name;
        QString resiSource;
    } cases[] = {
        {"none chosen", {}},
        {"not a UUID", u"resi"_s},
        {"a source that is not saved", uuidText(QUuid::createUuid())},
        {"a Planning Center source", uuidText(planningCenter.id)},
    };
    proPresenter->setLiveSlide(presentation, 0);
    // Both countdowns are current, so nothing but the source setting can prevent a selection.
    model.currentReadings = {resiCountdown, planningCenterCountdown};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        model.resiSource = c.resiSource;
        EXPECT_TRUE(applySlideCue(model, SlideCue::resi)) << "the cue is dropped";
        EXPECT_EQ(model.status, u"Choose a source for Resi before sending."_s);
        EXPECT_EQ(model.selected, QString());
    }
    // A lower-case id still names the source.
    model.resiSource = uuidText(resi.id).toLower();
    EXPECT_TRUE(applySlideCue(model, SlideCue::resi));
    EXPECT_EQ(model.selected, resiCountdown);

    // Not sending, or following off: dropped without a word.
    model.selected.clear();
    model.status = u"Watching for slide cues"_s;
    model.sending = false;
    EXPECT_TRUE(applySlideCue(model, SlideCue::resi));
    // Sending is turned back on before following is turned off, so each switch is tested alone.
    model.sending = true;
    model.following = false;
    EXPECT_TRUE(applySlideCue(model, SlideCue::planningCenter));
    EXPECT_EQ(model.selected, QString());
    EXPECT_EQ(model.status, u"Watching for slide cues"_s);
}

// Four polls give three status changes, because the second failed one reports the same text as the
// first.
TEST_F(SlideCueLoop, ProPresenterClosedThenBackWithNoLiveSlide)
{
    proPresenter->setLiveSlide(presentation, 2);
    start();
    EXPECT_EQ(model.status, u"No timer cue on the live slide"_s);
    // Saved while the server still exists; its replacement has to listen on this port because the
    // running loop keeps its client.
    const quint16 port = proPresenter->port();
    proPresenter.reset();
    nextPoll();
    EXPECT_EQ(model.status, u"Could not read the live slide"_s);
    nextPoll();
    EXPECT_FALSE(loop->done) << "no error ends the loop";

    proPresenter = std::make_unique<FakeProPresenter>(port);
    ASSERT_TRUE(proPresenter->isListening());
    nextPoll();
    // The new server was given no live slide, and that is reported differently from a failed read.
    EXPECT_EQ(model.status, u"Waiting for a live slide"_s);
    EXPECT_EQ(model.statusChanges,
        (QList<std::optional<QString>> {
            u"No timer cue on the live slide"_s, u"Could not read the live slide"_s, u"Waiting for a live slide"_s}))
        << "an equal status is not set again";
}

// Covers a failure of either read. After a failed position read the slide is unchanged, so the
// next poll replaces the error with the watching text.
TEST_F(SlideCueLoop, AfterAFailedPollTheNextGoodOneWatchesAgain)
{
    proPresenter->setLiveSlide(presentation, 2);
    start();
    proPresenter->refuse("GET", slideIndexPath, 500);
    nextPoll();
    EXPECT_EQ(model.status, u"Could not read the live slide"_s);
    // The same slide: nothing new to say but that the loop watches again.
    nextPoll();
    EXPECT_EQ(model.status, u"Watching for slide cues"_s);

    // A failed presentation read keeps the last position, so the next poll reads it again.
    proPresenter->setLiveSlide(presentation, 0);
    // The position read succeeds and the presentation read fails. If the loop had already stored
    // slide 0 as seen, the next poll would take it as unchanged and the cue would be lost.
    proPresenter->refuse("GET", activePath, 404);
    nextPoll();
    EXPECT_EQ(model.status, u"Could not read the live slide"_s);
    nextPoll();
    EXPECT_EQ(model.status, u"Cue matched. Waiting for a current Resi reading."_s)
        << "the poll's own status wins over watching again";
}

// The position is read before and after the presentation, and a cue counts only if both reads
// agree. Here they give 0 and then 2, so nothing is reported and the next poll makes all three
// requests again.
TEST_F(SlideCueLoop, ASlideThatMovesWhileItsPresentationIsReadIsReadAgain)
{
    // The first position read answers slide 0 (a cue); by the check slide 2 is live.
    proPresenter->script("GET", slideIndexPath,
        {200, {},
            R"({"presentation_index":{"index":0,"presentation_id":{"uuid":")"
                + presentation.toString(QUuid::WithoutBraces).toUtf8() + R"("}}})"});
    proPresenter->setLiveSlide(presentation, 2);
    // Makes the cue of slide 0 ready to apply, so an empty selection shows that it was discarded
    // and not just waiting.
    model.currentReadings = {resiCountdown};
    start();
    EXPECT_EQ(requests(), 3);
    EXPECT_EQ(model.selected, QString()) << "the moved slide's cue is not applied";
    EXPECT_EQ(model.statusChanges, QList<std::optional<QString>>());
    nextPoll();
    EXPECT_EQ(requests(), 6) << "the new slide is read in full";
    EXPECT_EQ(model.status, u"No timer cue on the live slide"_s);
    EXPECT_EQ(model.selected, QString());
}

TEST_F(SlideCueLoop, CancellationEndsTheLoopAtOnce)
{
    proPresenter->setLiveSlide(presentation, 2);
    start();
    // Cancelled while sleeping.
    cancellation.cancel();
    ASSERT_TRUE(processEventsUntil([&] { return loop->done; }));
    // Cancellation is a normal end of the loop and does not come out as an error.
    EXPECT_FALSE(loop->error);

    // Cancelled with a request pending: the model stops following and clears the status, and the
    // loop writes nothing after it.
    cancellation = CancellationSource();
    model.status = u"Watching for slide cues"_s;
    proPresenter->holdAnswers("GET");
    const int before = requests();
    // Answers are held back, so the first poll cannot end and waiting for its pause would not
    // succeed.
    start(false);
    ASSERT_TRUE(processEventsUntil([&] { return requests() == before + 1; }));
    ASSERT_FALSE(loop->done);
    cancellation.cancel();
    // Cleared after the cancellation, so a late write by the loop would replace the empty status
    // checked at the end.
    model.setSlideCueStatus(std::nullopt);
    ASSERT_TRUE(processEventsUntil([&] { return loop->done; }));
    // Released after the loop has ended, so that late answers arrive and would show if they still
    // had an effect.
    proPresenter->releaseAnswers();
    drainEvents();
    EXPECT_EQ(model.status, std::nullopt);
    // The client's time-outs sleep on this clock too, so none of them may be left behind by the
    // cancelled request.
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

// Two ways to end from the model's side: cancelled from inside a status change, and the model gone
// while the loop sleeps.
TEST_F(SlideCueLoop, AStatusObserverThatStopsFollowingEndsTheLoop)
{
    proPresenter->setLiveSlide(presentation, 0);
    model.currentReadings = {resiCountdown};
    model.onStatusChange = [&] { cancellation.cancel(); };
    start();
    ASSERT_TRUE(processEventsUntil([&] { return loop->done; }));
    EXPECT_EQ(model.statusChanges, (QList<std::optional<QString>> {u"Slide cued Resi"_s}));

    // The model gone: the loop ends at its next look.
    cancellation = CancellationSource();
    // Removed before the second start, or the first status change would cancel that loop too.
    model.onStatusChange = {};
    proPresenter->setLiveSlide(presentation, 2);
    start();
    // Changed while the loop sleeps, so it finds the model missing when the pause ends.
    modelAlive = false;
    clock.advance(Duration(0.5));
    ASSERT_TRUE(processEventsUntil([&] { return loop->done; }));
}
