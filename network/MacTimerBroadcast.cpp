#include "network/MacTimerBroadcast.h"

#include "model/SharedTimerProvider.h"
#include "model/SourceAddressRules.h"
#include "model/TimerStore.h"
#include "network/BuiltInTimerList.h"
#include "network/records/SharingHTTP.h"
#include "network/records/TimerBroadcast.h"
#include "platform/BonjourAdvertiser.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/KeepAwake.h"
#include "platform/SettingsStore.h"

#include <QFile>
#include <QHostAddress>
#include <QTimer>

#include <algorithm>
#include <iterator>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

// Countdowns read from another machine's feed are never shared on.
bool isShareable(const SharedTimerSource &source)
{
    return source.provider != SharedTimerProvider::sharedTimers;
}

constexpr OneRequestServer::Limits serverLimits {
    MacTimerBroadcast::connectionLimit, Duration(3), MacTimerBroadcast::headByteLimit};

const QByteArray &viewerPage()
{
    static const QByteArray bytes = [] {
        QFile file(u":/veltrane/network/ViewerPage.html"_s);
        const bool opened = file.open(QIODevice::ReadOnly);
        Q_ASSERT(opened);
        return opened ? file.readAll() : QByteArray();
    }();
    return bytes;
}

// The answers whose bytes never change, built once: each request shares them.
const QByteArray &viewerPageAnswer()
{
    static const QByteArray bytes = makeSharingAnswer(SharingStatus::ok, "text/html; charset=utf-8", viewerPage());
    return bytes;
}

const QByteArray &fixedAnswer(SharingStatus status)
{
    static const QByteArray badRequest = makeSharingAnswer(SharingStatus::badRequest);
    static const QByteArray notFound = makeSharingAnswer(SharingStatus::notFound);
    static const QByteArray internalServerError = makeSharingAnswer(SharingStatus::internalServerError);
    switch (status) {
    case SharingStatus::badRequest:
        return badRequest;
    case SharingStatus::notFound:
        return notFound;
    case SharingStatus::ok:
    case SharingStatus::internalServerError:
        break;
    }
    return internalServerError;
}

} // namespace

MacTimerBroadcast::MacTimerBroadcast(SettingsStore &defaults, Environment environment, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_defaults(defaults)
    , m_automaticallySharesAll(defaults.boolean(automaticallySharesAllKey).value_or(true))
    , m_hostName(m_environment.hostName)
    , m_feed(m_hostName)
    , m_server(
          m_environment.clock, serverLimits, [this](const QString &peer) { return admits(peer); },
          [this](QByteArrayView head, const QString &) { return respond(head); })
{
    // Qt stops a listener for good when it cannot take a connection: the failure a port that
    // could not be bound shows too.
    connect(&m_server, &OneRequestServer::failed, this, [this] { fail(m_requestedPort); });
}

MacTimerBroadcast::~MacTimerBroadcast()
{
    disconnectObservations();
    // The activity ends with the object; no signal is sent from a destructor.
    m_advertisingRetry.cancel();
    m_advertisement.reset();
    if (m_activityHeld)
        m_environment.keepAwake.end();
}

QString MacTimerBroadcast::failureText(quint16 port)
{
    return u"Couldn\u2019t share timers. Check Local Network access and whether port "_s + QString::number(port)
        + u" is already in use."_s;
}

std::unique_ptr<ServiceAdvertisement> MacTimerBroadcast::advertiseOnBonjour(const QString &serviceType, quint16 port)
{
    return std::make_unique<BonjourAdvertiser>(serviceType, port);
}

void MacTimerBroadcast::setSelected(QSet<QString> selected)
{
    if (selected == m_selected)
        return;
    m_selected = std::move(selected);
    m_feed.forgetAll();
    Q_EMIT changed();
}

void MacTimerBroadcast::setAutomaticallySharesAll(bool on)
{
    if (on == m_automaticallySharesAll)
        return;
    m_automaticallySharesAll = on;
    m_feed.forgetAll();
    m_defaults.setBoolean(automaticallySharesAllKey, on);
    m_error.reset();
    Q_EMIT changed();
    if (!on)
        stop();
    else if (m_updateAutomaticSharing)
        m_updateAutomaticSharing();
}

void MacTimerBroadcast::attach(
    TimerStore &store, BuiltInTimerList *localTimers, std::optional<quint16> port, bool advertise)
{
    disconnectObservations();
    m_attachment = Attachment {&store, localTimers, port, advertise};
    m_attachedStore = &store;
    m_localTimers = localTimers;
    m_shutDown = false;
    m_updateAutomaticSharing = [this] { applyRule(); };
    // Later changes only, each on the next turn of the event loop: the rule may start or stop
    // the server, which must not happen inside the store's own announcement.
    m_observations.append(
        connect(&store, &TimerStore::changed, this, &MacTimerBroadcast::applyRule, Qt::QueuedConnection));
    if (localTimers) {
        m_observations.append(connect(
            localTimers, &BuiltInTimerList::timersChanged, this, &MacTimerBroadcast::applyRule, Qt::QueuedConnection));
    }
    Q_EMIT attached();
    applyRule();
}

void MacTimerBroadcast::shutdown()
{
    disconnectObservations();
    m_updateAutomaticSharing = nullptr;
    m_attachment.reset();
    m_attachedStore = nullptr;
    m_localTimers = nullptr;
    m_shutDown = true;
    stop();
    Q_EMIT shutDown();
}

void MacTimerBroadcast::disconnectObservations()
{
    for (const QMetaObject::Connection &observation : std::as_const(m_observations))
        disconnect(observation);
    m_observations.clear();
}

void MacTimerBroadcast::retry()
{
    m_error.reset();
    Q_EMIT changed();
    if (m_updateAutomaticSharing)
        m_updateAutomaticSharing();
}

void MacTimerBroadcast::applyRule()
{
    if (!m_updateAutomaticSharing || !m_attachedStore || !m_automaticallySharesAll || !m_attachment)
        return;
    TimerStore &store = *m_attachedStore;
    if (hasShareableSnapshots(store)) {
        // A failure stays in view until the user retries or switches automatic sharing.
        if (!m_error)
            start(store, m_attachment->port, m_attachment->advertise);
    } else if (m_listening) {
        stop();
    }
}

void MacTimerBroadcast::start(TimerStore &store, std::optional<quint16> port, bool advertise)
{
    if (m_listening || (!m_automaticallySharesAll && m_selected.isEmpty()))
        return;
    m_error.reset();
    m_store = &store;
    // At once, not on the next turn: a request read in between must not see the old countdowns.
    m_storeObservation = connect(&store, &TimerStore::changed, this, &MacTimerBroadcast::forgetFeed);
    forgetFeed();
    m_listening = true;
    m_starting = true;
    const quint64 generation = ++m_generation;
    const quint16 requested = port.value_or(defaultPort);
    m_requestedPort = requested;
    // The listener opens on the next turn of the event loop, as a listener started on the main
    // queue reports ready; a stop before then cancels it.
    QTimer::singleShot(0, this, [this, generation, requested, advertise] { open(generation, requested, advertise); });
    Q_EMIT changed();
}

void MacTimerBroadcast::open(quint64 generation, quint16 port, bool advertise)
{
    if (generation != m_generation || !m_listening)
        return;
    // Dual-stack on every interface: IPv4 peers arrive as ::ffff:a.b.c.d and are unmapped
    // before the peer test.
    if (!m_server.listen(QHostAddress(QHostAddress::Any), port)) {
        fail(port);
        return;
    }
    m_boundPort = m_server.port();
    m_starting = false;
    m_sharing = true;
    m_environment.keepAwake.begin(keepAwakeReason);
    m_activityHeld = true;
    if (advertise && m_environment.advertise)
        this->advertise();
    Q_EMIT changed();
}

void MacTimerBroadcast::advertise()
{
    m_advertisement = m_environment.advertise(serviceType, *m_boundPort);
    connect(m_advertisement.get(), &ServiceAdvertisement::stateChanged, this, &MacTimerBroadcast::followAdvertisement);
    followAdvertisement();
}

void MacTimerBroadcast::followAdvertisement()
{
    if (!m_advertisement)
        return;
    const ServiceAdvertisement::State state = m_advertisement->state();
    const bool failed = state == ServiceAdvertisement::State::failed;
    if (failed && !m_advertisingRetry.isValid()) {
        const QPointer<MacTimerBroadcast> self(this);
        m_advertisingRetry = SharedTask<void>::start([self, generation = m_generation](CancellationToken token) {
            return retryAdvertising(self, generation, token);
        });
    }
    // A new attempt that is still registering leaves the failure in view.
    const bool shown = failed || (m_advertisingFailed && state != ServiceAdvertisement::State::registered);
    if (shown == m_advertisingFailed)
        return;
    m_advertisingFailed = shown;
    Q_EMIT changed();
}

QCoro::Task<void> MacTimerBroadcast::retryAdvertising(
    QPointer<MacTimerBroadcast> self, quint64 generation, CancellationToken token)
{
    if (!self)
        co_return;
    // The clock outlives the broadcast (the composition root's).
    Clock &clock = self->m_environment.clock;
    try {
        co_await clock.sleep(advertisingRetry, token);
    } catch (const Cancelled &) {
        co_return;
    }
    if (!self || token.isCancelled() || generation != self->m_generation || !self->m_sharing)
        co_return;
    self->m_advertisingRetry = {};
    self->advertise();
}

void MacTimerBroadcast::fail(quint16 port)
{
    stop();
    m_error = failureText(port);
    Q_EMIT changed();
}

void MacTimerBroadcast::stop()
{
    const bool wasActive = m_listening || m_sharing || m_starting || m_boundPort;
    ++m_generation;
    m_server.close();
    m_advertisement.reset();
    m_advertisingRetry.cancel();
    m_advertisingRetry = {};
    m_advertisingFailed = false;
    m_listening = false;
    m_store = nullptr;
    disconnect(m_storeObservation);
    forgetFeed();
    m_boundPort.reset();
    m_starting = false;
    m_sharing = false;
    if (m_activityHeld) {
        m_activityHeld = false;
        m_environment.keepAwake.end();
    }
    if (wasActive)
        Q_EMIT changed();
}

QList<WatchTimerSnapshot> MacTimerBroadcast::shareableSnapshots(TimerStore &store) const
{
    return shareableSnapshots(store, m_environment.clock.now());
}

QList<WatchTimerSnapshot> MacTimerBroadcast::shareableSnapshots(TimerStore &store, Date now) const
{
    QList<WatchTimerSnapshot> local = m_localTimers ? m_localTimers->snapshots(now) : QList<WatchTimerSnapshot>();
    QList<WatchTimerSnapshot> stored = shareableStoreSnapshots(store);
    // Appending to an empty list would copy every snapshot; the store's list is shared instead.
    if (local.isEmpty())
        return stored;
    local.append(std::move(stored));
    return local;
}

bool MacTimerBroadcast::hasShareableSnapshots(TimerStore &store) const
{
    // Asked after every change of the store: answered without building a list.
    if (m_localTimers && !m_localTimers->snapshots(m_environment.clock.now()).isEmpty())
        return true;
    return store.hasSnapshots(isShareable);
}

QSet<QUuid> MacTimerBroadcast::shareableSourceIDs(const TimerStore &store)
{
    QSet<QUuid> shareableSources;
    // Held const: a loop over the temporary list would detach it and copy every source.
    const QList<SharedTimerSource> sources = store.sources();
    for (const SharedTimerSource &source : sources) {
        if (isShareable(source))
            shareableSources.insert(source.id);
    }
    return shareableSources;
}

QList<WatchTimerSnapshot> MacTimerBroadcast::shareableStoreSnapshots(TimerStore &store)
{
    const QSet<QUuid> shareableSources = shareableSourceIDs(store);
    // The store hands out the list it keeps: read it without detaching, and hand it on unchanged
    // (shared, not copied) when nothing in it is left out.
    const QList<WatchTimerSnapshot> all = store.snapshots();
    const auto shareable
        = [&](const WatchTimerSnapshot &snapshot) { return shareableSources.contains(snapshot.sourceID); };
    if (std::all_of(all.cbegin(), all.cend(), shareable))
        return all;
    QList<WatchTimerSnapshot> result;
    std::copy_if(all.cbegin(), all.cend(), std::back_inserter(result), shareable);
    return result;
}

QList<URL> MacTimerBroadcast::viewerURLs() const
{
    if (!m_sharing || !m_boundPort)
        return {};
    QList<URL> urls;
    const QString port = QString::number(*m_boundPort);
    for (const DiscoveryIPv4Interface &interface : m_environment.interfaces()) {
        if (const std::optional<URL> url
            = URL::fromText(u"http://"_s + formatIPv4Address(interface.address) + u':' + port))
            urls.append(*url);
    }
    return urls;
}

bool MacTimerBroadcast::admits(const QString &peer) const
{
    return m_store && (peer == u"127.0.0.1" || isPrivateNetworkHost(peer));
}

QByteArray MacTimerBroadcast::respond(QByteArrayView head)
{
    // The store went away while the head was read: closed without an answer.
    if (!m_store || !m_boundPort)
        return {};
    switch (routeSharingRequest(head, *m_boundPort)) {
    case SharingRoute::viewerPage:
        return viewerPageAnswer();
    case SharingRoute::feed:
        return feedAnswer();
    case SharingRoute::badRequest:
        return fixedAnswer(SharingStatus::badRequest);
    case SharingRoute::notFound:
        break;
    }
    return fixedAnswer(SharingStatus::notFound);
}

QByteArray MacTimerBroadcast::feedAnswer()
{
    // One moment for the whole answer: every clock's age is measured from it. The store's
    // countdowns change only with the store's changed(); the built-in ones are read afresh (their
    // state follows the clock).
    const Date now = m_environment.clock.now();
    const std::optional<QByteArray> answer = m_feed.answer(
        now, m_localTimers ? m_localTimers->snapshots(now) : QList<WatchTimerSnapshot>(),
        [this] { return shareableStoreSnapshots(*m_store); }, [this](const QString &id) { return shares(id); });
    return answer ? *answer : fixedAnswer(SharingStatus::internalServerError);
}

bool MacTimerBroadcast::shares(const QString &id) const
{
    return m_automaticallySharesAll || m_selected.contains(id);
}

void MacTimerBroadcast::forgetFeed()
{
    m_feed.forgetStore();
}

} // namespace veltrane
