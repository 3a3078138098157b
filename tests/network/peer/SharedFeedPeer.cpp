// Another machine that reads this one's shared countdowns: a timer store of its own with one
// source of another machine's feed, read by the real polled connection over HTTP. Run as a
// second process by the sharing tests:
//
//   veltrane_shared_feed_peer <feed address, e.g. 192.168.77.1:48920>
//
// Prints one JSON object per countdown the store shows once the first readings came in
// ({"name", "seconds", "fresh", "status"}), on the real clock; nothing when none came within
// 10 s. Exit status 0 unless the address is refused.
#include "model/SharedTimerError.h"
#include "model/TimerReadHTTP.h"
#include "model/TimerSession.h"
#include "model/TimerStore.h"
#include "platform/Clock.h"
#include "platform/MemorySettingsStore.h"
#include "platform/QueuedWorkAtExit.h"
#include "readers/ProviderConnection.h"
#include "tests/support/FakeNetworkPathMonitor.h"
#include "tests/support/FakeTimerSecretStore.h"
#include "tests/support/RunCoroutine.h"
#include "tests/support/SignedOutPlanningCenterAccount.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>

using namespace veltrane;
using namespace veltrane::testing;

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // The store and its connections cancel their work as they go; this delivers those
    // cancellations after the event loop stopped, so no coroutine frame is left at exit.
    const QueuedWorkAtExit queuedWorkAtExit;
    if (argc != 2)
        return 2;
    Clock &clock = SystemClock::shared();
    MemorySettingsStore defaults;
    FakeTimerSecretStore secrets;
    FakeNetworkPathMonitorFactory monitors;
    SignedOutPlanningCenterAccount account;
    TimerStore store(
        defaults, secrets,
        [&clock, &secrets](const SharedTimerSource &source) -> std::shared_ptr<TimerConnection> {
            return std::make_shared<ProviderConnection>(source, &secrets,
                std::make_shared<TimerReadHTTP>(makeTimerSession(clock)), nullptr, nullptr, CompanionReaderFactory(),
                clock);
        },
        clock, monitors.factory(), [] { return QList<DiscoveryIPv4Interface>(); }, account,
        [] { return std::shared_ptr<PlanningCenterServiceTypeSource>(); });

    TimerStore::SourceForm form;
    form.provider = SharedTimerProvider::sharedTimers;
    form.endpoint = QString::fromLocal8Bit(argv[1]);
    try {
        runCoroutine(store.saveSource(form));
    } catch (const SharedTimerError &) {
        return 3;
    }
    store.setActive(true);
    if (FakeNetworkPathMonitor *monitor = monitors.last())
        monitor->push(NetworkPathStatus::satisfied);

    const QDeadlineTimer deadline(std::chrono::seconds(10));
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &application, [&] {
        const QList<WatchTimerSnapshot> snapshots = store.snapshots();
        if (snapshots.isEmpty() && !deadline.hasExpired())
            return;
        const Date now = clock.now();
        for (const WatchTimerSnapshot &snapshot : snapshots) {
            QJsonObject line {{QStringLiteral("name"), snapshot.name}, {QStringLiteral("fresh"), snapshot.isFresh(now)},
                {QStringLiteral("status"), snapshot.statusText(now).value_or(QString())}};
            if (const std::optional<double> seconds = snapshot.estimatedSeconds(now))
                line.insert(QStringLiteral("seconds"), *seconds);
            std::fputs(QJsonDocument(line).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
        }
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    check.start(std::chrono::milliseconds(50));
    return QCoreApplication::exec();
}
