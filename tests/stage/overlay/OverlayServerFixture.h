#pragma once

#include "stage/overlay/MacStageOverlayServer.h"

#include "tests/support/RawTCPClient.h"
#include "tests/support/VirtualClock.h"

#include <QHostAddress>
#include <QList>

#include <gtest/gtest.h>

namespace veltrane::testing {

inline const QString overlayKey = QStringLiteral("6f1c2a9e-3b7d-4e58-9c0a-5d4e3f2a1b0c");

// The two ends of the veth pair of the test namespace: this machine's network address, and
// another machine's when a client binds to it.
inline const QHostAddress thisMachine {QStringLiteral("10.77.0.1")};
inline const QHostAddress otherMachine {QStringLiteral("10.77.0.2")};

// The overlay server on its port 58143, on the virtual clock, with a snapshot closure that
// records what it was asked and answers the test's clock and style.
class OverlayServerFixture : public ::testing::Test {
protected:
    OverlayServerFixture()
    {
        overlay.setSnapshot([this](bool isPreview) {
            snapshotCalls.append(isPreview);
            return std::pair {isPreview ? previewClock : liveClock, style};
        });
    }

    // One request from `from` (any local address when null) to `to`: everything the server
    // sent before it closed; empty when it closed without an answer.
    QByteArray exchange(const QByteArray &request, const QHostAddress &from = QHostAddress(),
        const QHostAddress &to = QHostAddress::LocalHost)
    {
        return exchangeRequest(to, MacStageOverlay::port, request, from);
    }

    static QByteArray get(const QByteArray &target, const QByteArray &host)
    {
        return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nAccept: */*\r\n\r\n";
    }

    VirtualClock clock;
    MacStageOverlayServer overlay {overlayKey, clock};
    StageOverlayClock liveClock {
        QStringLiteral("Walk-in"), QStringLiteral("4:59"), QString(), StageOverlayClock::Phase::running};
    StageOverlayClock previewClock = *StageOverlayClock::makeSampleClock(StageOverlayClock::Preview::overtime);
    StageOverlayStyle style;
    QList<bool> snapshotCalls;
};

} // namespace veltrane::testing
