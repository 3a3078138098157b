#pragma once

#include "platform/PushRegistration.h"
#include "platform/WaitPoint.h"

#include <QList>

#include <utility>

namespace veltrane::testing {

// A scripted push layer: the answer to a permission request and the authorization status (each
// at once, or held until answerAuthorization / answerStatus), and a record of the token requests and of
// what was presented. The test plays the platform's later answer by emitting registered() or
// registrationFailed(), or by staying silent.
class FakePushRegistration final : public PushRegistration {
    Q_OBJECT

public:
    QCoro::Task<PushAuthorization> requestAuthorization() override
    {
        ++authorizationRequests;
        co_await holdIf(holdsAuthorization, m_heldAuthorization);
        co_return authorization;
    }

    QCoro::Task<PushAuthorizationStatus> authorizationStatus() override
    {
        ++statusReads;
        co_await holdIf(holdsStatus, m_heldStatus);
        co_return status;
    }

    void registerForRemoteNotifications() override { ++tokenRequests; }

    void present(const PushNotice &notice, PushPresentationOptions options) override
    {
        presented.append({notice, options});
    }

    // Ends a held permission request with `answer`.
    void answerAuthorization(PushAuthorization answer)
    {
        authorization = answer;
        std::exchange(m_heldAuthorization, {}).wake();
    }

    // Ends a held status read with `answer`.
    void answerStatus(PushAuthorizationStatus answer)
    {
        status = answer;
        std::exchange(m_heldStatus, {}).wake();
    }

    PushAuthorization authorization = PushAuthorization::granted;
    bool holdsAuthorization = false;
    bool holdsStatus = false;
    PushAuthorizationStatus status = PushAuthorizationStatus::authorized;
    int authorizationRequests = 0;
    int statusReads = 0;
    int tokenRequests = 0;
    QList<std::pair<PushNotice, PushPresentationOptions>> presented;

private:
    // Waits, when `holds`, until the test wakes `slot`. The fake outlives its calls.
    static QCoro::Task<void> holdIf(bool holds, Waker &slot)
    {
        if (!holds)
            co_return;
        WaitPoint answered;
        slot = answered.waker();
        co_await answered;
    }

    Waker m_heldAuthorization;
    Waker m_heldStatus;
};

} // namespace veltrane::testing
