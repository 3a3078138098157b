#pragma once

#include "model/SharedTimerSource.h"
#include "platform/SharedTask.h"
#include "resi/ResiStudioVenue.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

class ResiStudioAccount;
class ResiStudioClient;
class TimerStore;

// The state and steps of the Resi source form (ResiStudioSetupView shows it): the two ways of
// signing in, the sign-out, the venue list and the save. One task at a time runs in `work`: every
// sign-in and venue refresh cancels the one before, and a cancelled task applies nothing and shows
// no error. The form starts no connection; the store connects what it saves. Main thread only;
// the store and the account must outlive the form.
class ResiStudioSetupForm final : public QObject {
    Q_OBJECT

public:
    using ClientMaker = std::function<std::shared_ptr<ResiStudioClient>(ResiStudioAccount &)>;

    struct Environment {
        TimerStore &store;
        ResiStudioAccount &account;
        // A new client on a transport of its own, for one venue listing.
        ClientMaker makeClient;
    };

    // A form for a new source (`editing` none) or for the edited one. Nothing runs before
    // appear().
    ResiStudioSetupForm(Environment environment, std::optional<SharedTimerSource> editing, QObject *parent = nullptr);
    // Cancels as disappear() does when the form is still shown.
    ~ResiStudioSetupForm() override;

    ResiStudioAccount &account() const { return m_environment.account; }
    bool isEditing() const { return m_editing.has_value(); }
    // While the account names a customer.
    bool signedIn() const;

    const QString &username() const { return m_username; }
    const QString &password() const { return m_password; }
    const QString &apiClientID() const { return m_apiClientID; }
    const QString &apiSecret() const { return m_apiSecret; }
    const QString &name() const { return m_name; }
    const QList<ResiStudioVenue> &venues() const { return m_venues; }
    const QString &venueID() const { return m_venueID; }
    const std::optional<QString> &error() const { return m_error; }
    bool loading() const { return m_loading; }
    bool showSignIn() const { return m_showSignIn; }
    // The running sign-in or venue task, if any.
    const SharedTask<void> &work() const { return m_work; }

    // The fields as the user types them; they redraw nothing.
    void setUsername(const QString &text) { m_username = text; }
    void setPassword(const QString &text) { m_password = text; }
    void setAPIClientID(const QString &text) { m_apiClientID = text; }
    void setAPISecret(const QString &text) { m_apiSecret = text; }
    void setName(const QString &text) { m_name = text; }
    void setVenueID(const QString &id);
    // "Sign In Again": the user-name fields next to the signed-in organization.
    void showSignInFields();

    bool canSignIn() const;
    bool canConnectAPIClient() const;
    bool canSave() const;

    // Each empties its secret field at once, then signs in through `work`.
    void signIn();
    void connectAPIClient();
    // "Disconnect Studio": signs out; a refused deletion shows in `error` and keeps everything else.
    void disconnectAccount();
    void refreshVenues();
    // True when the source was saved and the sheet should close; otherwise nothing happened or
    // `error` tells why.
    bool save();

    // The steps when the form comes into view: the stored sign-in restored, the edited source's
    // name and venue filled in, the venues loaded when signed in.
    void appear();
    // When it goes out of view: the secrets emptied, `work` and a sign-in in flight cancelled.
    void disappear();

Q_SIGNALS:
    // After any field above, or the account's published state, changed.
    void changed();

private:
    struct SignInInput {
        bool apiClient = false;
        QString identifier;
        QString secret;
    };

    void startWork(std::function<QCoro::Task<void>(CancellationToken)> body);
    void startSignIn(SignInInput input);
    // The hide steps without telling the view, which may be going away.
    void stop();
    static QCoro::Task<void> runSignIn(QPointer<ResiStudioSetupForm> self, SignInInput input, CancellationToken token);
    static QCoro::Task<void> loadVenues(QPointer<ResiStudioSetupForm> self, CancellationToken token);
    static QCoro::Task<void> restoreAndLoad(QPointer<ResiStudioSetupForm> self, CancellationToken token);
    static QCoro::Task<void> runDisconnect(QPointer<ResiStudioSetupForm> self, CancellationToken token);
    void showError(QString text);
    // Tells the store whether Resi sources may connect.
    void applySignIn();

    Environment m_environment;
    std::optional<SharedTimerSource> m_editing;

    QString m_username;
    QString m_password;
    QString m_apiClientID;
    QString m_apiSecret;
    QString m_name;
    QList<ResiStudioVenue> m_venues;
    QString m_venueID;
    std::optional<QString> m_error;
    bool m_loading = false;
    SharedTask<void> m_work;
    // The restore that `appear` started, and the running sign-out: hiding the form ends both.
    CancellationSource m_appearing;
    CancellationSource m_disconnecting;
    bool m_showSignIn = false;

    bool m_shown = false;
    // The newest venue load: a load that a newer one overtook leaves `loading` to it.
    quint64 m_loadGeneration = 0;
};

} // namespace veltrane
