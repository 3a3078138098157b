#pragma once

#include "model/SharedTimerProvider.h"
#include "model/SharedTimerSource.h"
#include "network/TimerSourceMatch.h"
#include "platform/URL.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrane {

class SettingsStore;

// The nearby-source search the source form lists. This build searches nothing yet: a search
// ends at once, completed and without matches. The ProPresenter discovery port is kept in the
// user defaults as the real search will read it. Main thread only.
class TimerSourceDiscovery : public QObject {
    Q_OBJECT

public:
    static inline const QString proPresenterPortKey = QStringLiteral("veltrane.proPresenter.discoveryPort");

    explicit TimerSourceDiscovery(SettingsStore &defaults, QObject *parent = nullptr);

    const QList<TimerSourceMatch> &matches() const { return m_matches; }
    bool searching() const { return m_searching; }
    bool completed() const { return m_completed; }
    std::optional<int> proPresenterPort() const { return m_proPresenterPort; }

    // Stops the previous search and starts a new one.
    virtual void start(const QList<SharedTimerSource> &sources, std::optional<int> stagePort);
    void stop();
    // Searches again unless a search runs or one has run already.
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
    SettingsStore &m_defaults;
    QList<TimerSourceMatch> m_matches;
    bool m_searching = false;
    bool m_completed = false;
    bool m_hasSearched = false;
    std::optional<int> m_proPresenterPort;
};

} // namespace veltrane
