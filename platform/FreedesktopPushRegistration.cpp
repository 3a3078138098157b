/*
 * Answers for push notifications with the desktop's D-Bus notification service: permission follows
 * from whether that service replies, registering for remote notices ends in failure, and notices
 * are shown by a Notify call. Both permission methods go through serviceAnswers(), which asks anew
 * each time, so a service that starts or stops later changes the result.
 */
#include "platform/FreedesktopPushRegistration.h"

#include "platform/WaitPoint.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QTimer>

namespace veltrane {

namespace {

const QString notificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
// A service that does not answer within this long counts as absent.
constexpr int callTimeoutMilliseconds = 5000;

QDBusMessage notificationsCall(const QString &method)
{
    // The service name is passed twice because the interface has the same name.
    return QDBusMessage::createMethodCall(notificationsService, notificationsPath, notificationsService, method);
}

} // namespace

FreedesktopPushRegistration::FreedesktopPushRegistration(QDBusConnection bus, QObject *parent)
    : PushRegistration(parent)
    , m_bus(std::move(bus))
{
}

QCoro::Task<bool> FreedesktopPushRegistration::serviceAnswers()
{
    if (!m_bus.isConnected())
        co_return false;
    WaitPoint answered;
    Waker waker = answered.waker();
    // Parented to this object: when it goes, the waker goes and the wait ends with Cancelled.
    auto *const watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(notificationsCall(QStringLiteral("GetServerInformation")), callTimeoutMilliseconds), this);
    bool ok = false;
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this, [this, &ok, waker](QDBusPendingCallWatcher *call) mutable {
            // A timeout also finishes the call with an error, so a silent service gives false like
            // a missing one.
            ok = !call->isError();
            call->deleteLater();
            wakeLater(this, waker);
        });
    // Leaves the lambda's copy as the last waker; while this one existed, losing the watcher would
    // not end the wait.
    waker = {};
    co_await answered;
    co_return ok;
}

QCoro::Task<PushAuthorization> FreedesktopPushRegistration::requestAuthorization()
{
    co_return co_await serviceAnswers() ? PushAuthorization::granted : PushAuthorization::refused;
}

QCoro::Task<PushAuthorizationStatus> FreedesktopPushRegistration::authorizationStatus()
{
    co_return co_await serviceAnswers() ? PushAuthorizationStatus::authorized : PushAuthorizationStatus::denied;
}

void FreedesktopPushRegistration::registerForRemoteNotifications()
{
    // The zero timer emits the signal from the event loop, after the caller has returned, and not
    // at all if this object goes first.
    QTimer::singleShot(0, this,
        [this] { Q_EMIT registrationFailed(QStringLiteral("There is no push notification service on Linux.")); });
}

void FreedesktopPushRegistration::present(const PushNotice &notice, PushPresentationOptions options)
{
    // Empty options mean that the notice is not to be shown.
    if (!options || !m_bus.isConnected())
        return;
    QVariantMap hints;
    if (options.testFlag(PushPresentationOption::sound))
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    else
        hints.insert(QStringLiteral("suppress-sound"), true);
    // Kept in the notification centre's list only when asked to: a transient notice leaves none.
    if (!options.testFlag(PushPresentationOption::list))
        hints.insert(QStringLiteral("transient"), true);
    QDBusMessage call = notificationsCall(QStringLiteral("Notify"));
    // Notify fixes the order and types: application, id to replace (0 for a new notice), icon,
    // title, body, actions, hints, expiry (-1 leaves it to the service). The uint and int casts
    // matter, as Qt derives the D-Bus signature from the C++ types.
    call << QStringLiteral("Veltrane") << uint(0) << QString() << notice.title << notice.body << QStringList() << hints
         << int(-1);
    m_bus.asyncCall(call, callTimeoutMilliseconds);
}

} // namespace veltrane
