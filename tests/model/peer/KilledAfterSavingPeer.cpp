// A program that adds a source through the real settings file and is then killed: run as a
// second process by the library tests, which end it with SIGKILL the moment it reports.
//
//   veltrane_killed_after_saving_peer <settings file>
//
// Adds the ProPresenter source "Hall" at 192.168.77.5, prints "saved" once the save ended,
// then waits on the real clock until it is killed.
#include "model/TimerStore.h"
#include "platform/Clock.h"
#include "platform/FileSettingsStore.h"
#include "tests/support/FakeNetworkPathMonitor.h"
#include "tests/support/FakeTimerSecretStore.h"
#include "tests/support/RunCoroutine.h"
#include "tests/support/SignedOutPlanningCenterAccount.h"

#include <QCoreApplication>

#include <cstdio>

using namespace veltrane;
using namespace veltrane::testing;

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 2)
        return 2;
    Clock &clock = SystemClock::shared();
    FileSettingsStore defaults(QString::fromLocal8Bit(argv[1]), clock);
    FakeTimerSecretStore secrets;
    FakeNetworkPathMonitorFactory monitors;
    SignedOutPlanningCenterAccount account;
    // Never active, so no connection is made.
    TimerStore store(
        defaults, secrets, [](const SharedTimerSource &) { return std::shared_ptr<TimerConnection>(); }, clock,
        monitors.factory(), [] { return QList<DiscoveryIPv4Interface>(); }, account,
        [] { return std::shared_ptr<PlanningCenterServiceTypeSource>(); });

    TimerStore::SourceForm form;
    form.provider = SharedTimerProvider::proPresenter;
    form.endpoint = QStringLiteral("192.168.77.5");
    form.name = QStringLiteral("Hall");
    runCoroutine(store.saveSource(form));
    std::fputs("saved\n", stdout);
    std::fflush(stdout);
    return application.exec();
}
