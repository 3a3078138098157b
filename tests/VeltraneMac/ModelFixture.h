/*
 * Builds a complete model for a test and gives the test a hold on everything the model talks to. A
 * test first seeds settings and keychain, then calls makeModel(), or startModel() to start the
 * model and report a working network as well. Both take their parts from environment(), which a
 * test can also call itself to change a part before building a model. After that the test moves
 * the clock, delivers readings or looks at what the fakes recorded.
 */
#pragma once

// The application model over fakes: settings and keychain in memory, the virtual clock, fake
// platform pieces, fake connections and a fake overlay server; the watchdog is a shell script
// that records what it reads.
#include "tests/support/QtPrinters.h"

#include "BuildSettings.h"
#include "VeltraneMac/MacLocalTimers.h"
#include "VeltraneMac/VeltraneMacModel.h"
#include "model/ClockAndBudgets.h"
#include "model/CredentialServiceBase.h"
#include "model/TimerStore.h"
#include "planningcenter/PlanningCenterAccount.h"
#include "planningcenter/PlanningCenterClient.h"
#include "planningcenter/PlanningCenterCredential.h"
#include "planningcenter/PlanningCenterOAuthConfiguration.h"
#include "platform/ApplicationActivity.h"
#include "platform/Json.h"
#include "platform/MemorySettingsStore.h"
#include "platform/UUIDText.h"
#include "platform/WakeMonitor.h"
#include "resi/ResiStudioAccount.h"
#include "stage/StageMessageGuardian.h"
#include "tests/support/FakeKeepAwake.h"
#include "tests/support/FakeMacStageOverlay.h"
#include "tests/support/FakeNetworkPathMonitor.h"
#include "tests/support/FakePlanningCenterTransport.h"
#include "tests/support/FakeTimerConnection.h"
#include "tests/support/MakeReading.h"
#include "tests/support/MakeSource.h"
#include "tests/support/MemoryKeychain.h"
#include "tests/support/RunCoroutine.h"
#include "tests/support/StubEvents.h"
#include "tests/support/VirtualClock.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace veltrane::testing {

// Settings, keychain and the other fakes stay when makeModel() is called again, so a test can
// launch a second model on the data the first one left.
class ModelFixture : public ::testing::Test {
protected:
    // Only the end of the keychain service name; the base from credentialServiceBase() goes in
    // front of it.
    static inline const QString planningCenterService = QStringLiteral(".mac.planningcenter");
    // Builds without a client identifier cannot sign in: the tests bring their own.
    static inline const QString planningCenterClientID = QStringLiteral("test-client");

    // Must stay above the members built from it, clockAndBudgets and planningCenter, because
    // members are initialized in the order of their declaration.
    VirtualClock clock;
    ClockAndBudgets clockAndBudgets {clock};
    MemorySettingsStore defaults;
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    FakeKeepAwake keepAwake;
    WakeMonitor wakeMonitor;
    ApplicationActivity applicationActivity;
    FakeNetworkPathMonitorFactory monitors;
    FakeTimerConnectionFactory connections;
    std::shared_ptr<FakePlanningCenterTransport> planningCenter = std::make_shared<FakePlanningCenterTransport>(clock);
    QTemporaryDir watchdogFolder;
    // The overlay server of the newest model.
    FakeMacStageOverlay *overlay = nullptr;
    // The full-screen display the model makes; empty: the model's stand-in that shows nothing.
    VeltraneMacModel::TimerDisplayFactory makeTimerDisplay;
    std::unique_ptr<VeltraneMacModel> model;

    void TearDown() override
    {
        // The model goes first, while the fakes it uses still exist; then the events still queued
        // get to run before the fixture itself is destroyed.
        model.reset();
        drainEvents();
    }

    // A watchdog that copies its standard input to a file of the test's folder.
    QString recordingWatchdog()
    {
        const QString path = watchdogFolder.filePath(QStringLiteral("watchdog.sh"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // $0 is the script's own path, so the copy lands beside it as watchdog.sh.input. exec lets
        // cat take over the shell's process, and >> keeps earlier lines if the watchdog is started
        // again.
        file.write("#!/bin/sh\nexec cat >> \"$0.input\"\n");
        file.close();
        // A newly written file is not executable, and the script could not be started without
        // this.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // The pulse lines the recording watchdog has read so far.
    QList<QJsonObject> watchdogPulses() const
    {
        QFile file(watchdogFolder.filePath(QStringLiteral("watchdog.sh.input")));
        QList<QJsonObject> pulses;
        // Before the watchdog has first run there is no file, which gives an empty list. Text that
        // ends in a line break leaves an empty last piece when split, and that piece is skipped.
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n'))
                if (!line.isEmpty())
                    pulses.append(json::parse(line).toObject());
        return pulses;
    }

    // Writes the watchdog script anew at each call but leaves its recorded input alone. The
    // callbacks point back to the fixture, so the result must not be used after it.
    // makeTimerDisplay is copied here and has to be set before.
    VeltraneMacModel::Environment environment()
    {
        // C++ requires these initializers to stand in the order in which the structure declares
        // its fields.
        return VeltraneMacModel::Environment {
            .clockAndBudgets = clockAndBudgets,
            .defaults = defaults,
            .keychain = keychain,
            .keepAwake = keepAwake,
            .wakeMonitor = wakeMonitor,
            .applicationActivity = applicationActivity,
            .networkMonitors = monitors.factory(),
            .interfaces = [] { return QList<DiscoveryIPv4Interface>(); },
            .watchdogPath = recordingWatchdog(),
            .planningCenterClientID = planningCenterClientID,
            .planningCenterTransport = planningCenter,
            .makeOverlay =
                [this](const QString &key) {
                    auto made = std::make_unique<FakeMacStageOverlay>(key);
                    // The caller receives the ownership; this plain pointer is good only as long
                    // as that owner keeps the overlay, and the next overlay made replaces it.
                    overlay = made.get();
                    return made;
                },
            .makeTimerDisplay = makeTimerDisplay,
            .connectionFactory = connections.factory(),
            .makePlanningCenterClient = planningCenterClientMaker(),
        };
    }

    // Clients that talk to the fake Planning Center.
    VeltraneMacModel::PlanningCenterClientMaker planningCenterClientMaker()
    {
        // Every client made here shares one transport and one budget, so routes and request counts
        // cover them all.
        return [this](PlanningCenterAccount &account) {
            return std::make_shared<PlanningCenterClient>(
                account, clockAndBudgets.planningCenter, clock, planningCenter);
        };
    }

    VeltraneMacModel &makeModel()
    {
        // Without this the assignment below would build the new model while the old one was still
        // alive, and two models would share the same settings for a moment.
        model.reset();
        model = std::make_unique<VeltraneMacModel>(environment());
        return *model;
    }

    // Starts a newly made model, not one that a test made earlier.
    VeltraneMacModel &startModel()
    {
        makeModel().start();
        // The status can be pushed only after the start, through the newest monitor handed out;
        // without a monitor this step is skipped.
        if (const auto monitor = monitors.last())
            monitor->push(NetworkPathStatus::satisfied);
        drainEvents();
        return *model;
    }

    // Replaces the whole stored library, so a second call drops the sources of the first.
    void seedSources(const QList<SharedTimerSource> &sources)
    {
        SavedTimers library;
        library.sources = sources;
        defaults.setData(TimerStore::libraryKey, json::write(library.toJSON()));
    }

    static SharedTimerSource proPresenter(const QString &address = QStringLiteral("192.168.77.5"))
    {
        return makeSource(SharedTimerProvider::proPresenter, address);
    }

    static SharedTimerSource planningCenterSource()
    {
        // The address comes from the build settings rather than from a literal, so the source
        // follows the address this build uses.
        SharedTimerSource source
            = makeSource(SharedTimerProvider::planningCenter, QString::fromUtf8(build::planningCenterAPIBase));
        source.planningCenter = makePlanningCenterSelection();
        return source;
    }

    static QString countdownID(const SharedTimerSource &source, const QString &timerID)
    {
        return uuidText(source.id) + u':' + timerID;
    }

    // The source's current fake connection reports one countdown read now.
    void deliver(const SharedTimerSource &source, const QString &timerID, double seconds = 300)
    {
        // A failed ASSERT leaves only this helper, not the test that called it.
        const auto connection = connections.latest(source.id);
        ASSERT_TRUE(connection) << "no connection for the source";
        connection->deliver({makeReading(source.id, timerID, seconds, clock.now())});
    }

    // A stored Planning Center credential for the build's client, as a sign-in leaves it.
    void storePlanningCenterCredential(std::optional<QString> organizationID = std::nullopt)
    {
        PlanningCenterCredential credential;
        credential.clientID = planningCenterClientID;
        credential.accessToken = QStringLiteral("access");
        credential.refreshToken = QStringLiteral("refresh");
        // One hour on the virtual clock, so a test that moves the clock further than that has an
        // expired credential.
        credential.expiresAt = clock.now() + Duration(3600);
        credential.organizationID = organizationID;
        keychain->setItem(credentialServiceBase() + planningCenterService, QStringLiteral("current"),
            json::write(credential.toJSON()));
    }

    // Needs a model that has already made its overlay; the pointer is null until then.
    FakeMacStageOverlay &stageOverlay() const { return *overlay; }
};

} // namespace veltrane::testing
