/*
 * Loads the viewer page in a headless Chromium and checks the text a reader would see. Most tests
 * get the page and a hand-made feed from a small local server; the last one uses the real
 * broadcast. Each test sets a feed or a server state, moves the browser's time on far enough for
 * the page to act on it, then runs a script that boils the document down to the host name, the
 * connection text and one line per card.
 */
#include "network/records/SharingHTTP.h"

#include "tests/support/HeadlessChromium.h"
#include "tests/support/MacTimerBroadcastFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Serves the viewer page and a feed set by the test through the sharing server's own routing
// and answer bytes, on 127.0.0.1.
class PageServer : public QObject {
public:
    PageServer()
    {
        QFile file(u":/veltrane/network/ViewerPage.html"_s);
        if (file.open(QIODevice::ReadOnly))
            m_page = file.readAll();
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, so this drains
            // the queue until it returns null.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // The signal comes from the socket itself, so deletion waits for the event loop.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
            }
        });
        // With no port given the system picks a free one, which url() reads back.
        m_server.listen(QHostAddress(u"127.0.0.1"_s));
    }

    QString url() const { return u"http://127.0.0.1:%1/"_s.arg(m_server.serverPort()); }
    void setFeed(const QJsonObject &feed) { m_feed = QJsonDocument(feed).toJson(QJsonDocument::Compact); }
    // Closes the listening socket only. A connection accepted earlier can still send a request,
    // which is why answer() checks isListening() before it hands out the feed.
    void stop() { m_server.close(); }
    // Feed requests get no answer while set.
    void setHangs(bool hangs) { m_hangs = hangs; }
    // False when the page's resource could not be opened; the constructor cannot fail a test, so
    // SetUp() asserts this instead.
    bool hasPage() const { return !m_page.isEmpty(); }

private:
    void answer(QTcpSocket *socket)
    {
        // A request head may arrive over several readyRead signals, so the bytes are collected per
        // socket until the blank line that ends the head.
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const SharingRoute route = routeSharingRequest(QByteArrayView(buffer).first(end), m_server.serverPort());
        // Ends the life of the entry that `buffer` refers to, so the route has to be worked out
        // before this.
        m_buffers.remove(socket);
        // The socket stays open and its request is already forgotten, so setHangs(false) later
        // does not release it; only new requests are answered.
        if (route == SharingRoute::feed && m_hangs)
            return;
        if (route == SharingRoute::viewerPage)
            socket->write(makeSharingAnswer(SharingStatus::ok, "text/html; charset=utf-8", m_page));
        else if (route == SharingRoute::feed && m_server.isListening())
            socket->write(makeSharingAnswer(SharingStatus::ok, "application/json", m_feed));
        else
            socket->write(makeSharingAnswer(SharingStatus::notFound));
        // Closes once the written bytes have gone out, and the disconnected signal then deletes
        // the socket.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QByteArray m_page;
    QByteArray m_feed = R"({"version":1,"hostName":"Booth","timers":[]})";
    QHash<QTcpSocket *, QByteArray> m_buffers;
    bool m_hangs = false;
};

// A complete feed entry: a running countdown at 120 s that does not move, so it reads 2:00 however
// long the test takes. `fields` replaces or adds single values.
QJsonObject clock(const QString &id, const QString &name, const QJsonObject &fields = {})
{
    QJsonObject clock {{u"id"_s, id}, {u"name"_s, name}, {u"metric"_s, u"remaining"_s}, {u"state"_s, u"running"_s},
        {u"seconds"_s, 120}, {u"rate"_s, 1}, {u"age"_s, 0}, {u"freshness"_s, 15}, {u"moving"_s, false},
        {u"available"_s, true}, {u"waitingForStart"_s, false}, {u"resiPreview"_s, false}};
    for (auto it = fields.begin(); it != fields.end(); ++it)
        clock.insert(it.key(), it.value());
    return clock;
}

QJsonObject feedOf(const QJsonArray &clocks)
{
    // The markup in the host name would create a <b> element if the page inserted it as HTML;
    // viewScript counts those.
    return {{u"version"_s, 1}, {u"hostName"_s, u"Booth <b>A</b>"_s}, {u"timers"_s, clocks}};
}

// Hidden connection text is reported as empty, so "" means that no message is showing. A card
// becomes name, clock and status joined by bars, such as "Walk-in|1:00|Paused".
const QString viewScript = uR"((() => ({
  host: document.getElementById("host").textContent,
  connection: document.getElementById("connection").checkVisibility()
    ? document.getElementById("connection").textContent : "",
  cards: Array.from(document.querySelectorAll("article")).map(card =>
    [card.querySelector("h2").textContent, card.querySelector(".clock").textContent,
     card.querySelector(".status").textContent].join("|")),
  images: document.getElementsByTagName("img").length,
  bold: document.getElementsByTagName("b").length,
}))())"_s;

class ViewerPageTests : public BrowserSuite<::testing::Test> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startFailure.isEmpty()) << startFailure.toStdString();
        ASSERT_TRUE(server.hasPage());
    }

    void open() { ASSERT_TRUE(browser->open(server.url())) << browser->failure().toStdString(); }
    // The tests pass letTimeRun wherever a feed request is left hanging.
    void advance(
        std::chrono::milliseconds duration, HeadlessChromium::Requests requests = HeadlessChromium::Requests::holdTime)
    {
        ASSERT_TRUE(browser->advance(duration, requests)) << browser->failure().toStdString();
    }
    QJsonObject view() { return browser->evaluate(viewScript).toObject(); }
    QStringList cards() { return view().value(u"cards"_s).toVariant().toStringList(); }

    PageServer server;
};

TEST_F(ViewerPageTests, ShowsEachSharedCountdownAsTextAndKeepsCardsInPlace)
{
    // A feed that does not answer is given up after 3 s, and the next poll follows 1.5 s later.
    server.setHangs(true);
    open();
    advance(100ms, HeadlessChromium::Requests::letTimeRun);
    EXPECT_EQ(view().value(u"connection"_s).toString(), u"Connecting…"_s);
    server.setHangs(false);
    // Now at 3.3 s: the first request was given up at about 3 s, but the next poll is not due
    // until about 4.5 s, so the text is unchanged.
    advance(3200ms, HeadlessChromium::Requests::letTimeRun);
    EXPECT_EQ(view().value(u"connection"_s).toString(), u"Connecting…"_s);
    // Reaches 5 s, past that second poll, which gets the default empty feed.
    advance(1700ms);
    EXPECT_EQ(view().value(u"connection"_s).toString(), u"No timers are being shared"_s);
    EXPECT_EQ(view().value(u"host"_s).toString(), u"Booth"_s);

    server.setFeed(feedOf({clock(u"a"_s, u"<img src=x onerror=alert(1)>"_s),
        clock(u"b"_s, u"Walk-in"_s, {{u"state"_s, u"paused"_s}, {u"seconds"_s, 59.2}}),
        clock(u"c"_s, u"Sermon"_s, {{u"available"_s, false}})}));
    // Longer than the 1.5 s between polls, so the new feed has been fetched by the time of the
    // checks.
    advance(1700ms);
    QJsonObject seen = view();
    EXPECT_EQ(seen.value(u"host"_s).toString(), u"Booth <b>A</b>"_s);
    EXPECT_EQ(seen.value(u"connection"_s).toString(), u""_s);
    EXPECT_EQ(seen.value(u"images"_s).toInt(), 0);
    EXPECT_EQ(seen.value(u"bold"_s).toInt(), 0);
    EXPECT_EQ(cards(),
        QStringList(
            {u"<img src=x onerror=alert(1)>|2:00|"_s, u"Walk-in|1:00|Paused"_s, u"Sermon|—|Timing unavailable"_s}));

    // "a" goes, "d" is new: "b" and "c" keep their place and "d" comes last.
    server.setFeed(feedOf({clock(u"d"_s, u"Video"_s, {{u"resiPreview"_s, true}, {u"waitingForStart"_s, true}}),
        clock(u"c"_s, u"Sermon"_s), clock(u"b"_s, u"Walk-in"_s)}));
    advance(1700ms);
    // "b" and "c" are back on the defaults of clock(), so the paused and unavailable states must
    // clear from cards that were kept.
    EXPECT_EQ(cards(), QStringList({u"Walk-in|2:00|"_s, u"Sermon|2:00|"_s, u"Video|2:00|Estimated"_s}));

    server.stop();
    advance(6000ms);
    seen = view();
    EXPECT_EQ(seen.value(u"connection"_s).toString(), u"Disconnected"_s);
    // The cards and their names stay after the feed is lost, but no old value may remain on show.
    EXPECT_EQ(
        cards(), QStringList({u"Walk-in|—|Disconnected"_s, u"Sermon|—|Disconnected"_s, u"Video|—|Disconnected"_s}));
}

TEST_F(ViewerPageTests, RunsAMovingClockOnFromItsAnswer)
{
    server.setFeed(feedOf({clock(u"r"_s, u"Remaining"_s, {{u"age"_s, 2}, {u"moving"_s, true}}),
        clock(u"e"_s, u"Elapsed"_s, {{u"age"_s, 2}, {u"moving"_s, true}, {u"metric"_s, u"elapsed"_s}}),
        clock(u"s"_s, u"Stale"_s, {{u"age"_s, 10}, {u"freshness"_s, 12}})}));
    open();
    advance(100ms);
    // Later polls hang (until the page gives them up after 3 s), so the clocks run on from the
    // first answer; each check draws at that moment.
    server.setHangs(true);
    // The age counts towards the value: 120 - 2 leaves 118 s, or 1:58, while elapsed is just over
    // 122 s and rounds up to 2:03. "Stale" is not moving, and its age of 10 s is still within its
    // freshness of 12 s.
    EXPECT_EQ(cards(), QStringList({u"Remaining|1:58|"_s, u"Elapsed|2:03|"_s, u"Stale|2:00|"_s}));
    advance(3500ms, HeadlessChromium::Requests::letTimeRun);
    browser->evaluate(u"draw()"_s);
    // About 3.6 s after the answer: 118 - 3.6 = 114.4 rounds up to 1:55, 122 + 3.6 = 125.6 rounds
    // up to 2:06, and the third clock's age of 13.6 s has passed its limit of 12 s.
    EXPECT_EQ(cards(), QStringList({u"Remaining|1:55|"_s, u"Elapsed|2:06|"_s, u"Stale|—|Timing unavailable"_s}));
    advance(600ms, HeadlessChromium::Requests::letTimeRun);
    browser->evaluate(u"draw()"_s);
    EXPECT_EQ(cards().value(0), u"Remaining|1:54|"_s);
}

TEST_F(ViewerPageTests, FormatsValuesWithATrueMinusAndTheCeilingOfTheMagnitude)
{
    open();
    advance(100ms);
    // The magnitude is rounded up before the sign is added: -3599.5 gives 3600 and so −1:00:00,
    // where rounding the signed value up would give -3599. Zero carries no sign, and hours appear
    // from 3600 s.
    const struct {
        double value;
        QString text;
    } cases[] = {{59.2, u"1:00"_s}, {3600, u"1:00:00"_s}, {36000, u"10:00:00"_s}, {-0.4, u"−0:01"_s}, {0, u"0:00"_s},
        {-3599.5, u"−1:00:00"_s}};
    for (const auto &c : cases)
        EXPECT_EQ(browser->evaluate(u"formatted(%1)"_s.arg(c.value)).toString(), c.text) << c.value;
}

// The page as another machine's browser gets it from the sharing server itself, through a test
// address: the computer's name, the shared countdowns, and "Disconnected" once sharing stops.
class SharedViewerPageTests : public BrowserSuite<MacTimerBroadcastFixture> {
protected:
    void SetUp() override
    {
        // This override replaces the fixture's own SetUp(), so it has to be called here, before
        // the test uses the broadcast.
        MacTimerBroadcastFixture::SetUp();
        ASSERT_TRUE(startFailure.isEmpty()) << startFailure.toStdString();
    }
    void advance(std::chrono::milliseconds duration)
    {
        ASSERT_TRUE(browser->advance(duration)) << browser->failure().toStdString();
    }
    QJsonObject view() { return browser->evaluate(viewScript).toObject(); }
};

TEST_F(SharedViewerPageTests, ShowsThisComputersCountdownsUntilSharingStops)
{
    // Shared before the page opens, so that its first poll already finds both countdowns.
    share({local(u"Walk-in"_s, 120), local(u"Sermon"_s, 59.2)});
    ASSERT_TRUE(browser->open(u"http://192.168.77.1:48920/"_s)) << browser->failure().toStdString();
    advance(100ms);
    QJsonObject seen = view();
    EXPECT_EQ(seen.value(u"host"_s).toString(), u"Booth"_s);
    EXPECT_EQ(seen.value(u"connection"_s).toString(), u""_s);
    EXPECT_EQ(seen.value(u"cards"_s).toVariant().toStringList(), QStringList({u"Walk-in|2:00|"_s, u"Sermon|1:00|"_s}));

    broadcast->stop();
    // Leaves time for several polls to fail after the server has gone.
    advance(6000ms);
    seen = view();
    EXPECT_EQ(seen.value(u"connection"_s).toString(), u"Disconnected"_s);
    EXPECT_EQ(seen.value(u"cards"_s).toVariant().toStringList(),
        QStringList({u"Walk-in|—|Disconnected"_s, u"Sermon|—|Disconnected"_s}));
}

} // namespace
