#pragma once

#include "tests/support/QtPrinters.h"
#include "tests/support/RunCoroutine.h"

#include "BuildSettings.h"
#include "model/SavedTimers.h"
#include "model/SharedTimerSource.h"
#include "model/SourceAddressRules.h"
#include "model/TimerStore.h"
#include "platform/Json.h"
#include "platform/MemorySettingsStore.h"
#include "platform/UUIDText.h"
#include "tests/support/FailTest.h"
#include "tests/support/FakeNetworkPathMonitor.h"
#include "tests/support/FakeTimerConnection.h"
#include "tests/support/FakeTimerSecretStore.h"
#include "tests/support/MakeReading.h"
#include "tests/support/MakeSource.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <source_location>

namespace veltrane::testing {

inline void PrintTo(SourceConnection state, std::ostream *os)
{
    *os << rawValue(state).toStdString();
}

// The Planning Center account as the store reads it; the test sets every field.
class FakePlanningCenterAccount final : public PlanningCenterAccountState {
public:
    bool isSignedIn = true;
    QUuid currentRevision = QUuid::createUuid();
    std::optional<QString> organization;

    bool signedIn() const override { return isSignedIn; }
    QUuid revision() const override { return currentRevision; }
    std::optional<QString> credentialOrganizationID() const override { return organization; }
};

// One store over fakes: a virtual clock, settings in memory, fake connections, a fake path
// monitor and an interface list the test edits.
class TimerStoreFixture : public ::testing::Test {
protected:
    VirtualClock clock;
    MemorySettingsStore defaults;
    FakeTimerSecretStore secrets;
    FakeTimerConnectionFactory connections;
    FakeNetworkPathMonitorFactory monitors;
    QList<DiscoveryIPv4Interface> interfaces;
    FakePlanningCenterAccount planningCenterAccount;
    // What the store gets when it asks for a new Planning Center client.
    std::function<std::shared_ptr<PlanningCenterServiceTypeSource>()> makePlanningCenterClient
        = [] { return std::shared_ptr<PlanningCenterServiceTypeSource>(); };
    std::unique_ptr<TimerStore> store;

    void TearDown() override
    {
        store.reset();
        drainEvents();
    }

    // A store over the fixture's fakes; `makeConnection` stands in for the fake connections.
    std::unique_ptr<TimerStore> newStore(SettingsStore &settings, TimerConnectionFactory makeConnection = {})
    {
        if (!makeConnection)
            makeConnection = connections.factory();
        return std::make_unique<TimerStore>(
            settings, secrets, std::move(makeConnection), clock, monitors.factory(), [this] { return interfaces; },
            planningCenterAccount, [this] { return makePlanningCenterClient(); });
    }

    TimerStore &makeStore()
    {
        store.reset();
        store = newStore(defaults);
        return *store;
    }

    // The plain source, with the room or selection the provider needs to be valid.
    static SharedTimerSource makeSource(SharedTimerProvider provider, const QString &address, const QString &name = {})
    {
        SharedTimerSource source = veltrane::testing::makeSource(provider, address, name);
        if (provider == SharedTimerProvider::stagetimer)
            source.roomID = QStringLiteral("ROOM1");
        if (provider == SharedTimerProvider::planningCenter)
            source.planningCenter = planningCenterSelection();
        return source;
    }

    static SharedTimerSource proPresenter(const QString &address = QStringLiteral("192.168.77.5"))
    {
        return makeSource(SharedTimerProvider::proPresenter, address);
    }

    static TimerStore::SourceForm sourceForm(
        SharedTimerProvider provider, const QString &endpoint, const QString &name = {})
    {
        TimerStore::SourceForm form;
        form.provider = provider;
        form.endpoint = endpoint;
        form.name = name;
        return form;
    }

    static PlanningCenterSelection planningCenterSelection(
        PlanningCenterPlanMode planMode = PlanningCenterPlanMode::automatic)
    {
        return makePlanningCenterSelection(planMode);
    }

    SharedTimerReading reading(const SharedTimerSource &source, const QString &timerID, double seconds = 60) const
    {
        return makeReading(source.id, timerID, seconds, clock.now());
    }

    // Stores a library as a previous run would have left it.
    void seedLibrary(const SavedTimers &library)
    {
        defaults.setData(TimerStore::libraryKey, json::write(library.toJSON()));
    }

    void seedSources(const QList<SharedTimerSource> &sources)
    {
        SavedTimers library;
        library.sources = sources;
        seedLibrary(library);
    }

    // The library as it was last written to the settings.
    SavedTimers storedLibrary() const
    {
        return SavedTimers::fromJSON(json::parse(defaults.data(TimerStore::libraryKey).value_or(QByteArray())));
    }

    // Forgets the stored library, so a test can tell whether the next operation saved.
    void forgetStoredLibrary() { defaults.remove(TimerStore::libraryKey); }
    bool librarySaved() const { return defaults.data(TimerStore::libraryKey).has_value(); }

    // The store's saved source with this id.
    const SharedTimerSource &saved(const QUuid &id, std::source_location where = std::source_location::current()) const
    {
        for (const SharedTimerSource &source : store->saved().sources) {
            if (source.id == id)
                return source;
        }
        failTest("no saved source " + uuidText(id).toStdString(), where);
    }

    // The source's current connection, never null: with none, the test fails at the caller's
    // line. Tests that expect no connection ask `connections.latest` instead.
    std::shared_ptr<FakeTimerConnection> current(
        const QUuid &sourceID, std::source_location where = std::source_location::current()) const
    {
        std::shared_ptr<FakeTimerConnection> connection = connections.latest(sourceID);
        if (!connection)
            failTest("no current connection for source " + uuidText(sourceID).toStdString(), where);
        return connection;
    }

    std::shared_ptr<FakeTimerConnection> current(
        const SharedTimerSource &source, std::source_location where = std::source_location::current()) const
    {
        return current(source.id, where);
    }

    SourceConnection stateOf(const SharedTimerSource &source) const
    {
        return store->connections().value(source.id, SourceConnection::stale);
    }

    QString errorOf(const SharedTimerSource &source) const { return store->errors().value(source.id); }

    // The ids of the library's readings of one source, in library order.
    QStringList readingIDs(const SharedTimerSource &source) const
    {
        QStringList ids;
        for (const SharedTimerReading &r : store->saved().readings) {
            if (r.sourceID == source.id)
                ids.append(r.timerID);
        }
        return ids;
    }

    // Seeds the sources, makes the store and activates it with a first network identity.
    void startWith(const QList<SharedTimerSource> &sources)
    {
        seedSources(sources);
        makeStore();
        store->setActive(true);
        monitors.last()->push(NetworkPathStatus::satisfied);
        drainEvents();
    }
};

// The store made and inactive, with helpers to fill in and edit sources.
class TimerStoreEditing : public TimerStoreFixture {
protected:
    void SetUp() override { makeStore(); }

    QUuid add(SharedTimerProvider provider, const QString &endpoint, const QString &name = {})
    {
        return runCoroutine(store->saveSource(sourceForm(provider, endpoint, name)));
    }

    TimerStore::SourceForm editForm(const QUuid &id) const
    {
        const SharedTimerSource &source = saved(id);
        TimerStore::SourceForm form = sourceForm(source.provider, source.endpoint.absoluteString(), source.name);
        form.id = id;
        form.roomID = source.roomID;
        form.includeVideo = source.includeVideo;
        form.webSocketPort = source.webSocketPort;
        form.planningCenter = source.planningCenter;
        form.resiStudio = source.resiStudio;
        return form;
    }

    static TimerStore::SourceForm stagetimerForm(const QString &room, const QString &key)
    {
        TimerStore::SourceForm form = sourceForm(SharedTimerProvider::stagetimer, QStringLiteral("192.168.77.5"));
        form.roomID = room;
        form.apiKey = key;
        return form;
    }

    static ResiStudioSelection resiSelection()
    {
        return {QStringLiteral("6F1C2B3A-1111-4222-8333-944455556666"),
            QStringLiteral("6f1c2b3a-1111-4222-8333-944455556667")};
    }

    // Readings arrive only through a running connection: activate, deliver, and keep it active.
    void deliver(const QUuid &id, const QStringList &timerIDs)
    {
        store->setActive(true);
        QList<SharedTimerReading> readings;
        for (const QString &timerID : timerIDs)
            readings.append(reading(saved(id), timerID));
        current(id)->deliver(readings);
    }

    QString idOf(const QUuid &sourceID, const QString &timerID) const { return uuidText(sourceID) + u':' + timerID; }
};

} // namespace veltrane::testing
