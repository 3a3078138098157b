/*
 * Assembles a TimerStore over real file settings, with fakes for secrets and network monitoring
 * and an account that is signed out. The caller assigns makeStore()'s result to store, adds
 * sources and then calls activate(), since add() and activate() both use store unchecked.
 */
#pragma once

#include "model/TimerStore.h"
#include "platform/Clock.h"
#include "platform/FileSettingsStore.h"
#include "tests/support/FakeNetworkPathMonitor.h"
#include "tests/support/FakeTimerSecretStore.h"

#include <QTemporaryDir>

#include <memory>

namespace veltrane::bench {

class NoPlanningCenterAccount final : public PlanningCenterAccountState {
public:
    bool signedIn() const override { return false; }
    QUuid revision() const override { return {}; }
    std::optional<QString> credentialOrganizationID() const override { return std::nullopt; }
};

// A store over real settings (in a temporary folder, or the file given), inactive until
// activate().
struct StoreRig {
    explicit StoreRig(const QString &settingsPath = {})
        : settings(settingsPath.isEmpty() ? folder.filePath(QStringLiteral("Veltrane.conf")) : settingsPath,
            SystemClock::shared())
    {
    }

    // Comes before settings, whose default path lies in this folder.
    QTemporaryDir folder;
    FileSettingsStore settings;
    testing::FakeTimerSecretStore secrets;
    testing::FakeNetworkPathMonitorFactory monitors;
    NoPlanningCenterAccount account;
    // Declared last so that it is destroyed first, before the settings, fakes and account it was
    // built with.
    std::unique_ptr<TimerStore> store;

    // Returns the store without keeping it, so further stores can be built over the same settings.
    // Discovery gets no interfaces and the service type source is null.
    std::unique_ptr<TimerStore> makeStore(TimerConnectionFactory factory)
    {
        return std::make_unique<TimerStore>(
            settings, secrets, std::move(factory), SystemClock::shared(), monitors.factory(),
            [] { return QList<DiscoveryIPv4Interface>(); }, account,
            [] { return std::shared_ptr<PlanningCenterServiceTypeSource>(); });
    }

    QUuid add(SharedTimerProvider provider, const QString &endpoint, const QString &name)
    {
        TimerStore::SourceForm form;
        form.provider = provider;
        form.endpoint = endpoint;
        form.name = name;
        return store->saveSourceWithoutKey(form);
    }

    void activate()
    {
        store->setActive(true);
        monitors.last()->push(NetworkPathStatus::satisfied);
    }
};

} // namespace veltrane::bench
