#include "tests/stage/overlay/OverlayServerFixture.h"

#include "tests/support/HeadlessChromium.h"
#include "tests/support/StubTCPServer.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>

#include <functional>
#include <memory>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Phase = StageOverlayClock::Phase;

// What a person sees of one element: its text, whether it shows, its colour and font size, and
// its blink (animation and current opacity).
struct Seen {
    QString text;
    bool shown = false;
    QString color;
    double fontSize = 0;
    QString animation;
    double opacity = 1;
};

struct PageView {
    Seen overlay, title, countdown, status;
    QString phase;
    int elements = 0;
    int scripts = 0;
    QString customCSS;
    double viewportWidth = 0;
};

const QString viewScript = uR"((() => {
  const seen = id => {
    const element = document.getElementById(id);
    const style = getComputedStyle(element);
    return { text: element.textContent, shown: element.checkVisibility(), color: style.color,
             fontSize: parseFloat(style.fontSize), animation: style.animationName,
             opacity: parseFloat(style.opacity) };
  };
  return { overlay: seen("overlay"), title: seen("title"), countdown: seen("countdown"),
           status: seen("status"), phase: document.getElementById("overlay").dataset.phase || "",
           elements: document.getElementsByTagName("*").length, scripts: document.scripts.length,
           customCSS: document.getElementById("custom-css").textContent, viewportWidth: innerWidth };
})())"_s;

Seen seenFrom(const QJsonObject &object)
{
    return {object.value(u"text"_s).toString(), object.value(u"shown"_s).toBool(), object.value(u"color"_s).toString(),
        object.value(u"fontSize"_s).toDouble(), object.value(u"animation"_s).toString(),
        object.value(u"opacity"_s).toDouble()};
}

class OverlayPageTests : public BrowserSuite<OverlayServerFixture> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startFailure.isEmpty()) << startFailure.toStdString();
        overlay.start(false);
        ASSERT_TRUE(overlay.ready());
    }

    void TearDown() override
    {
        // The page runs under the server's content-security policy without a single refusal.
        for (const QString &message : browser->consoleMessages()) {
            EXPECT_FALSE(message.contains(u"Content Security Policy"_s) || message.contains(u"Refused"_s))
                << message.toStdString();
        }
    }

    void open(const QString &path, const HeadlessChromium::PageOptions &options = {})
    {
        ASSERT_TRUE(browser->open(u"http://127.0.0.1:58143"_s + path, options)) << browser->failure().toStdString();
        ASSERT_TRUE(browser->advance(100ms)) << browser->failure().toStdString();
    }

    PageView view()
    {
        const QJsonObject object = browser->evaluate(viewScript).toObject();
        PageView page;
        page.overlay = seenFrom(object.value(u"overlay"_s).toObject());
        page.title = seenFrom(object.value(u"title"_s).toObject());
        page.countdown = seenFrom(object.value(u"countdown"_s).toObject());
        page.status = seenFrom(object.value(u"status"_s).toObject());
        page.phase = object.value(u"phase"_s).toString();
        page.elements = object.value(u"elements"_s).toInt();
        page.scripts = object.value(u"scripts"_s).toInt();
        page.customCSS = object.value(u"customCSS"_s).toString();
        page.viewportWidth = object.value(u"viewportWidth"_s).toDouble();
        return page;
    }

    void advance(
        std::chrono::milliseconds duration, HeadlessChromium::Requests requests = HeadlessChromium::Requests::holdTime)
    {
        ASSERT_TRUE(browser->advance(duration, requests)) << browser->failure().toStdString();
    }
};

const StageOverlayClock running {u"Walk-in"_s, u"4:59"_s, QString(), Phase::running};

} // namespace

TEST_F(OverlayPageTests, StagePageShowsTheClockOnlyWhileSending)
{
    liveClock = StageOverlayClock::hidden();
    open(u"/stage"_s);
    advance(1000ms);
    PageView page = view();
    EXPECT_FALSE(page.overlay.shown);
    EXPECT_FALSE(page.countdown.shown);

    liveClock = running;
    advance(400ms);
    page = view();
    EXPECT_TRUE(page.overlay.shown);
    EXPECT_EQ(page.title.text, u"Walk-in"_s);
    EXPECT_TRUE(page.title.shown);
    EXPECT_EQ(page.countdown.text, u"4:59"_s);
    EXPECT_TRUE(page.countdown.shown);
    EXPECT_EQ(page.countdown.color, u"rgb(255, 209, 102)"_s);
    EXPECT_FALSE(page.status.shown);

    liveClock = StageOverlayClock {u"Walk-in"_s, QString(), u"Disconnected"_s, Phase::status};
    style.showTitle = false;
    advance(400ms);
    page = view();
    EXPECT_TRUE(page.overlay.shown);
    EXPECT_FALSE(page.title.shown);
    EXPECT_FALSE(page.countdown.shown);
    EXPECT_EQ(page.status.text, u"Disconnected"_s);
    EXPECT_TRUE(page.status.shown);

    liveClock = StageOverlayClock::hidden();
    advance(400ms);
    EXPECT_FALSE(view().overlay.shown);
}

// Polls follow each other 350 ms after the previous one ended (reading the answer takes the
// page a few milliseconds of its own), never faster.
TEST_F(OverlayPageTests, PollsEvery350Milliseconds)
{
    open(u"/stage"_s);
    advance(1000ms);
    const qsizetype before = snapshotCalls.size();
    advance(3500ms);
    EXPECT_GE(snapshotCalls.size() - before, 8);
    EXPECT_LE(snapshotCalls.size() - before, 10);
}

TEST_F(OverlayPageTests, DisconnectedNoticeOnlyAfterASendingClockOrOnThePreview)
{
    // A stage page that showed a sending clock.
    liveClock = running;
    open(u"/stage"_s);
    advance(400ms);
    ASSERT_TRUE(view().countdown.shown);
    overlay.stop();
    advance(400ms);
    PageView page = view();
    EXPECT_TRUE(page.overlay.shown);
    EXPECT_EQ(page.phase, u"status"_s);
    EXPECT_EQ(page.status.text, u"Veltrane disconnected"_s);
    EXPECT_TRUE(page.status.shown);
    EXPECT_FALSE(page.title.shown);
    EXPECT_FALSE(page.countdown.shown);
    // Back when a poll succeeds again.
    overlay.start(false);
    advance(400ms);
    EXPECT_EQ(view().countdown.text, u"4:59"_s);

    // Before the model installs its closure every state poll fails: the stage page stays empty,
    // the preview shows the notice after its first poll.
    overlay.stop();
    MacStageOverlayServer bare(overlayKey, clock);
    bare.start(false);
    open(u"/stage"_s);
    advance(1000ms);
    EXPECT_FALSE(view().overlay.shown);
    open(u"/preview"_s);
    page = view();
    EXPECT_TRUE(page.overlay.shown);
    EXPECT_EQ(page.status.text, u"Veltrane disconnected"_s);
    EXPECT_EQ(browser->evaluate(u"getComputedStyle(document.documentElement).backgroundColor"_s).toString(),
        u"rgb(8, 11, 16)"_s);
}

// A poll that brings what is already shown leaves the page untouched (a write of the same text
// would still lay it out and paint it); any change of what is shown is written at the next poll.
TEST_F(OverlayPageTests, UnchangedPollsLeaveThePageAloneAndChangesStillShow)
{
    liveClock = running;
    open(u"/stage"_s);
    advance(400ms);
    ASSERT_EQ(view().countdown.text, u"4:59"_s);
    const QString watch = uR"((() => {
      window.writes = 0;
      new MutationObserver(records => { window.writes += records.length; }).observe(
        document.getElementById("overlay"),
        { subtree: true, childList: true, attributes: true, characterData: true });
    })())"_s;
    browser->evaluate(watch);
    const qsizetype polls = snapshotCalls.size();
    advance(1100ms);
    ASSERT_GE(snapshotCalls.size() - polls, 2);
    EXPECT_EQ(browser->evaluate(u"window.writes"_s).toInt(), 0);

    struct Step {
        const char *change;
        std::function<void()> apply;
        std::function<void(const PageView &)> check;
    };
    const Step steps[] {
        {"countdown", [this] { liveClock.countdown = u"4:58"_s; },
            [](const PageView &page) { EXPECT_EQ(page.countdown.text, u"4:58"_s); }},
        {"title", [this] { liveClock.title = u"Sermon"_s; },
            [](const PageView &page) { EXPECT_EQ(page.title.text, u"Sermon"_s); }},
        {"status", [this] { liveClock.status = u"Paused"_s; },
            [](const PageView &page) {
                EXPECT_EQ(page.status.text, u"Paused"_s);
                EXPECT_TRUE(page.status.shown);
            }},
        {"phase", [this] { liveClock.phase = Phase::overtime; },
            [](const PageView &page) { EXPECT_EQ(page.phase, u"overtime"_s); }},
        {"title shown", [this] { style.showTitle = false; },
            [](const PageView &page) { EXPECT_FALSE(page.title.shown); }},
        {"hidden", [this] { liveClock = StageOverlayClock::hidden(); },
            [](const PageView &page) { EXPECT_FALSE(page.overlay.shown); }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.change);
        step.apply();
        advance(400ms);
        step.check(view());
    }
}

// A poll that gets no answer is given up after 1.5 s.
TEST_F(OverlayPageTests, APollWithoutAnswerIsAbortedAfterOneAndAHalfSeconds)
{
    liveClock = running;
    open(u"/stage"_s);
    advance(400ms);
    ASSERT_TRUE(view().countdown.shown);
    overlay.stop();
    // The same origin now accepts and never answers.
    StubTCPServer silent(QHostAddress::LocalHost, MacStageOverlay::port);
    ASSERT_TRUE(silent.isListening());
    advance(1400ms, HeadlessChromium::Requests::letTimeRun);
    EXPECT_EQ(view().countdown.text, u"4:59"_s);
    advance(500ms, HeadlessChromium::Requests::letTimeRun);
    EXPECT_EQ(view().status.text, u"Veltrane disconnected"_s);
}

// Names from outside sources and the operator's style sheet are text: nothing they hold becomes
// an element or a script.
TEST_F(OverlayPageTests, MarkupInNamesAndStyleSheetsStaysText)
{
    const QString name = u"<img src=x onerror=\"window.injected=1\"><b>Walk-in</b>"_s;
    const QString sheet = u"#title { color: rgb(1, 2, 3); } </style><script>window.injected = 2</script>"_s;
    liveClock = StageOverlayClock {name, u"4:59"_s, QString(), Phase::running};
    style.customCSS = sheet;
    open(u"/stage"_s);
    const int elementsOfThePage = view().elements;
    advance(400ms);
    const PageView page = view();
    EXPECT_EQ(page.title.text, name);
    EXPECT_EQ(page.customCSS, sheet);
    // Applied as a style sheet.
    EXPECT_EQ(page.title.color, u"rgb(1, 2, 3)"_s);
    EXPECT_EQ(page.elements, elementsOfThePage);
    EXPECT_EQ(page.scripts, 1);
    EXPECT_TRUE(browser->evaluate(u"window.injected === undefined"_s).toBool());
}

TEST_F(OverlayPageTests, OvertimeBlinksInStepsOnlyWhenAskedAndMotionIsWelcome)
{
    liveClock = *StageOverlayClock::makeSampleClock(StageOverlayClock::Preview::overtime);
    style.blinkInOvertime = true;
    open(u"/stage"_s);
    advance(100ms);
    PageView page = view();
    EXPECT_EQ(page.countdown.color, u"rgb(255, 92, 99)"_s);
    EXPECT_EQ(page.countdown.animation, u"overtime-blink"_s);
    // Animations run on the compositor's clock, not the page's virtual time: the blink is seen
    // by holding it at points of its cycle. In steps, so never anything in between.
    const auto opacityAt = [this](int milliseconds) {
        const QString script = uR"((() => {
          const countdown = document.getElementById("countdown");
          const blink = countdown.getAnimations()[0];
          blink.pause();
          blink.currentTime = %1;
          return parseFloat(getComputedStyle(countdown).opacity);
        })())"_s;
        return browser->evaluate(script.arg(milliseconds)).toDouble();
    };
    EXPECT_EQ(opacityAt(0), 1);
    EXPECT_EQ(opacityAt(740), 1);
    EXPECT_EQ(opacityAt(760), 0.25);
    EXPECT_EQ(opacityAt(1490), 0.25);
    EXPECT_EQ(opacityAt(1510), 1);
    EXPECT_EQ(opacityAt(1500 * 40 + 800), 0.25);
    EXPECT_TRUE(browser
                    ->evaluate(u"document.getElementById('countdown').getAnimations()[0].effect"
                               u".getComputedTiming().iterations === Infinity"_s)
                    .toBool());

    open(u"/stage"_s, {.reducedMotion = true});
    advance(400ms);
    page = view();
    EXPECT_EQ(page.countdown.color, u"rgb(255, 92, 99)"_s);
    EXPECT_EQ(page.countdown.animation, u"none"_s);
    EXPECT_EQ(browser->evaluate(u"document.getAnimations().length"_s).toInt(), 0);

    style.blinkInOvertime.reset();
    open(u"/stage"_s);
    advance(400ms);
    EXPECT_EQ(view().countdown.animation, u"none"_s);
}

// The clock's font height in vh never exceeds its cap in vw, on narrow and on wide windows.
TEST_F(OverlayPageTests, CountdownSizeIsCappedByTheWindowWidth)
{
    liveClock = running;
    struct Case {
        StageOverlayStyle::Layout layout;
        QSize viewport;
        double expected;
    };
    using Layout = StageOverlayStyle::Layout;
    // 34vh against 25vw (centred) or 13vw (split, corner).
    const Case cases[] {
        {Layout::centered, {400, 800}, 100},
        {Layout::centered, {1600, 400}, 136},
        {Layout::split, {400, 800}, 52},
        {Layout::split, {1600, 400}, 136},
        {Layout::corner, {800, 800}, 104},
        {Layout::corner, {1920, 1080}, 249.6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(rawValue(c.layout).toStdString() + " " + std::to_string(c.viewport.width()));
        style.layout = c.layout;
        open(u"/stage"_s, {.viewport = c.viewport});
        advance(400ms);
        EXPECT_NEAR(view().countdown.fontSize, c.expected, 0.5);
    }

    // The split layout, for the documentation.
    const QByteArray folder = qgetenv("VELTRANE_SCREENSHOTS");
    if (!folder.isEmpty()) {
        style = StageOverlayStyle();
        style.layout = Layout::split;
        // What shows through a transparent overlay on stage, here a plain gradient.
        style.customCSS = u"body { background: linear-gradient(135deg, #5B6B85, #1F2633); }"_s;
        open(u"/stage"_s, {.viewport = {1280, 720}});
        advance(400ms);
        QFile file(QDir(QString::fromUtf8(folder)).filePath(u"overlay-split.png"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(browser->screenshot());
    }
}
