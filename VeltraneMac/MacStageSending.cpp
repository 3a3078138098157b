/*
 * Sends a countdown to stage in one of two ways: the HTML overlay, where sending is a flag kept
 * here, or the publisher, which pulls snapshot and format through closures and pushes its texts
 * through sendPulse() to the guardian. start() installs those closures, so it comes before the
 * first send(). Both ways meet in applySendingState(), which announces the state and then settles
 * the keep-awake. Slots may delete this object, so code that goes on after a signal or a wait
 * first checks a QPointer.
 */
#include "VeltraneMac/MacStageSending.h"

#include "VeltraneMac/MacStageSettings.h"
#include "platform/KeepAwake.h"
#include "platform/Text.h"
#include "stage/MacStageOverlay.h"
#include "stage/StageMessageGuardian.h"
#include "stage/TimerDisplay.h"
#include "stage/message/StageMessageError.h"
#include "stage/message/StageMessageHTTP.h"
#include "stage/overlay/MacStageOverlayServer.h"

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

MacStageSending::MacStageSending(Clock &clock, KeepAwake &keepAwake, const MacStageSettings &settings,
    SnapshotForTimer snapshotForTimer, const QString &watchdogPath, const OverlayFactory &makeOverlay,
    const TimerDisplayFactory &makeTimerDisplay, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_keepAwake(keepAwake)
    , m_settings(settings)
    , m_snapshotForTimer(std::move(snapshotForTimer))
    , m_output(std::make_unique<StageMessagePublisher>(clock))
{
    if (makeTimerDisplay)
        m_timerDisplay = makeTimerDisplay(clock);
    else
        m_timerDisplay = std::make_unique<TimerDisplayStandIn>();
    m_guardian = std::make_unique<StageMessageGuardian>(watchdogPath);
    const QString accessKey = m_settings.overlayAccessKey();
    if (makeOverlay)
        m_stageOverlay = makeOverlay(accessKey);
    else
        m_stageOverlay = std::make_unique<MacStageOverlayServer>(accessKey, clock);
}

MacStageSending::~MacStageSending()
{
    // Cut first, so that a state or error change during the teardown below cannot reach a
    // half-destroyed sender.
    for (const QMetaObject::Connection &observation : std::as_const(m_observations))
        QObject::disconnect(observation);
    // The keep-awake belongs to someone else and lives on, so a begin without its end would
    // outlast this object.
    if (m_activity)
        m_keepAwake.end();
    // The publisher's closures reach the guardian: it goes before the guardian.
    m_output.reset();
}

void MacStageSending::start()
{
    m_observations.append(QObject::connect(
        m_stageOverlay.get(), &MacStageOverlay::errorChanged, this, &MacStageSending::overlayErrorChanged));

    applyOutputMode();

    const QPointer<MacStageSending> self(this);
    m_output->setSnapshot([self] { return selectedSnapshot(self); });
    m_output->setFormat([self] { return currentMessageFormat(self); });
    m_output->setHeartbeat([self](QString original, QString owned, std::optional<QString> pending) {
        sendPulse(self, std::move(original), std::move(owned), std::move(pending));
    });
    m_observations.append(QObject::connect(
        m_output.get(), &StageMessagePublisher::stateChanged, this, &MacStageSending::publisherStateChanged));
    // The subscription of the platform this stands for delivers the current value at once.
    publisherStateChanged(m_output->state());
}

void MacStageSending::applyOutputMode()
{
    if (m_settings.outputMode() == MacStageOutput::html)
        m_stageOverlay->start(m_settings.overlayNetworkAccess());
    else
        m_stageOverlay->stop();
}

// Selection and clock are read at each call, so a newly selected timer shows at the publisher's
// next request without a restart.
std::optional<WatchTimerSnapshot> MacStageSending::selectedSnapshot(QPointer<MacStageSending> sending)
{
    if (!sending)
        return std::nullopt;
    return sending->m_snapshotForTimer(sending->m_settings.selected(), sending->m_clock.now());
}

StageMessageText::Format MacStageSending::currentMessageFormat(QPointer<MacStageSending> sending)
{
    return sending ? sending->m_settings.messageFormat() : StageMessageText::Format::countdown;
}

std::optional<qint64> MacStageSending::portNumber(const QString &text)
{
    return parseDecimalInteger(text);
}

// "65535" passes; "0" and "65536" parse but fall outside the range, and "80 " with its trailing
// space does not parse at all.
bool MacStageSending::isUsableSendingPort(const QString &text)
{
    const std::optional<qint64> port = portNumber(text);
    return port && *port >= 1 && *port <= 65535;
}

void MacStageSending::sendPulse(
    QPointer<MacStageSending> sending, QString original, QString owned, std::optional<QString> pending)
{
    if (!sending)
        throw StageMessageError(StageMessageError::port);
    // Read anew for every pulse, so an edited port applies from the next one on.
    const std::optional<qint64> port = portNumber(sending->m_settings.port());
    if (!port)
        throw StageMessageError(StageMessageError::port);
    sending->m_guardian->send(*port, std::move(original), std::move(owned), std::move(pending));
}

// A cleared error, or one that comes while the overlay is not sending, changes nothing. Otherwise
// only the sending flag falls; the server itself is not stopped here.
void MacStageSending::overlayErrorChanged(const std::optional<QString> &error)
{
    if (!error || !m_htmlSending)
        return;
    const QPointer<MacStageSending> self(this);
    setHTMLSending(false);
    if (self)
        sendingStateChanged();
}

// A publisher that is still checking does not count as sending, so it does not hold the machine
// awake.
bool MacStageSending::isSending() const
{
    return m_htmlSending || m_output->state() == StageMessagePublisher::State::sending;
}

bool MacStageSending::isCheckingProPresenter() const
{
    return m_output->state() == StageMessagePublisher::State::checking;
}

std::optional<QString> MacStageSending::stageTimerID() const
{
    if (m_htmlSending)
        return m_settings.selected();
    return m_output->presentedTimerID();
}

// In HTML mode the first match wins: an error hides "Sending", and "Sending" hides "ready".
QString MacStageSending::stageStatusText() const
{
    if (m_settings.outputMode() == MacStageOutput::stageMessage)
        return m_output->status();
    if (const std::optional<QString> error = m_stageOverlay->error())
        return *error;
    if (m_htmlSending)
        return u"Sending to HTML Overlay"_s;
    if (m_stageOverlay->ready())
        return u"HTML Overlay ready"_s;
    return u"Starting HTML Overlay\u2026"_s;
}

bool MacStageSending::isReadyToSend() const
{
    if (m_settings.outputMode() == MacStageOutput::html) {
        if (!m_stageOverlay->ready())
            return false;
        // The slide cues are read from ProPresenter at that port.
        return !m_settings.followSlideCues() || isUsableSendingPort(m_settings.port());
    }
    return isUsableSendingPort(m_settings.port());
}

std::shared_ptr<StageMessageHTTP> MacStageSending::makeProPresenterClient() const
{
    const std::optional<qint64> port = portNumber(m_settings.port());
    if (!port)
        return nullptr;
    try {
        // portNumber() checks no range, so a text like "70000" gets this far and it is the
        // constructor that throws.
        return std::make_shared<StageMessageHTTP>(*port, m_clock);
    } catch (const StageMessageError &) {
        // Outside 1...65535.
        return nullptr;
    }
}

// The flag changes before the signal, so slots read the new value. A slot may delete this object:
// callers hold a QPointer and test it before going on.
void MacStageSending::setHTMLSending(bool sending)
{
    m_htmlSending = sending;
    Q_EMIT htmlSendingChanged();
}

QCoro::Task<void> MacStageSending::send()
{
    if (m_settings.outputMode() == MacStageOutput::html) {
        // A second send while the overlay is already sending announces nothing again.
        if (!m_htmlSending) {
            const QPointer<MacStageSending> self(this);
            setHTMLSending(true);
            if (self)
                sendingStateChanged();
        }
        co_return;
    }

    const std::shared_ptr<StageMessageHTTP> transport = makeProPresenterClient();
    if (!transport)
        co_return;
    const QPointer<MacStageSending> self(this);
    // Say this start takes run 5 and a stop during its wait takes run 6: the start then resumes,
    // finds 6 and leaves the guardian to the stop.
    const quint64 run = ++m_stageRun;
    StageMessagePublisher *const publisher = m_output.get();
    co_await publisher->start(transport);
    // A stop or another start since then owns the watchdog.
    if (!self || m_stageRun != run)
        co_return;
    if (m_output->state() == StageMessagePublisher::State::failed)
        m_guardian->stop();
}

QCoro::Task<void> MacStageSending::stop()
{
    // The flag decides, not the output mode, so overlay sending can still be ended after the mode
    // has been switched. The publisher is then left alone.
    if (m_htmlSending) {
        const QPointer<MacStageSending> self(this);
        setHTMLSending(false);
        if (self)
            sendingStateChanged();
        co_return;
    }
    const QPointer<MacStageSending> self(this);
    const quint64 run = ++m_stageRun;
    StageMessagePublisher *const publisher = m_output.get();
    co_await publisher->stop();
    if (!self || m_stageRun != run)
        co_return;
    // The guardian may finish only after the publisher has really reached stopped; in any other
    // state it is stopped instead.
    if (m_output->state() == StageMessagePublisher::State::stopped)
        m_guardian->finish();
    else
        m_guardian->stop();
}

// m_activity pairs each begin with one end: two reports of true in a row begin once, and a false
// with nothing begun ends nothing. No member may be touched after the signal until the pointer has
// been checked.
bool MacStageSending::applySendingState(bool anythingSending)
{
    const QPointer<MacStageSending> self(this);
    Q_EMIT sendingStateApplied(anythingSending);
    if (!self)
        return false;
    if (anythingSending) {
        if (!m_activity) {
            m_keepAwake.begin(keepAwakeReason);
            m_activity = true;
        }
        return true;
    }
    if (m_activity) {
        m_keepAwake.end();
        m_activity = false;
    }
    return true;
}

// The HTML flag is counted in, so a publisher reporting stopped while the overlay sends does not
// let the machine sleep.
void MacStageSending::publisherStateChanged(StageMessagePublisher::State state)
{
    // The new state, not the publisher's field, which may still hold the old one.
    if (!applySendingState(state == StageMessagePublisher::State::sending || m_htmlSending))
        return;
    if (state == StageMessagePublisher::State::failed)
        m_guardian->stop();
}

void MacStageSending::sendingStateChanged()
{
    applySendingState(isSending());
}

} // namespace veltrane
