#include "stage/overlay/MacStageOverlayServer.h"

#include "model/SourceAddressRules.h"
#include "platform/Json.h"
#include "stage/overlay/OverlayHTTP.h"

#include <QFile>
#include <QHostAddress>
#include <QtEndian>

#include <algorithm>
#include <array>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

URL fixedURL(const QString &text)
{
    const std::optional<URL> url = URL::fromText(text);
    Q_ASSERT(url);
    return url.value_or(URL());
}

QString portText()
{
    return QString::number(MacStageOverlay::port);
}

bool isLoopbackPeer(const QString &peer)
{
    return peer == u"127.0.0.1" || peer == u"::1";
}

// The answers whose bytes never change, built once: each request shares them.
const QByteArray &pageAnswer()
{
    static const QByteArray bytes
        = makeOverlayAnswer(OverlayStatus::ok, "text/html; charset=utf-8", MacStageOverlayServer::page());
    return bytes;
}

const QByteArray &badRequestAnswer()
{
    static const QByteArray bytes = makeOverlayAnswer(OverlayStatus::badRequest);
    return bytes;
}

const QByteArray &notFoundAnswer()
{
    static const QByteArray bytes = makeOverlayAnswer(OverlayStatus::notFound);
    return bytes;
}

} // namespace

QJsonObject MacStageOverlayServer::Payload::toJSON() const
{
    return QJsonObject {{u"clock"_s, clock.toJSON()}, {u"style"_s, style.toJSON()}};
}

MacStageOverlayServer::MacStageOverlayServer(QString accessKey, Clock &clock, QObject *parent)
    : MacStageOverlay(parent)
    , m_clock(clock)
    , m_accessKey(std::move(accessKey))
    , m_server(
          clock, limits, [this](const QString &peer) { return admits(peer); },
          [this](QByteArrayView head, const QString &peer) { return respond(head, peer); })
{
    // A listener that fails while running is stopped, and says why as a failed start does.
    connect(&m_server, &OneRequestServer::failed, this, [this] { setState(false, startFailureText()); });
}

MacStageOverlayServer::~MacStageOverlayServer()
{
    m_retry.cancel();
}

void MacStageOverlayServer::setSnapshot(SnapshotClosure snapshot)
{
    m_snapshot = std::move(snapshot);
}

void MacStageOverlayServer::start(bool allowNetwork)
{
    // A new start replaces the tries of the last one.
    m_retry.cancel();
    // Stopping first drops every open connection, so a change of network access takes effect
    // for everyone at once.
    m_server.close();
    m_allowNetwork = allowNetwork;
    applyStart(listen());
}

void MacStageOverlayServer::stop()
{
    m_retry.cancel();
    m_server.close();
    setState(false, m_error);
}

MacStageOverlayServer::Listening MacStageOverlayServer::listen()
{
    // Qt has no separate creation step: a listen that fails (the port is taken) is the failure
    // to create the listener.
    const QHostAddress address
        = m_allowNetwork ? QHostAddress(QHostAddress::Any) : QHostAddress(QHostAddress::LocalHost);
    if (m_server.listen(address, port))
        return Listening::listening;
    return m_server.listenError() == QAbstractSocket::AddressInUseError ? Listening::addressInUse : Listening::failed;
}

void MacStageOverlayServer::applyStart(Listening listening)
{
    if (listening == Listening::listening) {
        setState(true, std::nullopt);
        return;
    }
    // The tries begin before the failure is told: a slot of its signals may stop or restart.
    if (listening == Listening::addressInUse) {
        m_retry = CancellationSource();
        retry(this, m_clock, m_retry.token());
    }
    setState(false, startFailureText());
}

// The port is often free again within moments (the process holding it execs or exits): tried
// every second while this start stands.
QCoro::Task<void> MacStageOverlayServer::retry(
    QPointer<MacStageOverlayServer> self, Clock &clock, CancellationToken token)
{
    for (;;) {
        try {
            co_await clock.sleep(retryInterval, token);
        } catch (const Cancelled &) {
            co_return;
        }
        if (!self || token.isCancelled())
            co_return;
        const Listening listening = self->listen();
        if (listening == Listening::addressInUse)
            continue;
        // Listening, or failed for another reason: final, as a start's would be.
        self->applyStart(listening);
        co_return;
    }
}

void MacStageOverlayServer::setState(bool ready, std::optional<QString> error)
{
    const bool readyChanged = ready != m_ready;
    const bool errorChanged = error != m_error;
    m_ready = ready;
    m_error = std::move(error);
    if (errorChanged)
        Q_EMIT this->errorChanged(m_error);
    if (readyChanged || errorChanged)
        Q_EMIT changed();
}

QString MacStageOverlayServer::startFailureText()
{
    return u"Couldn\u2019t start the HTML overlay on port "_s + portText() + u"."_s;
}

bool MacStageOverlayServer::admits(const QString &peer) const
{
    return isLoopbackPeer(peer) || (m_allowNetwork && isPrivateNetworkHost(peer));
}

QByteArray MacStageOverlayServer::respond(QByteArrayView head, const QString &peer)
{
    const bool loopback = isLoopbackPeer(peer);
    QStringList hosts;
    if (loopback) {
        hosts = {u"127.0.0.1:"_s + portText(), u"localhost:"_s + portText()};
    } else {
        // Afresh for each request: addresses come and go while the server runs.
        for (const URL &url : networkURLs())
            hosts.append(url.host() + u':' + portText());
    }
    switch (routeOverlayRequest(head, loopback ? OverlayPeer::loopback : OverlayPeer::network, hosts, m_accessKey)) {
    case OverlayRoute::page:
        return pageAnswer();
    case OverlayRoute::liveState:
        return stateAnswer(false);
    case OverlayRoute::previewState:
        return stateAnswer(true);
    case OverlayRoute::badRequest:
        return badRequestAnswer();
    case OverlayRoute::notFound:
        break;
    }
    return notFoundAnswer();
}

QByteArray MacStageOverlayServer::stateAnswer(bool isPreview)
{
    if (!m_snapshot)
        return notFoundAnswer();
    auto [clock, style] = m_snapshot(isPreview);
    // Pages poll several times a second and the state moves far less often: an unchanged state
    // is answered with the bytes already built for it.
    StateAnswer &last = m_lastState[isPreview ? 1 : 0];
    if (last.payload && last.payload->clock == clock && last.payload->style == style)
        return last.bytes;
    Payload payload {std::move(clock), std::move(style)};
    try {
        last.bytes = makeOverlayAnswer(OverlayStatus::ok, "application/json", json::write(payload.toJSON()));
    } catch (const json::EncodingError &) {
        // A size that is not a number cannot be sent; the page keeps polling.
        last = {};
        return notFoundAnswer();
    }
    last.payload = std::move(payload);
    return last.bytes;
}

QList<URL> MacStageOverlayServer::networkURLs() const
{
    return makeNetworkURLs(listIPv4Interfaces(), m_accessKey);
}

QList<URL> MacStageOverlayServer::makeNetworkURLs(
    const QList<DiscoveryIPv4Interface> &interfaces, const QString &accessKey)
{
    QList<quint32> addresses;
    for (const DiscoveryIPv4Interface &interface : interfaces) {
        if (!addresses.contains(interface.address))
            addresses.append(interface.address);
    }
    // `address` holds the bytes in network order; in host order the first octet is the highest
    // byte. The key reads the octets last to first.
    const auto octets = [](quint32 address) {
        const quint32 host = qFromBigEndian(address);
        return std::array {host & 0xFF, (host >> 8) & 0xFF, (host >> 16) & 0xFF, host >> 24};
    };
    std::sort(addresses.begin(), addresses.end(), [&octets](quint32 a, quint32 b) { return octets(a) < octets(b); });

    QList<URL> urls;
    for (quint32 address : std::as_const(addresses)) {
        const QString text = u"http://"_s + formatIPv4Address(address) + u':' + portText() + u"/stage/"_s + accessKey;
        if (const std::optional<URL> url = URL::fromText(text))
            urls.append(*url);
    }
    return urls;
}

const URL &MacStageOverlayServer::localStageURL()
{
    static const URL url = fixedURL(u"http://127.0.0.1:"_s + portText() + u"/stage"_s);
    return url;
}

const URL &MacStageOverlayServer::localPreviewURL()
{
    static const URL url = fixedURL(u"http://127.0.0.1:"_s + portText() + u"/preview"_s);
    return url;
}

const QByteArray &MacStageOverlayServer::page()
{
    static const QByteArray bytes = [] {
        QFile file(u":/veltrane/stage/OverlayPage.html"_s);
        const bool opened = file.open(QIODevice::ReadOnly);
        Q_ASSERT(opened);
        return opened ? file.readAll() : QByteArray();
    }();
    return bytes;
}

} // namespace veltrane
