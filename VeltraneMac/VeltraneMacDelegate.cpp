#include "VeltraneMac/VeltraneMacDelegate.h"

#include "VeltraneMac/MacLocalTimers.h"
#include "VeltraneMac/VeltraneMacModel.h"
#include "announcements/OrvaneAppAnnouncements.h"
#include "network/MacTimerBroadcast.h"
#include "platform/SettingsStore.h"

#include <QTimer>

namespace veltrane {

namespace {
using State = StageMessagePublisher::State;

bool sendingOrChecking(const VeltraneMacModel &model)
{
    return model.isSending() || model.output().state() == State::checking;
}
} // namespace

VeltraneMacDelegate::DeferredUpdate::~DeferredUpdate()
{
    for (const QMetaObject::Connection &connection : connections)
        QObject::disconnect(connection);
}

VeltraneMacDelegate::VeltraneMacDelegate(Environment environment, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_broadcast(m_environment.makeBroadcast())
{
}

VeltraneMacDelegate::~VeltraneMacDelegate() = default;

VeltraneMacModel &VeltraneMacDelegate::getModel()
{
    if (!m_model)
        m_model = m_environment.makeModel();
    return *m_model;
}

Updater &VeltraneMacDelegate::getUpdater()
{
    if (!m_updater)
        m_updater = m_environment.makeUpdater(*this);
    return *m_updater;
}

void VeltraneMacDelegate::applicationDidFinishLaunching()
{
    // A quit that came first has deactivated the store; nothing may start it again.
    if (m_terminating)
        return;
    VeltraneMacModel &model = getModel();
    model.start();
    m_environment.announcements.becomeNotificationDelegate();
    m_broadcast->attach(model.store(), &model.localTimers(), std::nullopt, true);
    getUpdater().start();
}

void VeltraneMacDelegate::applicationDidBecomeActive()
{
    m_environment.announcements.refresh();
}

void VeltraneMacDelegate::didRegisterForRemoteNotifications(QByteArray deviceToken)
{
    m_environment.announcements.receiveDeviceToken(std::move(deviceToken));
}

void VeltraneMacDelegate::didFailToRegisterForRemoteNotifications(const QString &reason)
{
    m_environment.announcements.failRegistration(reason);
}

void VeltraneMacDelegate::applicationShouldTerminate()
{
    if (m_terminating)
        return;
    m_terminating = true;
    // Sharing stops before anything else, at once; only then does the quit task begin. QCoro
    // runs the task at once up to its first wait, so the order is the order of these lines.
    m_broadcast->shutdown();
    terminate(QPointer<VeltraneMacDelegate>(this));
}

QCoro::Task<void> VeltraneMacDelegate::terminate(QPointer<VeltraneMacDelegate> self)
{
    // No time limit here: the publisher's stop has its own waits, and it never throws.
    co_await self->getModel().stopSending();
    if (!self)
        co_return;
    self->getModel().store().setActive(false);
    self->m_environment.defaults.sync();
    Q_EMIT self->terminationReady();
}

bool VeltraneMacDelegate::postponeRelaunchWhileSending(std::function<void()> relaunch)
{
    VeltraneMacModel &model = getModel();
    if (!sendingOrChecking(model))
        return false;
    auto subscription = std::make_unique<DeferredUpdate>();
    subscription->generation = ++m_deferredGeneration;
    subscription->relaunch = std::move(relaunch);
    const QPointer<VeltraneMacDelegate> self(this);
    const quint64 generation = subscription->generation;
    const auto deliver = [self, generation] { runPostponedRelaunch(self, generation); };
    // Each change is delivered on the event loop, like the first one below, so the relaunch
    // never runs inside the signal that ended sending.
    subscription->connections.append(
        connect(&model.output(), &StageMessagePublisher::stateChanged, this, deliver, Qt::QueuedConnection));
    subscription->connections.append(
        connect(&model, &VeltraneMacModel::htmlSendingChanged, this, deliver, Qt::QueuedConnection));
    m_deferredUpdate = std::move(subscription);
    // The current pair, delivered at once: sending may have ended since the question.
    QTimer::singleShot(0, this, deliver);
    return true;
}

void VeltraneMacDelegate::runPostponedRelaunch(QPointer<VeltraneMacDelegate> self, quint64 generation)
{
    if (!self || !self->m_deferredUpdate || self->m_deferredUpdate->generation != generation)
        return;
    if (sendingOrChecking(self->getModel()))
        return;
    const std::function<void()> relaunch = std::move(self->m_deferredUpdate->relaunch);
    self->m_deferredUpdate.reset();
    relaunch();
}

} // namespace veltrane
