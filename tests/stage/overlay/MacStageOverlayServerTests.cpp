#include "tests/stage/overlay/OverlayServerFixture.h"

#include "platform/Json.h"
#include "tests/support/AllDescriptorsTaken.h"
#include "tests/support/ReservedPorts.h"
#include "tests/support/StubEvents.h"

#include <QFile>
#include <QTcpServer>
#include <QtEndian>

#include <cerrno>
#include <cmath>
#include <limits>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// What every answer carries after its length, byte for byte.
const QByteArray fixedHeaders = "Cache-Control: no-store\r\n"
                                "Connection: close\r\n"
                                "X-Content-Type-Options: nosniff\r\n"
                                "Referrer-Policy: no-referrer\r\n"
                                "Cross-Origin-Resource-Policy: same-origin\r\n"
                                "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; "
                                "style-src 'unsafe-inline'; connect-src 'self'; base-uri 'none'; form-action 'none'\r\n"
                                "\r\n";

const QByteArray keyPath = "/stage/" + overlayKey.toUtf8();

class MacStageOverlayServerTests : public OverlayServerFixture {
protected:
    bool answersThePage() { return statusOf(exchange(get("/stage", "localhost:58143"))) == "200 OK"; }
};

// A child process forked now: it holds a copy of every descriptor of this process, the
// listener's among them, until released, then exits.
class ForkedChild {
public:
    ForkedChild()
    {
        int ends[2];
        if (::pipe(ends) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ends[1]);
            char byte;
            while (::read(ends[0], &byte, 1) < 0 && errno == EINTR) { }
            ::_exit(0);
        }
        ::close(ends[0]);
        m_release = ends[1];
    }
    ~ForkedChild() { release(); }
    bool started() const { return m_pid > 0; }
    // Closes the child's pipe and waits until it has exited (it does so at once).
    void release()
    {
        if (m_release >= 0)
            ::close(m_release);
        m_release = -1;
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
};

} // namespace

// The overlay's fixed port lies in the kernel's range for outgoing connections: one given to a
// client of an earlier test (a flood's, say) would keep every start here from listening for a minute.
TEST(MacStageOverlayPort, NoOutgoingConnectionInTheTestNamespaceIsGivenTheOverlayPort)
{
    EXPECT_TRUE(keptFromOutgoingConnections(MacStageOverlay::port));
}

// Who may ask what: (network access, peer, Host line, target) -> status, or closed unanswered.
TEST_F(MacStageOverlayServerTests, RequestMatrixByPeerHostAndTarget)
{
    struct Case {
        bool network;
        QHostAddress from;
        QHostAddress to;
        QByteArray host;
        QByteArray target;
        QByteArray expected;
        // A whole head instead of GET target + Host.
        QByteArray head = {};
    };
    const QHostAddress loopback = QHostAddress::LocalHost;
    const QHostAddress loopback6 = QHostAddress::LocalHostIPv6;
    const QHostAddress lanNeighbour {u"192.168.77.5"_s};
    const QByteArray local = "127.0.0.1:58143";
    const QByteArray named = "localhost:58143";
    const QByteArray lan = "10.77.0.1:58143";
    const std::vector<Case> cases {
        // From this machine.
        {false, {}, loopback, named, "/stage", "200 OK"},
        {false, {}, loopback, local, "/preview", "200 OK"},
        {false, {}, loopback, local, "/stage/state", "200 OK"},
        {false, {}, loopback, local, "/preview/state", "200 OK"},
        {false, {}, loopback, local, keyPath, "200 OK"},
        {false, {}, loopback, local, keyPath + "/state", "200 OK"},
        {false, {}, loopback, "localhost", "/stage", "400 Bad Request"},
        {false, {}, loopback, lan, "/stage", "400 Bad Request"},
        {false, {}, loopback, local, "/stage/" + overlayKey.toUpper().toUtf8(), "404 Not Found"},
        {false, {}, loopback, local, keyPath + "?v=2", "404 Not Found"},
        {false, {}, loopback, local, "/", "404 Not Found"},
        {false, {}, loopback, {}, {}, "400 Bad Request", "get /stage HTTP/1.1\r\nHost: localhost:58143"},
        {false, {}, loopback, {}, {}, "400 Bad Request", "GET /stage\r\nHost: localhost:58143"},
        {false, {}, loopback, {}, {}, "200 OK", "GET /stage HTTP/9\r\nHOST: LOCALHOST:58143"},
        {false, {}, loopback, {}, {}, "400 Bad Request", "GET /stage HTTP/1.1\r\nHost : localhost:58143"},
        {false, {}, loopback, {}, {}, "400 Bad Request",
            "GET /stage HTTP/1.1\r\nHost: localhost:58143\r\nHost: 127.0.0.1:58143"},
        // Another machine while network access is off: never heard.
        {false, lanNeighbour, loopback, local, keyPath, "closed"},
        // With network access on.
        {true, {}, loopback, named, "/stage", "200 OK"},
        {true, {}, loopback6, named, "/preview", "200 OK"},
        {true, otherMachine, thisMachine, lan, keyPath, "200 OK"},
        {true, otherMachine, thisMachine, "10.77.0.2:58143", keyPath + "/state", "200 OK"},
        {true, lanNeighbour, thisMachine, lan, keyPath, "200 OK"},
        {true, otherMachine, thisMachine, lan, "/stage", "404 Not Found"},
        {true, otherMachine, thisMachine, lan, "/preview", "404 Not Found"},
        {true, otherMachine, thisMachine, lan, "/stage/state", "404 Not Found"},
        {true, otherMachine, thisMachine, lan, "/preview/state", "404 Not Found"},
        {true, otherMachine, thisMachine, local, keyPath, "400 Bad Request"},
        {true, otherMachine, thisMachine, named, keyPath, "400 Bad Request"},
        {true, otherMachine, thisMachine, "10.77.0.1", keyPath, "400 Bad Request"},
    };
    std::optional<bool> started;
    for (const Case &c : cases) {
        if (started != c.network) {
            overlay.start(c.network);
            ASSERT_TRUE(overlay.ready());
            started = c.network;
        }
        const QByteArray request = c.head.isEmpty() ? get(c.target, c.host) : c.head + "\r\n\r\n";
        EXPECT_EQ(statusOf(exchange(request, c.from, c.to)), c.expected)
            << (c.network ? "network on, " : "network off, ") << c.from.toString().toStdString() << " -> "
            << c.to.toString().toStdString() << ": " << request.toStdString();
    }
    EXPECT_EQ(overlay.connectionCount(), 0);
}

TEST_F(MacStageOverlayServerTests, AnswersAreExactBytes)
{
    overlay.start(false);
    EXPECT_EQ(exchange(get("/nothing", "localhost:58143")),
        "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n" + fixedHeaders);
    EXPECT_EQ(exchange(get("/stage", "localhost")),
        "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n" + fixedHeaders);

    // The page is the source file, byte for byte.
    QFile source(QStringLiteral(VELTRANE_OVERLAY_PAGE));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray page = source.readAll();
    EXPECT_EQ(MacStageOverlayServer::page(), page);
    EXPECT_EQ(exchange(get("/stage", "localhost:58143")),
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
            + QByteArray::number(page.size()) + "\r\n" + fixedHeaders + page);

    style.layout = StageOverlayStyle::Layout::split;
    style.blinkInOvertime = true;
    const QByteArray state = exchange(get("/stage/state", "127.0.0.1:58143"));
    const QByteArray body = bodyOf(state);
    EXPECT_EQ(state,
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\n" + fixedHeaders + body);
    EXPECT_EQ(json::parse(body), json::parse(R"({"clock":{"title":"Walk-in","countdown":"4:59","status":"",
        "phase":"running"},"style":{"layout":"split","showTitle":true,"transparent":true,"titleColor":"#F5F8FC",
        "countdownColor":"#FFD166","lowTimeColor":"#FFBF6B","overtimeColor":"#FF5C63","blinkInOvertime":true,
        "statusColor":"#CCD4E0","backgroundColor":"#121923","titleSize":8,"countdownSize":34,"statusSize":7,
        "lowTimeSeconds":10,"customCSS":""}})"));
    // Compact, as the encoder writes it by default.
    EXPECT_FALSE(body.contains('\n'));
}

TEST_F(MacStageOverlayServerTests, StateAsksTheClosureOncePerRequestWithThePreviewFlag)
{
    overlay.start(false);
    const auto phaseOf = [this](const QByteArray &target) {
        const QJsonValue state = json::parse(bodyOf(exchange(get(target, "localhost:58143"))));
        return state.toObject().value(u"clock"_s).toObject().value(u"phase"_s).toString();
    };
    EXPECT_EQ(phaseOf("/preview/state"), u"overtime"_s);
    EXPECT_EQ(phaseOf(keyPath + "/state"), u"running"_s);
    EXPECT_EQ(statusOf(exchange(get("/stage", "localhost:58143"))), "200 OK");
    EXPECT_EQ(snapshotCalls, (QList<bool> {true, false}));

    // A size that is not a number cannot be written: 404, and the next request is served.
    style.countdownSize = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(statusOf(exchange(get("/stage/state", "localhost:58143"))), "404 Not Found");
    style.countdownSize = 34;
    EXPECT_EQ(statusOf(exchange(get("/stage/state", "localhost:58143"))), "200 OK");

    // Before the model installs its closure.
    overlay.stop();
    MacStageOverlayServer bare(overlayKey, clock);
    bare.start(false);
    EXPECT_EQ(statusOf(exchange(get("/stage/state", "localhost:58143"))), "404 Not Found");
    EXPECT_EQ(statusOf(exchange(get("/stage", "localhost:58143"))), "200 OK");
}

// Answers are reused while the state stays the same; each change of the clock or the style, live
// or preview, is in the next answer.
TEST_F(MacStageOverlayServerTests, StateAnswersFollowEveryChangeOfClockAndStyle)
{
    overlay.start(false);
    const auto countdownOf = [this](const QByteArray &target) {
        const QJsonObject state = json::parse(bodyOf(exchange(get(target, "localhost:58143")))).toObject();
        return state.value(u"clock"_s).toObject().value(u"countdown"_s).toString() + u' '
            + state.value(u"style"_s).toObject().value(u"layout"_s).toString();
    };
    const QString previewBefore = countdownOf("/preview/state");
    EXPECT_EQ(countdownOf("/stage/state"), u"4:59 centered"_s);
    EXPECT_EQ(countdownOf("/stage/state"), u"4:59 centered"_s);
    liveClock.countdown = u"4:58"_s;
    EXPECT_EQ(countdownOf("/stage/state"), u"4:58 centered"_s);
    style.layout = StageOverlayStyle::Layout::split;
    EXPECT_EQ(countdownOf("/stage/state"), u"4:58 split"_s);
    EXPECT_EQ(countdownOf("/preview/state"), previewBefore.section(u' ', 0, 0) + u" split"_s);
    liveClock.countdown = u"4:59"_s;
    style.layout = StageOverlayStyle::Layout::centered;
    EXPECT_EQ(countdownOf("/stage/state"), u"4:59 centered"_s);
    EXPECT_EQ(countdownOf("/preview/state"), previewBefore);
}

TEST_F(MacStageOverlayServerTests, StartStopAndAPortThatIsTaken)
{
    int changes = 0;
    QList<std::optional<QString>> errors;
    QObject::connect(&overlay, &MacStageOverlay::changed, &overlay, [&] { ++changes; });
    QObject::connect(&overlay, &MacStageOverlay::errorChanged, &overlay,
        [&](const std::optional<QString> &error) { errors.append(error); });

    {
        QTcpServer holder;
        ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, MacStageOverlay::port));
        overlay.start(false);
        EXPECT_FALSE(overlay.ready());
        EXPECT_EQ(overlay.error(), u"Couldn\u2019t start the HTML overlay on port 58143."_s);
        EXPECT_EQ(changes, 1);
        // Stopping leaves the error for the operator to see.
        overlay.stop();
        EXPECT_EQ(overlay.error(), MacStageOverlayServer::startFailureText());
    }
    overlay.start(false);
    EXPECT_TRUE(overlay.ready());
    EXPECT_EQ(overlay.error(), std::nullopt);
    EXPECT_EQ(errors, (QList<std::optional<QString>> {MacStageOverlayServer::startFailureText(), std::nullopt}));
    EXPECT_EQ(changes, 2);

    // Loopback only: another machine's address has no listener.
    RawTCPClient stranger;
    EXPECT_FALSE(stranger.connectTo(thisMachine, MacStageOverlay::port, otherMachine));

    overlay.stop();
    EXPECT_FALSE(overlay.ready());
    EXPECT_EQ(changes, 3);
    RawTCPClient late;
    EXPECT_FALSE(late.connectTo(QHostAddress::LocalHost, MacStageOverlay::port));
}

TEST_F(MacStageOverlayServerTests, ChangingNetworkAccessRestartsAndClosesOpenConnections)
{
    overlay.start(false);
    RawTCPClient waiting;
    ASSERT_TRUE(waiting.connectTo(QHostAddress::LocalHost, MacStageOverlay::port));
    waiting.send("GET /stage HTTP/1.1\r\n");
    ASSERT_TRUE(processEventsUntil([&] { return overlay.connectionCount() == 1; }));

    overlay.start(true);
    EXPECT_TRUE(waiting.waitForClose());
    EXPECT_TRUE(waiting.received().isEmpty());
    EXPECT_TRUE(overlay.ready());
    EXPECT_EQ(statusOf(exchange(get(keyPath, "10.77.0.1:58143"), otherMachine, thisMachine)), "200 OK");
}

TEST_F(MacStageOverlayServerTests, NetworkURLsOrderedByLastOctetWithoutDuplicates)
{
    const auto interface = [](const char *address) {
        DiscoveryIPv4Interface entry;
        entry.address = qToBigEndian(*parseIPv4Address(QString::fromUtf8(address)));
        return entry;
    };
    const QList<URL> urls = MacStageOverlayServer::makeNetworkURLs(
        {interface("10.0.0.2"), interface("192.168.1.2"), interface("10.0.0.2"), interface("172.16.5.1"),
            interface("192.168.0.1")},
        overlayKey);
    QStringList texts;
    for (const URL &url : urls)
        texts.append(url.absoluteString());
    const QString path = u":58143/stage/"_s + overlayKey;
    EXPECT_EQ(texts,
        (QStringList {u"http://192.168.0.1"_s + path, u"http://172.16.5.1"_s + path, u"http://10.0.0.2"_s + path,
            u"http://192.168.1.2"_s + path}));

    // This namespace's own interfaces: the veth pair; the test addresses on lo are not reachable
    // from another machine.
    QStringList real;
    for (const URL &url : overlay.networkURLs())
        real.append(url.host());
    EXPECT_EQ(real, (QStringList {u"10.77.0.1"_s, u"10.77.0.2"_s}));
    EXPECT_EQ(MacStageOverlayServer::localStageURL().absoluteString(), u"http://127.0.0.1:58143/stage"_s);
    EXPECT_EQ(MacStageOverlayServer::localPreviewURL().absoluteString(), u"http://127.0.0.1:58143/preview"_s);
}

// A listener that fails while running: stopped, with the start failure's text for the operator.
TEST_F(MacStageOverlayServerTests, ListenerFailureWhileRunningStopsWithTheError)
{
    overlay.start(false);
    ASSERT_TRUE(overlay.ready());
    RawTCPClient client;
    client.startConnecting(QHostAddress::LocalHost, MacStageOverlay::port);
    // No descriptor is left for the server to accept with.
    AllDescriptorsTaken taken;
    processEventsUntil([&] { return !overlay.ready(); });
    taken.release();
    EXPECT_FALSE(overlay.ready());
    EXPECT_EQ(overlay.error(), MacStageOverlayServer::startFailureText());
    RawTCPClient late;
    EXPECT_FALSE(late.connectTo(QHostAddress::LocalHost, MacStageOverlay::port));
}

// A start refused because the port is in use is tried again every second; the failure's text
// shows until it listens.
TEST_F(MacStageOverlayServerTests, APortInUseIsTriedAgainEverySecondUntilItListens)
{
    QList<std::optional<QString>> errors;
    QObject::connect(&overlay, &MacStageOverlay::errorChanged, &overlay,
        [&](const std::optional<QString> &error) { errors.append(error); });
    auto holder = std::make_unique<QTcpServer>();
    ASSERT_TRUE(holder->listen(QHostAddress::LocalHost, MacStageOverlay::port));

    overlay.start(false);
    EXPECT_FALSE(overlay.ready());
    EXPECT_EQ(overlay.error(), MacStageOverlayServer::startFailureText());
    // Still taken at the first try: the text stays, and so do the tries.
    clock.advance(1s);
    EXPECT_FALSE(overlay.ready());
    EXPECT_EQ(overlay.error(), MacStageOverlayServer::startFailureText());

    holder.reset();
    clock.advance(500ms);
    EXPECT_FALSE(overlay.ready());
    clock.advance(500ms);
    EXPECT_TRUE(overlay.ready());
    EXPECT_EQ(overlay.error(), std::nullopt);
    EXPECT_TRUE(answersThePage());
    EXPECT_EQ(errors, (QList<std::optional<QString>> {MacStageOverlayServer::startFailureText(), std::nullopt}));
    // Listening ends the tries.
    const std::uint64_t sleeps = clock.sleepsBegun();
    clock.advance(3s);
    EXPECT_EQ(clock.sleepsBegun(), sleeps);
}

// The tries belong to the start that failed: a stop ends them, and a new start replaces them with
// its own (on its own network access), a second after it.
TEST_F(MacStageOverlayServerTests, StopOrANewStartEndsTheTries)
{
    {
        QTcpServer holder;
        ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, MacStageOverlay::port));
        overlay.start(false);
        overlay.stop();
    }
    clock.advance(3s);
    EXPECT_FALSE(overlay.ready());
    RawTCPClient late;
    EXPECT_FALSE(late.connectTo(QHostAddress::LocalHost, MacStageOverlay::port));

    {
        QTcpServer holder;
        ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, MacStageOverlay::port));
        overlay.start(false);
        clock.advance(500ms);
        overlay.start(true);
    }
    // The first start's second is up: it tries no more.
    clock.advance(500ms);
    EXPECT_FALSE(overlay.ready());
    clock.advance(500ms);
    EXPECT_TRUE(overlay.ready());
    EXPECT_EQ(statusOf(exchange(get(keyPath, "10.77.0.1:58143"), otherMachine, thisMachine)), "200 OK");

    // An overlay that goes while it tries leaves nothing behind that runs.
    overlay.stop();
    {
        QTcpServer holder;
        ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, MacStageOverlay::port));
        auto doomed = std::make_unique<MacStageOverlayServer>(overlayKey, clock);
        doomed->start(false);
        ASSERT_FALSE(doomed->ready());
    }
    clock.advance(3s);
    RawTCPClient afterwards;
    EXPECT_FALSE(afterwards.connectTo(QHostAddress::LocalHost, MacStageOverlay::port));
}

// Only a port in use passes: a start that failed otherwise (no descriptor for a socket) waits
// for the next start.
TEST_F(MacStageOverlayServerTests, OtherStartFailuresAreNotTriedAgain)
{
    AllDescriptorsTaken taken;
    overlay.start(false);
    taken.release();
    EXPECT_FALSE(overlay.ready());
    EXPECT_EQ(overlay.error(), MacStageOverlayServer::startFailureText());
    clock.advance(3s);
    EXPECT_FALSE(overlay.ready());
    EXPECT_EQ(overlay.error(), MacStageOverlayServer::startFailureText());

    overlay.start(false);
    EXPECT_TRUE(overlay.ready());
    EXPECT_EQ(overlay.error(), std::nullopt);
}

// Another process holds a copy of the listener across a restart (a child forked before it execs),
// so the restart finds the port in use; once the child lets go, the overlay listens again
// without anyone starting it.
TEST_F(MacStageOverlayServerTests, ComesBackAfterAnotherProcessLetGoOfItsListener)
{
    overlay.start(false);
    ASSERT_TRUE(overlay.ready());
    ForkedChild child;
    ASSERT_TRUE(child.started());
    overlay.start(false);
    EXPECT_FALSE(overlay.ready());
    EXPECT_EQ(overlay.error(), MacStageOverlayServer::startFailureText());

    child.release();
    clock.advance(1s);
    EXPECT_TRUE(overlay.ready());
    EXPECT_EQ(overlay.error(), std::nullopt);
    EXPECT_TRUE(answersThePage());
}
