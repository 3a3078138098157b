#pragma once

// Announcements over a scripted push layer, the in-memory keychain and user defaults, the virtual
// clock, and an https stand-in for the announcement service on a private test address.
#include "tests/support/QtPrinters.h"

#include "announcements/OrvaneAppAnnouncements.h"
#include "platform/Json.h"
#include "platform/MemorySettingsStore.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/FakePushRegistration.h"
#include "tests/support/MemoryKeychain.h"
#include "tests/support/RunCoroutine.h"
#include "tests/support/StubEvents.h"
#include "tests/support/StubHTTPServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <QJsonObject>

#include <memory>

namespace veltrane::testing {

class AnnouncementsFixture : public ::testing::Test {
protected:
    using Keys = OrvaneAppAnnouncements::Keys;
    using Status = OrvaneAppAnnouncements::Status;
    using Answer = StubHTTPServer::Answer;

    static inline const QString applicationID = QStringLiteral("org.norbek.veltrane.tests");
    static inline const QString registrationPath = QStringLiteral("/api/orvane/push/registration/");

    void SetUp() override
    {
        service = std::make_unique<StubHTTPServer>(
            QHostAddress(QStringLiteral("192.168.77.4")), 0, testTLSIdentity().serverConfiguration());
        if (!service->isListening())
            GTEST_SKIP() << "needs the test network namespace (tests/run-in-netns.sh)";
    }

    // The staging host is the stand-in; the production host a closed port, so that a request
    // there fails at once.
    OrvaneAppAnnouncements::Configuration configuration(const QString &pushEnvironment) const
    {
        return {
            .pushEnvironment = pushEnvironment,
            .stagingHost = stubAuthority(service->address(), service->port()),
            .productionHost = QStringLiteral("127.0.0.1:") + QString::number(closedPort()),
            .applicationID = applicationID,
            .trustedAuthorities = {testTLSIdentity().authority},
        };
    }

    OrvaneAppAnnouncements &make(const QString &pushEnvironment = QStringLiteral("development"))
    {
        announcements = std::make_unique<OrvaneAppAnnouncements>(
            OrvaneAppAnnouncements::Environment {defaults, keychain, push, clock, configuration(pushEnvironment)});
        return *announcements;
    }

    // Runs an action to its end, requests and answers included.
    void run(QCoro::Task<void> task) { runCoroutine(std::move(task)); }

    // Enabled with permission granted, the token requested and not yet answered.
    void enableAndAwaitToken()
    {
        run(announcements->enable());
        ASSERT_TRUE(announcements->enabled());
        ASSERT_EQ(announcements->status(), Status::connecting);
        drainEvents();
    }

    // Enabled and registered with `token`, the service answering 204.
    void register_(QByteArray token = QByteArray::fromHex("a0b1c2d3"))
    {
        enableAndAwaitToken();
        service->enqueue(answer(204));
        run(announcements->receiveDeviceToken(token));
        ASSERT_EQ(announcements->status(), Status::registered);
    }

    // An answer of the service with that status and nothing else.
    static Answer answer(int status) { return Answer {status, {}, {}}; }

    QJsonObject body(qsizetype index) const { return json::parse(service->requests().at(index).body).toObject(); }
    qint64 revision(qsizetype index) const { return qint64(body(index).value(u"revision").toDouble()); }
    qint64 nowMilliseconds() const { return qint64(clock.now().timeIntervalSince1970() * 1000); }

    std::optional<QByteArray> installationRecord() const
    {
        return keychain.item(applicationID + QStringLiteral(".orvane-announcements"), QStringLiteral("installation"));
    }

    VirtualClock clock;
    MemorySettingsStore defaults;
    MemoryKeychain keychain;
    FakePushRegistration push;
    std::unique_ptr<StubHTTPServer> service;
    std::unique_ptr<OrvaneAppAnnouncements> announcements;
};

} // namespace veltrane::testing
