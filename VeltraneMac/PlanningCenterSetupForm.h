#pragma once

#include "model/PlanningCenterChoice.h"
#include "model/SharedTimerSource.h"
#include "planningcenter/PlanningCenterServiceTime.h"
#include "planningcenter/PlanningCenterSignIn.h"
#include "planningcenter/records/PlanningCenterSelection.h"
#include "platform/SharedTask.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

class PlanningCenterAccount;
class PlanningCenterClient;
class TimerStore;

// The state and steps of the Planning Center source form (PlanningCenterSetupView shows it):
// sign-in and sign-out, the three catalogue loads, the mode rules and the save. Each load is a
// task keyed by what it reads (the account's revision; the service and the past toggle; the
// plan): a changed key cancels the running one and starts a new one, and a load drops an
// answer whose inputs changed while it ran. Closing the form cancels the loads and the sign-in.
// Main thread only.
class PlanningCenterSetupForm final : public QObject {
    Q_OBJECT

public:
    using ClientMaker = std::function<std::shared_ptr<PlanningCenterClient>(PlanningCenterAccount &)>;

    struct Environment {
        TimerStore &store;
        PlanningCenterAccount &account;
        // A new client for one request.
        ClientMaker makeClient;
        PlanningCenterSignIn::Environment signIn;
    };

    // A form for a new source (`editing` none) or for the edited one; the loads start at once.
    PlanningCenterSetupForm(
        Environment environment, std::optional<SharedTimerSource> editing, QObject *parent = nullptr);
    ~PlanningCenterSetupForm() override;

    PlanningCenterAccount &account() const { return m_environment.account; }
    PlanningCenterSignIn &signIn() { return m_signIn; }
    bool isEditing() const { return m_editing.has_value(); }

    const QList<PlanningCenterChoice> &services() const { return m_services; }
    const QList<PlanningCenterChoice> &plans() const { return m_plans; }
    const QList<PlanningCenterServiceTime> &times() const { return m_times; }
    const QString &serviceID() const { return m_serviceID; }
    const QString &planID() const { return m_planID; }
    const QString &timeID() const { return m_timeID; }
    const QString &name() const { return m_name; }
    bool past() const { return m_past; }
    bool loadingServices() const { return m_loadingServices; }
    bool loadingPlans() const { return m_loadingPlans; }
    bool loadingTimes() const { return m_loadingTimes; }
    PlanningCenterCountdownMode mode() const { return m_mode; }
    PlanningCenterServiceTimeMode serviceMode() const { return m_serviceMode; }
    PlanningCenterPlanMode planMode() const { return m_planMode; }
    const std::optional<QString> &error() const { return m_error; }

    void setServiceID(const QString &id);
    // The plan shown again loads its times again when they did not load.
    void setPlanID(const QString &id);
    void setTimeID(const QString &id);
    void setName(const QString &name);
    void setPast(bool past);
    // "Follow Upcoming Plans": on also follows the LIVE service and lists upcoming plans.
    void setFollowUpcomingPlans(bool follow);
    void setMode(PlanningCenterCountdownMode mode);
    // To automatic: the chosen time stays when listed, else the first listed one is taken.
    void setServiceMode(PlanningCenterServiceTimeMode mode);

    void startSignIn();
    bool canSave() const;
    // True when the source was saved and the form should close; else `error` tells why.
    bool save();
    // Starts signing out; a failure shows in `error` and the account stays signed in. Closing
    // the form drops what the sign-out would show.
    void disconnectAccount();

Q_SIGNALS:
    // After any field above (or the sign-in's or the account's state) changed.
    void changed();

private:
    struct Load {
        QString key;
        SharedTask<void> task;
        quint64 generation = 0;
    };

    void fillFromEditing();
    void clearTimes();
    void takeFirstTimeUnlessListed();
    // Restarts the loads whose key changed, then tells the view.
    void update();
    // Ends a load that is still current: its failure shows, its flag ends.
    void endLoad(bool &loadingFlag, std::optional<QString> failure);
    void restart(Load &load, QString key, bool &loadingFlag,
        QCoro::Task<void> (*body)(QPointer<PlanningCenterSetupForm>, quint64, CancellationToken));
    QString servicesKey() const;
    QString plansKey() const;
    static QCoro::Task<void> runDisconnect(QPointer<PlanningCenterSetupForm> self, CancellationToken token);

    static QCoro::Task<void> loadServices(
        QPointer<PlanningCenterSetupForm> self, quint64 generation, CancellationToken token);
    static QCoro::Task<void> loadPlans(
        QPointer<PlanningCenterSetupForm> self, quint64 generation, CancellationToken token);
    static QCoro::Task<void> loadServiceTimes(
        QPointer<PlanningCenterSetupForm> self, quint64 generation, CancellationToken token);
    // The service-time load's steps, also run by the plan load for its remembered plan, as run
    // `run` (taken in m_timesRun). True when the run was still the latest when it ended.
    static QCoro::Task<bool> runServiceTimes(
        QPointer<PlanningCenterSetupForm> self, quint64 run, CancellationToken token);

    Environment m_environment;
    std::optional<SharedTimerSource> m_editing;
    PlanningCenterSignIn m_signIn;

    QList<PlanningCenterChoice> m_services;
    QList<PlanningCenterChoice> m_plans;
    QList<PlanningCenterServiceTime> m_times;
    // The plan whose times m_times lists: a time is saved only with its own plan.
    QString m_timesPlanID;
    QString m_serviceID;
    QString m_planID;
    QString m_timeID;
    QString m_name;
    bool m_past = false;
    bool m_loadingServices = false;
    bool m_loadingPlans = false;
    bool m_loadingTimes = false;
    PlanningCenterCountdownMode m_mode = PlanningCenterCountdownMode::endItemOnTime;
    PlanningCenterServiceTimeMode m_serviceMode = PlanningCenterServiceTimeMode::automatic;
    PlanningCenterPlanMode m_planMode = PlanningCenterPlanMode::automatic;
    std::optional<QString> m_error;

    Load m_servicesLoad;
    Load m_plansLoad;
    Load m_timesLoad;
    quint64 m_generations = 0;
    // The run that may write the times, their flag and the chosen time.
    quint64 m_timesRun = 0;
    CancellationSource m_disconnecting;
};

} // namespace veltrane
