#pragma once

#include "model/IPv4Interfaces.h"
#include "model/SharedTimerProvider.h"
#include "model/SharedTimerSource.h"
#include "network/TimerDiscoveryTarget.h"
#include "network/TimerSourceMatch.h"
#include "platform/BonjourBrowser.h"
#include "platform/NetworkPathMonitor.h"
#include "platform/SharedTask.h"
#include "platform/URL.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

class Clock;
struct ClockAndBudgets;
class SettingsStore;
class TimerDiscoveryBonjour;

// The nearby-source search the source form lists: saved sources, this machine, every host of its
// IPv4 subnets with the usual ports of each provider (TimerDiscoveryCandidates), and what Bonjour
// turns up, each verified once; the matches are published while it runs. One search at a time; a
// new start replaces the running one, and the network path monitor starts a new one when the
// interfaces change, until stop(). Main thread only.
class TimerSourceDiscovery : public QObject {
    Q_OBJECT

public:
    static inline const QString proPresenterPortKey = QStringLiteral("veltrane.proPresenter.discoveryPort");

    struct Environment {
        SettingsStore &defaults;
        Clock &clock;
        // This machine's interfaces (listIPv4Interfaces).
        std::function<QList<DiscoveryIPv4Interface>()> interfaces;
        NetworkPathMonitorFactory pathMonitors;
        BonjourBrowserFactory bonjour;
        // One verifier per search, shared by its verifications.
        std::function<VerifyTarget()> makeVerifier;
    };

    // The application's: the system's interfaces and Bonjour, a TimerSourceVerifier per search.
    // `budgets` must outlive every search.
    static Environment systemEnvironment(
        SettingsStore &defaults, ClockAndBudgets &budgets, NetworkPathMonitorFactory pathMonitors);

    explicit TimerSourceDiscovery(Environment environment, QObject *parent = nullptr);
    ~TimerSourceDiscovery() override;

    const QList<TimerSourceMatch> &matches() const { return m_matches; }
    bool searching() const { return m_searching; }
    bool completed() const { return m_completed; }
    std::optional<int> proPresenterPort() const { return m_proPresenterPort; }

    // Stops the previous search and starts a new one.
    virtual void start(const QList<SharedTimerSource> &sources, std::optional<int> stagePort);
    // Ends the search and the path monitor; the matches and `completed` stay.
    void stop();
    // Searches again unless a search runs, or the last one finished at most 60 s ago on the
    // interfaces there are now.
    void refreshIfNeeded(const QList<SharedTimerSource> &sources, std::optional<int> stagePort);
    // Ignored unless isValidPortText accepts `text`; keeps the port (none for an empty text) and
    // searches again.
    void setProPresenterPort(
        const QString &text, const QList<SharedTimerSource> &sources, std::optional<int> stagePort);

    // The matches whose provider and endpoint no saved source has, in order.
    QList<TimerSourceMatch> listNewMatches(const QList<SharedTimerSource> &sources) const;
    // The ProPresenter matches whose endpoint a saved ProPresenter source has.
    QList<TimerSourceMatch> listAddedProPresenterMatches(const QList<SharedTimerSource> &sources) const;

Q_SIGNALS:
    // After matches, searching, completed or proPresenterPort changed.
    void changed();

protected:
    // Publishes the state of a search.
    void publish(QList<TimerSourceMatch> matches, bool searching, bool completed);

private:
    struct Search;

    // stop() without publishing.
    void halt();

    static QCoro::Task<void> search(
        QPointer<TimerSourceDiscovery> self, std::shared_ptr<Search> run, CancellationToken token);
    // Gives the matches the ".local" names Bonjour found for their hosts, when its map changed
    // since `applied`; true when the matches changed (the caller publishes them).
    bool applyHostNames(const QHash<QString, QString> &hostnames, QHash<QString, QString> &applied);
    // The state of a search that ran to its end; the caller publishes it.
    void finishSearch(const Search &run, const QHash<QString, QString> &hostnames, QHash<QString, QString> &applied);

    Environment m_environment;
    QList<TimerSourceMatch> m_matches;
    bool m_searching = false;
    bool m_completed = false;
    std::optional<int> m_proPresenterPort;
    SharedTask<void> m_task;
    std::unique_ptr<NetworkPathMonitor> m_monitor;
    QUuid m_generation = QUuid::createUuid();
    std::optional<QList<DiscoveryIPv4Interface>> m_lastNetwork;
    std::optional<Duration> m_lastSearchTime;
};

// The match with `hostnames`' entry for its endpoint's host as its computer name, when it has
// none yet.
TimerSourceMatch applyingHostName(TimerSourceMatch match, const QHash<QString, QString> &hostnames);

} // namespace veltrane
