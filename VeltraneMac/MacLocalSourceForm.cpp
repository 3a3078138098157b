/*
 * Backs a form that adds or edits one network timer source. Changes to the provider, address or
 * API port go through textsChanged, which cancels a running ProPresenter check and emits changed.
 * save either writes at once or starts a check whose callback writes later; both paths end in
 * saveEndpoint, a coroutine that hands the fields to the store and then asks for the form to close
 * or sets the error. The form can be destroyed during either wait, so its QPointer must be tested
 * afterwards.
 */
#include "VeltraneMac/MacLocalSourceForm.h"

#include "BuildSettings.h"
#include "VeltraneMac/FailureText.h"
#include "model/SharedTimerError.h"
#include "model/TimerStore.h"
#include "network/TimerSourceDiscovery.h"
#include "platform/DescribedError.h"
#include "platform/Text.h"
#include "readers/ProPresenterEndpointCandidates.h"

namespace veltrane {

// m_provider reads m_editing after the move into it, which works because members are initialised
// in declaration order; declaring m_provider before m_editing would break it.
MacLocalSourceForm::MacLocalSourceForm(
    Environment environment, std::optional<SharedTimerSource> editing, SharedTimerProvider provider, QObject *parent)
    : QObject(parent)
    , m_environment(environment)
    , m_editing(std::move(editing))
    , m_provider(m_editing ? m_editing->provider : provider)
    , m_check(environment.clock)
{
    if (m_editing) {
        m_address = m_editing->endpoint.absoluteString();
        m_name = m_editing->name;
        m_room = m_editing->roomID;
    }
    // The port field stays empty when discovery has no port to give.
    if (const std::optional<int> port = m_environment.discovery.proPresenterPort())
        m_proDiscoveryPort = QString::number(*port);
    connect(&m_check, &ProPresenterSetupCheck::checkingChanged, this, &MacLocalSourceForm::changed);
    connect(&m_check, &ProPresenterSetupCheck::messageChanged, this, &MacLocalSourceForm::changed);
    connect(&m_environment.discovery, &TimerSourceDiscovery::changed, this, &MacLocalSourceForm::changed);
    if (!m_editing)
        m_environment.discovery.refreshIfNeeded(savedSources(), m_environment.stagePort);
}

MacLocalSourceForm::~MacLocalSourceForm()
{
    m_key.clear();
    m_check.cancel();
}

QList<SharedTimerProvider> MacLocalSourceForm::offeredProviders()
{
    using enum SharedTimerProvider;
    // planningCenter and resi are not offered here, though label and hint have texts for them.
    return {proPresenter, ontime, stagetimer, cueTimer, capacitimer, companion, sharedTimers};
}

QString MacLocalSourceForm::label(SharedTimerProvider provider)
{
    switch (provider) {
    case SharedTimerProvider::proPresenter:
        return QStringLiteral("ProPresenter");
    case SharedTimerProvider::ontime:
        return QStringLiteral("Ontime");
    case SharedTimerProvider::stagetimer:
        return QString::fromUtf8(build::stagetimerDisplayName);
    case SharedTimerProvider::cueTimer:
        return QStringLiteral("CueTimer");
    case SharedTimerProvider::capacitimer:
        return QStringLiteral("Capacitimer");
    case SharedTimerProvider::companion:
        return QStringLiteral("Bitfocus Companion");
    case SharedTimerProvider::resi:
        return QStringLiteral("Resi Studio Preview");
    case SharedTimerProvider::sharedTimers:
        return QStringLiteral("Veltrane Broadcast");
    case SharedTimerProvider::planningCenter:
        return QStringLiteral("Planning Center");
    }
    // Reached only when the value matches none of the cases, and gives a null string.
    return {};
}

QString MacLocalSourceForm::hint(SharedTimerProvider provider)
{
    switch (provider) {
    case SharedTimerProvider::planningCenter:
        return QStringLiteral("Sign in with your own Planning Center account, then choose a Services plan.");
    case SharedTimerProvider::proPresenter:
        return QStringLiteral("Use the IP and port shown in ProPresenter Settings → Network. With just an IP, "
                              "Veltrane checks ports 1025 and 50001.");
    case SharedTimerProvider::ontime:
        return QStringLiteral("Use your Ontime computer's private IP or .local hostname. The default port is 4001.");
    case SharedTimerProvider::stagetimer:
        // The cloud address comes from the build settings, so the hint follows the build's
        // configuration.
        return QStringLiteral("Use ") + QString::fromUtf8(build::stagetimerCloudAPIBase)
            + QStringLiteral(" or your desktop server's private address and /v1 path. Room ID, API key and API "
                             "access are required.");
    case SharedTimerProvider::cueTimer:
        return QStringLiteral(
            "Enable CueTimer's Companion connection and use its private address and TCP port, usually 31601.");
    case SharedTimerProvider::capacitimer:
        return QStringLiteral("Use your Capacitimer server's private address. Confirm that your license permits this "
                              "use; organizational/commercial deployment remains subject to vendor licensing.");
    case SharedTimerProvider::companion:
        return QStringLiteral("Use Companion’s web address and port, usually 8000. Clocks show the values exposed by "
                              "compatible connections or a custom variable named veltrane_countdown.");
    case SharedTimerProvider::resi:
        return QStringLiteral("Experimental Studio next-cue countdown. Separate sign-in required; vendor/public API "
                              "support remains unresolved.");
    case SharedTimerProvider::sharedTimers:
        return QStringLiteral("Choose a nearby computer sharing timers, or enter the private address shown in Share "
                              "Timers on that computer.");
    }
    return {};
}

QList<SharedTimerSource> MacLocalSourceForm::savedSources() const
{
    return m_environment.store.saved().sources;
}

// Shared last step of pick and of the setters a check depends on. Cancelling comes first, so
// listeners of changed run after it.
void MacLocalSourceForm::textsChanged()
{
    m_check.cancel();
    Q_EMIT changed();
}

void MacLocalSourceForm::setProvider(SharedTimerProvider provider)
{
    // A saved source keeps its provider, so a call while editing is ignored without a signal.
    if (m_editing || provider == m_provider)
        return;
    m_provider = provider;
    textsChanged();
}

void MacLocalSourceForm::setAddress(const QString &address)
{
    // An equal text must return here: a view writing back the value it just read would otherwise
    // cancel the running check and emit changed again.
    if (address == m_address)
        return;
    m_address = address;
    textsChanged();
}

void MacLocalSourceForm::setProPort(const QString &port)
{
    if (port == m_proPort)
        return;
    m_proPort = port;
    textsChanged();
}

void MacLocalSourceForm::setName(const QString &name)
{
    // Stored without emitting changed or cancelling the check, which takes only the address and
    // port. The room and key setters do the same.
    m_name = name;
}

void MacLocalSourceForm::setRoom(const QString &room)
{
    m_room = room;
}

void MacLocalSourceForm::setKey(const QString &key)
{
    m_key = key;
}

void MacLocalSourceForm::setProDiscoveryPort(const QString &port)
{
    // Held as typed; discovery receives it only through searchWithProDiscoveryPort.
    m_proDiscoveryPort = port;
    Q_EMIT changed();
}

void MacLocalSourceForm::searchAgain()
{
    m_environment.discovery.start(savedSources(), m_environment.stagePort);
}

void MacLocalSourceForm::searchWithProDiscoveryPort()
{
    m_environment.discovery.setProPresenterPort(m_proDiscoveryPort, savedSources(), m_environment.stagePort);
}

void MacLocalSourceForm::pick(const TimerSourceMatch &match)
{
    const QString endpoint = match.endpoint.absoluteString();
    // Room, key and port belong to the previous source, so they are dropped when the provider or
    // endpoint differs; picking the current source again keeps them. The comparison is of exact
    // texts and must come before the fields are overwritten below.
    if (match.provider != m_provider || endpoint != m_address) {
        m_room.clear();
        m_key.clear();
        m_proPort.clear();
    }
    m_provider = match.provider;
    m_address = endpoint;
    // Only a sharedTimers match replaces the name, and one without a computer name empties it. For
    // other providers a typed name stays.
    if (match.provider == SharedTimerProvider::sharedTimers)
        m_name = match.computerName.value_or(QString());
    // Called even when the same match is picked again, so a running check is cancelled either way.
    textsChanged();
}

void MacLocalSourceForm::checkConnection()
{
    // Whitespace alone counts as blank, but the check receives the address untrimmed.
    if (m_check.isChecking() || trimmedWhitespaceAndNewlines(m_address).isEmpty())
        return;
    m_check.check(m_address, m_proPort);
}

bool MacLocalSourceForm::canSave() const
{
    return !m_check.isChecking() && !trimmedWhitespaceAndNewlines(m_address).isEmpty();
}

void MacLocalSourceForm::save()
{
    // Tested again here, so a call that arrives during a check does nothing.
    if (!canSave())
        return;
    // Only a ProPresenter address is resolved to an endpoint first; the others go to the store as
    // typed.
    if (m_provider != SharedTimerProvider::proPresenter) {
        saveEndpoint(this, m_address);
        return;
    }
    // An endpoint the check already holds for these texts is saved without checking again.
    if (const std::optional<URL> cached = m_check.cachedEndpoint(m_address, m_proPort)) {
        saveEndpoint(this, cached->absoluteString());
        return;
    }
    try {
        const QList<URL> candidates = proPresenterEndpointCandidates(m_address, m_proPort);
        // A single candidate leaves nothing to choose, so it is saved without asking whether it
        // answers. Any other number falls through to the check.
        if (candidates.size() == 1) {
            saveEndpoint(this, candidates.first().absoluteString());
            return;
        }
    } catch (const DescribedError &) {
        // The check reports an address it cannot use.
    }
    // The callback can outlive the form, so it holds a QPointer instead of a bare `this`.
    m_check.check(m_address, m_proPort, [self = QPointer(this)](URL endpoint) {
        if (self)
            saveEndpoint(self, endpoint.absoluteString());
    });
}

// Parameters are taken by value because references could dangle once the coroutine suspends.
// Callers drop the returned task: a QCoro task starts at once and runs on without it.
QCoro::Task<void> MacLocalSourceForm::saveEndpoint(QPointer<MacLocalSourceForm> self, QString endpoint)
{
    // `self` is used untested until the first wait, so callers must pass a live form.
    TimerStore::SourceForm form;
    form.endpoint = endpoint;
    form.name = self->m_name;
    // These three have no setter in the form, so they are carried over from the edited source; a
    // new source keeps the defaults of SourceForm.
    if (self->m_editing) {
        form.id = self->m_editing->id;
        form.includeVideo = self->m_editing->includeVideo;
        form.webSocketPort = self->m_editing->webSocketPort;
    }
    form.provider = self->m_provider;
    form.roomID = self->m_room;
    form.apiKey = self->m_key;
    QUuid saved;
    try {
        saved = co_await self->m_environment.store.saveSource(form);
    } catch (const std::exception &failure) {
        if (!self)
            co_return;
        // No connection text is passed, so any error without its own description reads as the
        // storage failure. The form stays open with its key, ready for another try.
        self->m_error = failureText(failure, SharedTimerError::description(SharedTimerError::storage));
        Q_EMIT self->changed();
        co_return;
    }
    if (!self)
        co_return;
    // While editing, an id other than the edited one is shown as a source already added, and the
    // form stays open. For a new source any returned id counts as saved.
    if (self->m_editing && saved != self->m_editing->id) {
        self->m_error = alreadyAddedText;
        Q_EMIT self->changed();
        co_return;
    }
    self->m_key.clear();
    // Emitted last, since a listener may destroy the form in response; nothing may use `self`
    // after it.
    Q_EMIT self->dismissRequested();
}

} // namespace veltrane
