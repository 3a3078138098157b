#pragma once

// The delegate over the model's fakes, with a log of the steps of launch and quit.
#include "tests/VeltraneMac/ModelFixture.h"

#include "VeltraneMac/VeltraneMacDelegate.h"
#include "announcements/OrvaneAppAnnouncements.h"
#include "network/MacTimerBroadcast.h"
#include "platform/NullUpdater.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/FakePushRegistration.h"

#include <QStringList>

namespace veltrane::testing {

class DelegateFixture : public ModelFixture {
protected:
    // The delegate's user defaults: a sync is a step of the quit, logged with whether the store
    // was still active then.
    class SyncLog final : public SettingsStore {
    public:
        explicit SyncLog(std::function<void()> onSync)
            : m_onSync(std::move(onSync))
        {
        }
        void remove(const QString &) override { }
        void sync() override { m_onSync(); }

    protected:
        std::optional<SettingsValue> value(const QString &) const override { return std::nullopt; }
        void setValue(const QString &, SettingsValue, SettingsSave) override { }

    private:
        std::function<void()> m_onSync;
    };

    // The announcements of a build with a push environment, over their own user defaults and a
    // scripted push layer; their service is a closed port on the loopback address.
    MemorySettingsStore announcementDefaults;
    MemoryKeychain announcementKeychain;
    FakePushRegistration push;
    OrvaneAppAnnouncements announcements {{
        .preferences = announcementDefaults,
        .keychain = announcementKeychain,
        .push = push,
        .clock = clock,
        .configuration = {.pushEnvironment = QStringLiteral("development"),
            .stagingHost = QStringLiteral("127.0.0.1:") + QString::number(closedPort()),
            .productionHost = {},
            .applicationID = QStringLiteral("org.norbek.veltrane.tests")},
    }};
    SyncLog syncLog {
        [this] { steps.append(storeIsActive() ? QStringLiteral("sync, store active") : QStringLiteral("sync")); }};
    // Sharing's own lock, apart from the stage's.
    FakeKeepAwake sharingKeepAwake;
    // The interfaces sharing names in its viewer links: none unless a test gives some.
    QList<DiscoveryIPv4Interface> sharingInterfaces;
    // The updater the delegate made, once it did.
    NullUpdater *updater = nullptr;
    std::unique_ptr<VeltraneMacDelegate> delegate;
    QStringList steps;
    int terminations = 0;

    void TearDown() override
    {
        delegate.reset();
        ModelFixture::TearDown();
    }

    bool storeIsActive() const { return delegate->hasModel() && delegate->getModel().store().isActive(); }

    VeltraneMacDelegate &makeDelegate()
    {
        delegate = std::make_unique<VeltraneMacDelegate>(VeltraneMacDelegate::Environment {
            .defaults = syncLog,
            .announcements = announcements,
            .makeModel = [this] { return std::make_unique<VeltraneMacModel>(environment()); },
            .makeUpdater =
                [this](UpdaterDelegate &) {
                    auto made = std::make_unique<NullUpdater>();
                    updater = made.get();
                    return made;
                },
            .makeBroadcast =
                [this] {
                    return std::make_unique<MacTimerBroadcast>(syncLog,
                        MacTimerBroadcast::Environment {
                            .clock = clock,
                            .keepAwake = sharingKeepAwake,
                            .interfaces = [this] { return sharingInterfaces; },
                            .hostName = QStringLiteral("Booth"),
                            .advertise = {},
                        });
                },
        });
        QObject::connect(delegate.get(), &VeltraneMacDelegate::terminationReady, delegate.get(), [this] {
            ++terminations;
            steps.append(QStringLiteral("end"));
        });
        return *delegate;
    }

    // Made, launched, and the network up for the store.
    VeltraneMacModel &launch()
    {
        makeDelegate().applicationDidFinishLaunching();
        if (const auto monitor = monitors.last())
            monitor->push(NetworkPathStatus::satisfied);
        drainEvents();
        return delegate->getModel();
    }

    bool waitForTermination()
    {
        return processEventsUntil([this] { return terminations > 0; });
    }
};

} // namespace veltrane::testing
