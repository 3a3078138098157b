#pragma once

// A client on an account signed in to organization 100001, over the fake Planning Center, with
// plans of service type 200001 scripted by route: each plan's plan times, LIVE and next plan.
#include "tests/support/QtPrinters.h"

#include "model/TimerRequestBudget.h"
#include "planningcenter/PlanningCenterAccount.h"
#include "planningcenter/PlanningCenterClient.h"
#include "tests/support/FakePlanningCenterCredentialStore.h"
#include "tests/support/FakePlanningCenterTransport.h"
#include "tests/support/PlanningCenterScenario.h"
#include "tests/support/RunCoroutine.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace veltrane::testing {

class PlanningCenterPollFixture : public ::testing::Test {
public:
    using Answer = FakePlanningCenterTransport::Answer;
    static inline const QString plansPath = QStringLiteral("/services/v2/service_types/200001/plans/");

    PlanningCenterPollFixture() { start(pcscenario::organizationID); }

    // A fresh account (its credential bound to `organizationID` when given), transport and client.
    void start(std::optional<QString> organizationID)
    {
        client.reset();
        store->stored = PlanningCenterCredential {
            .clientID = QStringLiteral("client-1"),
            .accessToken = QStringLiteral("access-1"),
            .refreshToken = QStringLiteral("refresh-1"),
            .expiresAt = clock.now() + Duration(365 * 86400),
            .organizationID = organizationID,
            .organizationName = organizationID ? std::optional(QStringLiteral("Example Church")) : std::nullopt,
        };
        transport = std::make_shared<FakePlanningCenterTransport>(clock);
        account = std::make_unique<PlanningCenterAccount>(
            PlanningCenterOAuthConfiguration {QStringLiteral("client-1")}, store, transport, clock);
        client = std::make_unique<PlanningCenterClient>(*account, budget, clock, transport);
    }

    static Answer body(QByteArray bytes, int status = 200)
    {
        return Answer {.status = status, .body = std::move(bytes)};
    }

    // Plan `id`: its plan times (`planTimes`), its LIVE answer, and its next plan (none: Planning
    // Center reports none).
    void plan(const QString &id, const QJsonArray &planTimes, Answer live, std::optional<QString> next = std::nullopt)
    {
        planAlone(id, planTimes, std::move(live));
        nextPlan(id,
            body(pcjson::document(
                next ? QJsonValue(pcjson::resource(QStringLiteral("Plan"), *next)) : QJsonValue(QJsonArray()))));
    }

    // Plan `id` without an answer about its next plan (the test gives one with nextPlan).
    void planAlone(const QString &id, const QJsonArray &planTimes, Answer live)
    {
        transport->route("GET", plansPath + id + QStringLiteral("/plan_times"), body(pcjson::document(planTimes)));
        transport->route("GET", plansPath + id + QStringLiteral("/live"), std::move(live));
    }

    void nextPlan(const QString &id, Answer answer)
    {
        transport->route("GET", plansPath + id + QStringLiteral("/next_plan"), std::move(answer));
    }

    // LIVE reporting nothing: no current and no next item.
    static Answer idle() { return body(pcscenario::live(std::nullopt, std::nullopt)); }

    // The requests made, each as the part of its path after ".../plans/" (or the whole path).
    std::vector<QString> requested() const
    {
        std::vector<QString> paths;
        for (const HTTPRequest &request : transport->requests()) {
            const QString path = request.url.path();
            paths.push_back(path.startsWith(plansPath) ? path.mid(plansPath.size()) : path);
        }
        return paths;
    }

    VirtualClock clock;
    // Roomy, so that long walks do not wait for tokens on the virtual clock.
    TimerRequestBudget budget {TimerRequestBudget::Limits {100, 100}, clock};
    std::shared_ptr<FakePlanningCenterCredentialStore> store = std::make_shared<FakePlanningCenterCredentialStore>();
    std::shared_ptr<FakePlanningCenterTransport> transport;
    std::unique_ptr<PlanningCenterAccount> account;
    std::unique_ptr<PlanningCenterClient> client;
};

} // namespace veltrane::testing
