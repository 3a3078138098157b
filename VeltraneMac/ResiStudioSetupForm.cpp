/*
 * Runs the form for a Resi Studio timer source, from sign-in through the venue list to the save.
 * Showing the form fills its fields and restores the stored sign-in, then loads the venues if
 * there is one. Sign-ins and venue loads share one task slot, so starting either cancels the
 * other. The coroutines hold the form by QPointer and check it again after an await or a signal
 * before they go on using it, since either can end with the form gone.
 */
#include "VeltraneMac/ResiStudioSetupForm.h"

#include "BuildSettings.h"
#include "VeltraneMac/FailureText.h"
#include "VeltraneMac/SaveFromSheet.h"
#include "model/SharedTimerError.h"
#include "model/TimerStore.h"
#include "platform/Text.h"
#include "resi/ResiStudioAccount.h"
#include "resi/ResiStudioClient.h"
#include "resi/records/ResiStudioError.h"

#include <algorithm>

namespace veltrane {

namespace {

// The sheet names the service "Resi Studio".
QString resiFailureText(const std::exception &error)
{
    return serviceFailureText<ResiStudioError>(
        error, QStringLiteral("Resi Studio could not be reached. Check the connection and try again."));
}

} // namespace

ResiStudioSetupForm::ResiStudioSetupForm(
    Environment environment, std::optional<SharedTimerSource> editing, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_editing(std::move(editing))
{
    // signedIn and canSignIn read the account directly, so a change there is a change of this
    // form.
    connect(&m_environment.account, &ResiStudioAccount::changed, this, &ResiStudioSetupForm::changed);
}

ResiStudioSetupForm::~ResiStudioSetupForm()
{
    // The cancelled sign-in's change must not reach a view that is going away with the form.
    QObject::disconnect(&m_environment.account, nullptr, this, nullptr);
    stop();
}

bool ResiStudioSetupForm::signedIn() const
{
    return m_environment.account.customerID().has_value();
}

void ResiStudioSetupForm::setVenueID(const QString &id)
{
    if (id == m_venueID)
        return;
    m_venueID = id;
    Q_EMIT changed();
}

void ResiStudioSetupForm::showSignInFields()
{
    m_showSignIn = true;
    Q_EMIT changed();
}

bool ResiStudioSetupForm::canSignIn() const
{
    // The trim serves only this test: signIn passes the user name on as typed. A password of
    // spaces counts as filled in.
    return !m_environment.account.signingIn() && !trimmedWhitespaceAndNewlines(m_username).isEmpty()
        && !m_password.isEmpty();
}

bool ResiStudioSetupForm::canConnectAPIClient() const
{
    // Not trimmed: the account trims the identifier and refuses what is left unusable.
    return !m_environment.account.signingIn() && !m_apiClientID.isEmpty() && !m_apiSecret.isEmpty();
}

bool ResiStudioSetupForm::canSave() const
{
    // A chosen venue need not be listed, for example when an edited source's venue is missing from
    // the answer; save looks it up again.
    return !m_venueID.isEmpty() && !m_loading;
}

void ResiStudioSetupForm::signIn()
{
    // The exchange empties the password field as the sign-in starts, so another try needs it typed
    // again.
    startSignIn({false, m_username, std::exchange(m_password, QString())});
}

void ResiStudioSetupForm::connectAPIClient()
{
    startSignIn({true, m_apiClientID, std::exchange(m_apiSecret, QString())});
}

void ResiStudioSetupForm::startSignIn(SignInInput input)
{
    m_error.reset();
    // runSignIn takes the form pointer and the input by value, so its coroutine keeps its own
    // copies and does not lean on the lambda's captures.
    startWork([self = QPointer(this), input = std::move(input)](
                  CancellationToken token) { return runSignIn(self, input, std::move(token)); });
}

void ResiStudioSetupForm::refreshVenues()
{
    startWork([self = QPointer(this)](CancellationToken token) { return loadVenues(self, std::move(token)); });
}

void ResiStudioSetupForm::startWork(std::function<QCoro::Task<void>(CancellationToken)> body)
{
    m_work.cancel();
    m_work = SharedTask<void>::start(std::move(body));
    Q_EMIT changed();
}

QCoro::Task<void> ResiStudioSetupForm::runSignIn(
    QPointer<ResiStudioSetupForm> self, SignInInput input, CancellationToken token)
{
    if (!self || token.isCancelled())
        co_return;
    ResiStudioAccount &account = self->m_environment.account;
    // Held as text until the form has been checked again, because the await may end after the form
    // is gone.
    std::optional<QString> failure;
    try {
        if (input.apiClient)
            co_await account.signInWithAPIClient(input.identifier, input.secret, token);
        else
            co_await account.signIn(input.identifier, input.secret, token);
    } catch (const Cancelled &) {
        co_return;
    } catch (const std::exception &error) {
        failure = resiFailureText(error);
    }
    if (!self || token.isCancelled())
        co_return;
    if (failure) {
        self->showError(std::move(*failure));
        co_return;
    }
    // Both this store call and the signal below can run code that closes the form, so each is
    // followed by a new check.
    self->applySignIn();
    if (!self || token.isCancelled())
        co_return;
    self->m_showSignIn = false;
    Q_EMIT self->changed();
    if (!self || token.isCancelled())
        co_return;
    // Awaited inside the running task; going through refreshVenues would make startWork cancel
    // this very task.
    co_await loadVenues(self, std::move(token));
}

QCoro::Task<void> ResiStudioSetupForm::loadVenues(QPointer<ResiStudioSetupForm> self, CancellationToken token)
{
    if (!self || token.isCancelled())
        co_return;
    // Only the newest load may end the loading flag. If load 4 is cancelled and load 5 has begun,
    // load 4 finds 5 at its end and leaves the flag on; with no successor it still finds 4 and
    // clears it.
    const quint64 generation = ++self->m_loadGeneration;
    self->m_loading = true;
    self->m_error.reset();
    Q_EMIT self->changed();
    if (!self)
        co_return;
    std::optional<QList<ResiStudioVenue>> venues;
    std::optional<QString> failure;
    try {
        // A slot of that change may have cancelled this load.
        token.throwIfCancelled();
        const std::shared_ptr<ResiStudioClient> client = self->m_environment.makeClient(self->m_environment.account);
        // Cancellation does not return early here, unlike in runSignIn, because the flag must
        // still be settled below.
        venues = co_await client->listVenues(token);
    } catch (const Cancelled &) {
    } catch (const std::exception &error) {
        failure = resiFailureText(error);
    }
    if (!self)
        co_return;
    // A cancelled load keeps the list it would have replaced.
    if (!token.isCancelled()) {
        // A failed load has no venues to give, so the earlier list stays beside the error.
        if (venues)
            self->m_venues = std::move(*venues);
        if (failure)
            self->m_error = std::move(failure);
    }
    if (self->m_loadGeneration == generation)
        self->m_loading = false;
    Q_EMIT self->changed();
}

void ResiStudioSetupForm::showError(QString text)
{
    m_error = std::move(text);
    Q_EMIT changed();
}

void ResiStudioSetupForm::applySignIn()
{
    // Reads the state from the account, so the same call serves after a sign-in and after a
    // sign-out.
    m_environment.store.applyResiSignIn(signedIn());
}

void ResiStudioSetupForm::disconnectAccount()
{
    m_disconnecting.cancel();
    // A cancelled source stays cancelled, so each run needs a new one. Cancelling drops only what
    // an earlier run would show: signOut itself gets no token.
    m_disconnecting = CancellationSource();
    // Runs on by itself; it re-checks the form and its token once the keychain answers.
    runDisconnect(QPointer(this), m_disconnecting.token());
}

QCoro::Task<void> ResiStudioSetupForm::runDisconnect(QPointer<ResiStudioSetupForm> self, CancellationToken token)
{
    std::optional<QString> failure;
    try {
        // The account is the composition root's and outlives the form.
        QCoro::Task<void> signingOut = self->m_environment.account.signOut();
        co_await std::move(signingOut);
    } catch (const std::exception &error) {
        failure = failureText(error, SharedTimerError::description(SharedTimerError::storage));
    }
    if (!self || token.isCancelled())
        co_return;
    if (failure) {
        self->showError(std::move(*failure));
        co_return;
    }
    // The list and the choice belonged to the account that signed out; with the choice empty,
    // canSave is false. A failed sign-out keeps both.
    self->m_venues.clear();
    self->m_venueID.clear();
    self->applySignIn();
    if (!self || token.isCancelled())
        co_return;
    Q_EMIT self->changed();
}

bool ResiStudioSetupForm::save()
{
    const std::optional<QString> customerID = m_environment.account.customerID();
    if (!customerID)
        return false;
    // The source is built from the listed venue, which supplies its id and possibly its name, so
    // an id absent from the list cannot be saved.
    const auto venue = std::find_if(
        m_venues.begin(), m_venues.end(), [this](const ResiStudioVenue &entry) { return entry.id == m_venueID; });
    if (venue == m_venues.end())
        return false;

    TimerStore::SourceForm form;
    form.endpoint = QString::fromUtf8(build::resiCentralAPIBase);
    // With the name left empty, a venue called "Main Hall" gives a source called "Main Hall".
    form.name = m_name.isEmpty() ? venue->name : m_name;
    if (m_editing)
        form.id = m_editing->id;
    form.provider = SharedTimerProvider::resi;
    form.resiStudio = ResiStudioSelection {*customerID, venue->id};
    if (std::optional<QString> failure = saveFromSheet(m_environment.store, form)) {
        m_error = std::move(failure);
        Q_EMIT changed();
        return false;
    }
    return true;
}

void ResiStudioSetupForm::appear()
{
    m_shown = true;
    // Refilled at each showing, so edits left unsaved from an earlier one are dropped.
    m_name = m_editing ? m_editing->name : QString();
    m_venueID = m_editing && m_editing->resiStudio ? m_editing->resiStudio->venueID : QString();
    m_appearing.cancel();
    m_appearing = CancellationSource();
    // A local copy, so the test after the signal works even if a slot hid or destroyed the form;
    // both cancel this token through stop.
    const CancellationToken token = m_appearing.token();
    Q_EMIT changed();
    if (token.isCancelled())
        return;
    // Runs on by itself: the stored sign-in may arrive a turn or more later.
    restoreAndLoad(QPointer(this), token);
}

QCoro::Task<void> ResiStudioSetupForm::restoreAndLoad(QPointer<ResiStudioSetupForm> self, CancellationToken token)
{
    // The account is the composition root's and outlives the form.
    QCoro::Task<void> restoring = self->m_environment.account.restoreSavedCredential();
    co_await std::move(restoring);
    // The form may have been hidden while the credential was being restored, and a hidden form
    // must not start a load.
    if (!self || token.isCancelled() || !self->m_shown)
        co_return;
    if (self->signedIn())
        self->refreshVenues();
}

void ResiStudioSetupForm::disappear()
{
    if (!m_shown)
        return;
    stop();
    Q_EMIT changed();
}

void ResiStudioSetupForm::stop()
{
    // Makes a second call harmless, as when the form is hidden and then destroyed. Without it, the
    // later call would again cancel a sign-in on the account, which outlives this form.
    if (!m_shown)
        return;
    m_shown = false;
    m_password.clear();
    m_apiSecret.clear();
    m_work.cancel();
    m_appearing.cancel();
    m_disconnecting.cancel();
    // So that a sign-in in flight stores and publishes nothing.
    m_environment.account.cancelSignIn();
}

} // namespace veltrane
