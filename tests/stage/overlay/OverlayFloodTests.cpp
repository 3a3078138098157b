#include "tests/stage/overlay/OverlayServerFixture.h"

#include "tests/support/StubEvents.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <malloc.h>
#include <memory>
#include <vector>

using namespace veltrane;
using namespace veltrane::testing;

namespace {

// Resident memory in kB, with the allocator's free memory given back first, so that only memory
// in use counts.
long residentKilobytes()
{
    ::malloc_trim(0);
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.sliced(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

int openFileDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

class OverlayFloodTests : public OverlayServerFixture { };

} // namespace

// 1,000 connections opened as fast as the test can, from a test address: never more than 24 in
// the table, the rest closed at once, the 24 closed when their 3 s end, and an ordinary request
// answered as soon as the flood is over. Twice: the second flood leaves descriptors and memory
// where the first left them.
TEST_F(OverlayFloodTests, CapAndLifetimeHoldUnderAFlood)
{
    overlay.start(false);
    ASSERT_TRUE(overlay.ready());
    // Whatever Qt opens once for the first request is open before the count begins.
    ASSERT_EQ(statusOf(exchange(get("/stage", "localhost:58143"))), "200 OK");
    const int descriptorsBefore = openFileDescriptors();
    QElapsedTimer elapsed;
    elapsed.start();

    const auto flood = [&] {
        std::vector<std::unique_ptr<RawTCPClient>> clients;
        int mostInTable = 0;
        int mostOpen = 0;
        const auto settled = [&](std::size_t begin) {
            for (std::size_t i = begin; i < clients.size(); ++i) {
                const QAbstractSocket::SocketState state = clients[i]->socket().state();
                if (state != QAbstractSocket::ConnectedState && state != QAbstractSocket::UnconnectedState)
                    return false;
            }
            return true;
        };
        for (int wave = 0; wave < 20; ++wave) {
            const std::size_t begin = clients.size();
            for (int i = 0; i < 50; ++i) {
                clients.push_back(std::make_unique<RawTCPClient>());
                clients.back()->startConnecting(QHostAddress::LocalHost, MacStageOverlay::port);
                // Half of them start a request and never finish it.
                if (i % 2 == 0)
                    clients.back()->send("GET /stage HTTP/1.1\r\nHost: local");
            }
            ASSERT_TRUE(processEventsUntil(
                [&] {
                    mostInTable = std::max(mostInTable, overlay.connectionCount());
                    mostOpen = std::max(mostOpen, overlay.openSocketCount());
                    return settled(begin);
                },
                std::chrono::seconds(10)));
        }
        processEventsFor(std::chrono::milliseconds(50));
        int stillOpen = 0;
        for (const auto &client : clients)
            stillOpen += client->isClosed() ? 0 : 1;
        EXPECT_EQ(stillOpen, 24);
        EXPECT_EQ(overlay.connectionCount(), 24);
        EXPECT_EQ(mostInTable, 24);
        EXPECT_LE(mostOpen, 24);

        // Their lifetime ends together, 3 s after they came.
        clock.advance(Duration(2.9));
        EXPECT_EQ(overlay.connectionCount(), 24);
        clock.advance(Duration(0.1));
        EXPECT_EQ(overlay.connectionCount(), 0);
        EXPECT_TRUE(processEventsUntil([&] {
            return std::all_of(clients.begin(), clients.end(), [](const auto &client) { return client->isClosed(); });
        }));
        for (const auto &client : clients)
            EXPECT_TRUE(client->received().isEmpty());

        EXPECT_EQ(statusOf(exchange(get("/stage", "localhost:58143"))), "200 OK");
        clients.clear();
        EXPECT_TRUE(processEventsUntil([&] { return openFileDescriptors() <= descriptorsBefore; }))
            << openFileDescriptors() << " open, " << descriptorsBefore << " before";
        EXPECT_EQ(overlay.openSocketCount(), 0);
        EXPECT_EQ(clock.pendingSleepers(), 0);
    };

    flood();
    // What the first flood made once (table capacity, Qt's caches) stays; a leak grows again.
    const long memoryAfterOne = residentKilobytes();
    flood();
#ifndef __SANITIZE_ADDRESS__
    // AddressSanitizer keeps freed memory in quarantine; its own leak check covers that build.
    EXPECT_LT(residentKilobytes() - memoryAfterOne, 1024);
#else
    Q_UNUSED(memoryAfterOne);
#endif
    // Seconds, not minutes: the flood must not slow the test suite.
    EXPECT_LT(elapsed.elapsed(), 20'000);
}

// Heads that are not requests at all: answered 400 or 404, or closed, and the server goes on.
TEST_F(OverlayFloodTests, MalformedHeadsNeverStallTheServer)
{
    overlay.start(false);
    const std::vector<std::pair<const char *, QByteArray>> cases {
        {"NUL bytes", QByteArray(64, '\0') + "\r\n\r\n"},
        {"ill-formed UTF-8", "GET /\xC0\xAF\xED\xA0\x80 HTTP/1.1\r\nHost: localhost:58143\r\n\r\n"},
        {"4,000 spaces", QByteArray(4000, ' ') + "\r\n\r\n"},
        {"a request line of 4,096 bytes", "GET /" + QByteArray(4096 - 14, 'a') + " HTTP/1.1\r\n\r\n"},
        {"header lines without a colon", "GET /stage HTTP/1.1\r\nno colon here\r\n\r\n"},
        {"random bytes", QByteArray::fromHex("8f00ff13d70a0d0a9e") + "\r\n\r\n"},
    };
    for (const auto &[name, head] : cases) {
        const QByteArray status = statusOf(exchange(head));
        EXPECT_TRUE(status == "400 Bad Request" || status == "404 Not Found" || status == "closed")
            << name << ": " << status.toStdString();
    }
    EXPECT_EQ(statusOf(exchange(get("/stage", "localhost:58143"))), "200 OK");
}
