#pragma once

#include "model/SharedTimerProvider.h"
#include "model/SharedTimerSource.h"
#include "readers/ProPresenterSetupCheck.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace veltrane {

class Clock;
class TimerSourceDiscovery;
class TimerStore;
struct TimerSourceMatch;

// The state and steps of the network source form (MacLocalSourceSetup shows it): a provider
// and address typed or picked from nearby matches, the ProPresenter check, and the save through
// the store, which enforces every rule on the texts. The typed API key goes only to the store
// and is cleared after a save that closes the form and when the form goes away. Main thread only.
class MacLocalSourceForm final : public QObject {
    Q_OBJECT

public:
    static inline const QString alreadyAddedText = QStringLiteral("This source is already added.");

    struct Environment {
        TimerStore &store;
        TimerSourceDiscovery &discovery;
        // The ProPresenter check's time-outs.
        Clock &clock;
        // The application's ProPresenter stage port, passed on to discovery.
        std::optional<int> stagePort = std::nullopt;
    };

    // A new source of `provider`, or the edited source (whose provider is kept). A new form
    // refreshes discovery.
    MacLocalSourceForm(Environment environment, std::optional<SharedTimerSource> editing,
        SharedTimerProvider provider = SharedTimerProvider::proPresenter, QObject *parent = nullptr);
    ~MacLocalSourceForm() override;

    // The providers the "System" picker offers, in order.
    static QList<SharedTimerProvider> offeredProviders();
    static QString label(SharedTimerProvider provider);
    static QString hint(SharedTimerProvider provider);

    bool isEditing() const { return m_editing.has_value(); }
    TimerSourceDiscovery &discovery() const { return m_environment.discovery; }
    QList<SharedTimerSource> savedSources() const;
    ProPresenterSetupCheck &check() { return m_check; }

    SharedTimerProvider provider() const { return m_provider; }
    const QString &address() const { return m_address; }
    const QString &name() const { return m_name; }
    const QString &room() const { return m_room; }
    const QString &key() const { return m_key; }
    const QString &proPort() const { return m_proPort; }
    const QString &proDiscoveryPort() const { return m_proDiscoveryPort; }
    const std::optional<QString> &error() const { return m_error; }

    // Provider, address and API port cancel a running check: its result is for other texts.
    void setProvider(SharedTimerProvider provider);
    void setAddress(const QString &address);
    void setProPort(const QString &port);
    void setName(const QString &name);
    void setRoom(const QString &room);
    void setKey(const QString &key);
    void setProDiscoveryPort(const QString &port);

    void searchAgain();
    void searchWithProDiscoveryPort();
    // Fills the form from a nearby source; nothing is saved yet.
    void pick(const TimerSourceMatch &match);
    // Runs the ProPresenter check on the typed texts.
    void checkConnection();
    // Not while checking, and not with a blank address; the store decides the rest.
    bool canSave() const;
    // Saves, or for a ProPresenter address with several candidates checks them first and saves
    // the one that answers. dismissRequested tells when the form is done.
    void save();

Q_SIGNALS:
    void changed();
    // The source was saved: close the form.
    void dismissRequested();

private:
    // Waits on the keychain for a Stagetimer key; the form may be closed meanwhile.
    static QCoro::Task<void> saveEndpoint(QPointer<MacLocalSourceForm> self, QString endpoint);
    void textsChanged();

    Environment m_environment;
    std::optional<SharedTimerSource> m_editing;
    SharedTimerProvider m_provider;
    QString m_address;
    QString m_name;
    QString m_room;
    QString m_key;
    std::optional<QString> m_error;
    QString m_proPort;
    QString m_proDiscoveryPort;
    ProPresenterSetupCheck m_check;
};

} // namespace veltrane
