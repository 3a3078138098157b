#pragma once

// The sharing server over a store of fakes, the virtual clock, a fake keep-awake and a recorded
// advertiser, with built-in countdowns the test sets.
#include "network/BuiltInTimerList.h"
#include "network/MacTimerBroadcast.h"
#include "network/records/TimerBroadcast.h"
#include "tests/support/FakeKeepAwake.h"
#include "tests/support/RawTCPClient.h"
#include "tests/support/StubEvents.h"
#include "tests/support/TimerStoreFixture.h"

#include <QHostAddress>

namespace veltrane::testing {

// This machine as other machines reach it, and another machine, on the namespace's loopback.
inline const QHostAddress sharingAddress {QStringLiteral("192.168.77.1")};
inline const QHostAddress viewerAddress {QStringLiteral("192.168.77.2")};

class FakeLocalTimers final : public BuiltInTimerList {
public:
    QList<WatchTimerSnapshot> snapshots(Date) const override { return timers; }
    void set(QList<WatchTimerSnapshot> list)
    {
        timers = std::move(list);
        Q_EMIT timersChanged();
    }

    QList<WatchTimerSnapshot> timers;
};

// An advertisement whose state the test sets.
class FakeAdvertisement final : public ServiceAdvertisement {
public:
    State state() const override { return current; }
    void set(State state)
    {
        current = state;
        Q_EMIT stateChanged();
    }

    State current = State::registering;
};

class MacTimerBroadcastFixture : public TimerStoreFixture {
protected:
    void SetUp() override { makeStore(); }

    void TearDown() override
    {
        broadcast.reset();
        TimerStoreFixture::TearDown();
    }

    MacTimerBroadcast &makeBroadcast(
        std::function<std::unique_ptr<ServiceAdvertisement>(const QString &, quint16)> advertise = {})
    {
        if (!advertise) {
            advertise = [this](const QString &type, quint16 port) -> std::unique_ptr<ServiceAdvertisement> {
                advertised.append(type + u':' + QString::number(port));
                auto handle = std::make_unique<FakeAdvertisement>();
                handle->current = nextAdvertisementState;
                advertisement = handle.get();
                QObject::connect(handle.get(), &QObject::destroyed, [this] { ++withdrawn; });
                return handle;
            };
        }
        broadcast = std::make_unique<MacTimerBroadcast>(defaults,
            MacTimerBroadcast::Environment {
                .clock = clock,
                .keepAwake = keepAwake,
                .interfaces = [this] { return interfaces; },
                .hostName = QStringLiteral("Booth"),
                .advertise = std::move(advertise),
            });
        return *broadcast;
    }

    // A built-in countdown, running and current, named `name`.
    WatchTimerSnapshot local(const QString &name, double seconds = 120) const
    {
        WatchTimerSnapshot snapshot = makeSnapshot(seconds, clock.now(), name);
        snapshot.id = QStringLiteral("local:") + name;
        snapshot.sourceID = QUuid();
        snapshot.name = name;
        snapshot.provider = QStringLiteral("local");
        return snapshot;
    }

    // Attached with these built-in countdowns on the default port, and ready.
    MacTimerBroadcast &share(const QList<WatchTimerSnapshot> &timers)
    {
        localTimers.timers = timers;
        if (!broadcast)
            makeBroadcast();
        broadcast->attach(*store, &localTimers, std::nullopt, true);
        drainEvents();
        EXPECT_TRUE(broadcast->sharing());
        return *broadcast;
    }

    static QByteArray get(const QByteArray &path, const QByteArray &host = "192.168.77.1:48920")
    {
        return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nAccept: */*\r\n\r\n";
    }

    QByteArray exchange(
        const QByteArray &request, const QHostAddress &from = viewerAddress, const QHostAddress &to = sharingAddress)
    {
        return exchangeRequest(to, MacTimerBroadcast::defaultPort, request, from);
    }

    // The feed as another machine reads it.
    TimerBroadcast feed()
    {
        const QByteArray answer = exchange(get("/api/veltrane/v1/timers"));
        EXPECT_EQ(statusOf(answer), "200 OK");
        try {
            return TimerBroadcast::decode(bodyOf(answer));
        } catch (const std::exception &) {
            ADD_FAILURE() << "not a feed: " << answer.toStdString();
            return {};
        }
    }

    static QStringList namesOf(const TimerBroadcast &feed)
    {
        QStringList names;
        for (const TimerBroadcast::Clock &clock : feed.timers)
            names.append(clock.name);
        return names;
    }

    FakeKeepAwake keepAwake;
    FakeLocalTimers localTimers;
    // "<service type>:<port>" per advertising, and how many were withdrawn.
    QStringList advertised;
    int withdrawn = 0;
    // The latest advertisement, and the state the next one starts in.
    QPointer<FakeAdvertisement> advertisement;
    ServiceAdvertisement::State nextAdvertisementState = ServiceAdvertisement::State::registering;
    std::unique_ptr<MacTimerBroadcast> broadcast;
};

} // namespace veltrane::testing
