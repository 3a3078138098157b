/*
 * Drives a form that picks a service, a plan and a time from Planning Center and saves them as a
 * timer source. Choices that need other lists, and account changes, lead to update(), which
 * restarts the loads whose key no longer fits; a finished load calls update() again, so one choice
 * leads on to the next list. Coroutines hold the form weakly and write to it only while their
 * number is the current one. The times have an owner number of their own, m_timesRun, because a
 * plan load fetches them too. save() counts on canSave() having been true.
 */
#include "VeltraneMac/PlanningCenterSetupForm.h"

#include "BuildSettings.h"
#include "VeltraneMac/FailureText.h"
#include "VeltraneMac/SaveFromSheet.h"
#include "model/SharedTimerError.h"
#include "model/TimerStore.h"
#include "planningcenter/PlanningCenterAccount.h"
#include "planningcenter/PlanningCenterClient.h"
#include "planningcenter/records/PlanningCenterError.h"
#include "platform/Text.h"

#include <algorithm>

namespace veltrane {

namespace {

// An empty id is never held, even if an entry's id were empty, so "nothing chosen" cannot pass for
// a valid choice.
template <typename Entry> bool holds(const QList<Entry> &entries, const QString &id)
{
    return !id.isEmpty()
        && std::any_of(entries.begin(), entries.end(), [&id](const Entry &entry) { return entry.id == id; });
}

QString loadFailureText(const std::exception &error)
{
    return serviceFailureText<PlanningCenterError>(
        error, QStringLiteral("Planning Center could not be reached. Check the connection and try again."));
}

} // namespace

PlanningCenterSetupForm::PlanningCenterSetupForm(
    Environment environment, std::optional<SharedTimerSource> editing, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_editing(std::move(editing))
    , m_signIn(m_environment.signIn)
{
    connect(&m_signIn, &PlanningCenterSignIn::changed, this, &PlanningCenterSetupForm::changed);
    // Goes to update() rather than straight to the signal, because the account's revision is the
    // key of the services load.
    connect(&m_environment.account, &PlanningCenterAccount::changed, this, &PlanningCenterSetupForm::update);
    // Filled before the first update(), so the first loads already carry the edited source's ids
    // and need no restart.
    fillFromEditing();
    update();
}

PlanningCenterSetupForm::~PlanningCenterSetupForm()
{
    for (Load *load : {&m_servicesLoad, &m_plansLoad, &m_timesLoad})
        load->task.cancel();
    m_signIn.cancel();
    // Only keeps a late failure from being shown; runDisconnect() does not pass this token to the
    // sign-out.
    m_disconnecting.cancel();
}

void PlanningCenterSetupForm::fillFromEditing()
{
    m_name = m_editing ? m_editing->name : QString();
    if (!m_editing || !m_editing->planningCenter)
        return;
    const PlanningCenterSelection &selection = *m_editing->planningCenter;
    m_serviceID = selection.serviceTypeID;
    m_planID = selection.planID;
    m_timeID = selection.planTimeID;
    // The form offers two LIVE item modes; a source of the third is edited as "End Item on Time".
    m_mode = selection.countdownMode == PlanningCenterCountdownMode::endServiceOnTime
        ? PlanningCenterCountdownMode::endItemOnTime
        : selection.countdownMode;
    m_serviceMode = selection.serviceTimeMode;
    m_planMode = selection.planMode;
}

QString PlanningCenterSetupForm::servicesKey() const
{
    return m_environment.account.revision().toString();
}

// Service "12" gives "12:false" for upcoming and "12:true" for past plans, so changing either the
// service or the past switch reloads the plans.
QString PlanningCenterSetupForm::plansKey() const
{
    return m_serviceID + u':' + (m_past ? QStringLiteral("true") : QStringLiteral("false"));
}

void PlanningCenterSetupForm::update()
{
    const QPointer<PlanningCenterSetupForm> self(this);
    // Generation 0 means never started. The key alone could not tell: an unset times key equals
    // the empty plan id of a new form. A failed load keeps its key and so is not retried by a mere
    // update().
    if (m_servicesLoad.generation == 0 || m_servicesLoad.key != servicesKey())
        restart(m_servicesLoad, servicesKey(), m_loadingServices, &loadServices);
    if (m_plansLoad.generation == 0 || m_plansLoad.key != plansKey())
        restart(m_plansLoad, plansKey(), m_loadingPlans, &loadPlans);
    if (m_timesLoad.generation == 0 || m_timesLoad.key != m_planID) {
        // This relies on the body not running before m_timesRun is set below, since
        // runServiceTimes() leaves at once when its number is not the owner's.
        restart(m_timesLoad, m_planID, m_loadingTimes, &loadServiceTimes);
        // The new load owns the times from now on, also against a plan load's run. The times
        // listed were another plan's: none are listed until this plan's own have loaded.
        m_timesRun = m_timesLoad.generation;
        // Raised before the load gets to run, so canSave() refuses in the meantime too.
        m_loadingTimes = !m_planID.isEmpty();
        clearTimes();
    }
    Q_EMIT changed();
}

void PlanningCenterSetupForm::restart(Load &load, QString key, bool &loadingFlag,
    QCoro::Task<void> (*body)(QPointer<PlanningCenterSetupForm>, quint64, CancellationToken))
{
    load.task.cancel();
    // The cancelled load ends its flag now; it touches nothing once it resumes.
    loadingFlag = false;
    load.key = std::move(key);
    // One counter serves the three loads and the plan load's own times runs, so no number ever
    // stands for two of them. A cancelled load that resumes with 4 finds 5 here and writes
    // nothing.
    load.generation = ++m_generations;
    load.task = SharedTask<void>::start([self = QPointer(this), generation = load.generation, body](
                                            CancellationToken token) { return body(self, generation, token); });
}

QCoro::Task<void> PlanningCenterSetupForm::loadServices(
    QPointer<PlanningCenterSetupForm> self, quint64 generation, CancellationToken token)
{
    const auto current = [&] { return self && self->m_servicesLoad.generation == generation && !token.isCancelled(); };
    if (!current())
        co_return;
    PlanningCenterAccount &account = self->m_environment.account;
    // Signed out, the lists go but the chosen ids stay, so a later sign-in can find them again.
    if (!account.signedIn()) {
        self->m_services.clear();
        self->m_plans.clear();
        self->clearTimes();
        Q_EMIT self->changed();
        co_return;
    }
    self->m_loadingServices = true;
    Q_EMIT self->changed();
    // A slot of the signal may have closed the form or started a newer load.
    if (!current())
        co_return;
    // Copied out because the second client is made after a wait, when the form and its environment
    // may be gone.
    const ClientMaker makeClient = self->m_environment.makeClient;
    TimerStore &store = self->m_environment.store;
    std::optional<QString> failure;
    try {
        const std::shared_ptr<PlanningCenterClient> organizationClient = makeClient(account);
        const PlanningCenterChoice organization = co_await organizationClient->fetchOrganization(token);
        const std::shared_ptr<PlanningCenterClient> typesClient = makeClient(account);
        const QList<PlanningCenterChoice> types = co_await typesClient->fetchServiceTypes(token);
        // The account may have changed hands during the two requests; service types of another
        // organization are then dropped and the list stays as it was.
        if (current() && account.credentialOrganizationID() == organization.id) {
            // Applying the names to the store may set off slots that reach this form, hence the
            // second check before the list is written.
            store.applyServiceTypeNames(types, organization.id);
            if (current()) {
                self->m_services = types;
                self->m_error.reset();
            }
        }
    } catch (const Cancelled &) {
    } catch (const std::exception &error) {
        failure = loadFailureText(error);
    }
    // A load that has been replaced must not lower the flag: restart() did so already, and it may
    // be up again for the successor.
    if (current())
        self->endLoad(self->m_loadingServices, std::move(failure));
}

QCoro::Task<void> PlanningCenterSetupForm::loadPlans(
    QPointer<PlanningCenterSetupForm> self, quint64 generation, CancellationToken token)
{
    const auto current = [&] { return self && self->m_plansLoad.generation == generation && !token.isCancelled(); };
    if (!current())
        co_return;
    PlanningCenterAccount &account = self->m_environment.account;
    if (!account.signedIn() || self->m_serviceID.isEmpty()) {
        self->m_plans.clear();
        self->clearTimes();
        Q_EMIT self->changed();
        co_return;
    }
    // Taken before the wait, so that the answer is judged against what was asked for and not
    // against a choice made since.
    const QString serviceID = self->m_serviceID;
    const QString planID = self->m_planID;
    const bool past = self->m_past;
    self->m_plans.clear();
    self->clearTimes();
    self->m_loadingPlans = true;
    Q_EMIT self->changed();
    if (!current())
        co_return;
    const std::shared_ptr<PlanningCenterClient> client = self->m_environment.makeClient(account);
    std::optional<QString> failure;
    try {
        const QList<PlanningCenterChoice> plans = co_await client->fetchPlans(serviceID, past, token);
        if (current() && self->m_serviceID == serviceID) {
            self->m_plans = plans;
            if (holds(plans, planID)) {
                Q_EMIT self->changed();
                if (!current())
                    co_return;
                // The remembered plan stays: its times are loaded again, by a run of its own.
                const quint64 timesRun = self->m_timesRun = ++self->m_generations;
                // A times load still under way finds m_timesRun moved on and leaves the list to
                // this run. False comes back when yet another run took over or the load was
                // cancelled before it began.
                const bool timesCurrent = co_await runServiceTimes(self, timesRun, token);
                if (!current())
                    co_return;
                if (timesCurrent)
                    self->m_error.reset();
            } else {
                // With plans 7 and 8 and the remembered plan 5 gone, following plans takes 7,
                // while a fixed plan becomes empty and waits for a choice. endLoad() then calls
                // update(), which sees the new id and loads its times.
                self->m_planID = self->m_planMode == PlanningCenterPlanMode::automatic && !plans.isEmpty()
                    ? plans.first().id
                    : QString();
                self->m_timeID.clear();
                self->m_error.reset();
            }
        }
    } catch (const Cancelled &) {
    } catch (const std::exception &error) {
        failure = loadFailureText(error);
    }
    if (current())
        self->endLoad(self->m_loadingPlans, std::move(failure));
}

QCoro::Task<void> PlanningCenterSetupForm::loadServiceTimes(
    QPointer<PlanningCenterSetupForm> self, quint64 generation, CancellationToken token)
{
    const auto current = [&] { return self && self->m_timesLoad.generation == generation && !token.isCancelled(); };
    if (!current())
        co_return;
    // The load's generation serves as its run number, as update() set m_timesRun to it. The result
    // is not needed, because the check below asks about the load, not about the times.
    co_await runServiceTimes(self, generation, token);
    if (current())
        self->update();
}

// Fetches the times for the chosen plan and returns whether this run still owns them at its end.
// After a fetch it lowers the flag without a signal, so the caller has to announce the outcome, as
// both do through update().
QCoro::Task<bool> PlanningCenterSetupForm::runServiceTimes(
    QPointer<PlanningCenterSetupForm> self, quint64 run, CancellationToken token)
{
    // The times, their flag and their choice belong to the latest run: a plan chosen meanwhile
    // starts another, and this one then leaves them alone.
    const auto owns = [&] { return self && self->m_timesRun == run; };
    if (!owns() || token.isCancelled())
        co_return false;
    PlanningCenterAccount &account = self->m_environment.account;
    if (!account.signedIn() || self->m_serviceID.isEmpty() || self->m_planID.isEmpty()) {
        self->clearTimes();
        self->m_loadingTimes = false;
        Q_EMIT self->changed();
        // Asked again because a slot of the signal may have started another run or deleted the
        // form.
        co_return owns();
    }
    const QString serviceID = self->m_serviceID;
    const QString planID = self->m_planID;
    self->m_loadingTimes = true;
    Q_EMIT self->changed();
    PlanningCenterSelection lookup;
    // The lookup needs an organization and a plan time to be a selection; neither is read.
    lookup.organizationID = account.credentialOrganizationID().value_or(QStringLiteral("pending"));
    lookup.serviceTypeID = serviceID;
    lookup.planID = planID;
    lookup.planTimeID = QStringLiteral("pending");
    lookup.countdownMode = PlanningCenterCountdownMode::endItemOnTime;
    lookup.serviceTimeMode = PlanningCenterServiceTimeMode::automatic;
    lookup.planMode = PlanningCenterPlanMode::fixed;
    std::optional<QString> failure;
    try {
        // A slot of that change may have chosen another plan or closed the form.
        if (!owns())
            throw Cancelled();
        token.throwIfCancelled();
        const std::shared_ptr<PlanningCenterClient> client = self->m_environment.makeClient(account);
        const QList<PlanningCenterServiceTime> times = co_await client->fetchServiceTimes(lookup, token);
        if (owns() && !token.isCancelled() && self->m_serviceID == serviceID && self->m_planID == planID) {
            self->m_times = times;
            // Records whose times are listed; canSave() compares it with the chosen plan.
            self->m_timesPlanID = planID;
            // With times a and b listed, a chosen b stays. A chosen c becomes a in automatic mode
            // and empty in fixed mode, so that the user has to pick.
            if (!holds(times, self->m_timeID))
                self->m_timeID = self->m_serviceMode == PlanningCenterServiceTimeMode::automatic && !times.isEmpty()
                    ? times.first().id
                    : QString();
            self->m_error.reset();
        }
    } catch (const Cancelled &) {
    } catch (const std::exception &error) {
        failure = loadFailureText(error);
    }
    if (!owns())
        co_return false;
    // Still the latest run: its flag ends even when cancelled, but only a live run's failure shows.
    if (failure && !token.isCancelled()) {
        self->m_error = failure;
        self->clearTimes();
    }
    self->m_loadingTimes = false;
    co_return true;
}

// Without a failure the earlier error stays; clearing it is up to the load that succeeded. The
// flag falls before update(), whose signal makes listeners read it.
void PlanningCenterSetupForm::endLoad(bool &loadingFlag, std::optional<QString> failure)
{
    if (failure)
        m_error = std::move(failure);
    loadingFlag = false;
    update();
}

// The chosen plan is kept for now: the plan load that follows decides whether the new service has
// it.
void PlanningCenterSetupForm::setServiceID(const QString &id)
{
    if (id == m_serviceID)
        return;
    m_serviceID = id;
    update();
}

void PlanningCenterSetupForm::setPlanID(const QString &id)
{
    if (id == m_planID) {
        // Choosing the same plan again works as a retry, but only when its times are neither
        // listed nor on their way. The emptied key then differs from the plan id, which makes
        // update() start the load.
        if (id.isEmpty() || m_loadingPlans || m_loadingTimes || m_timesPlanID == id)
            return;
        m_timesLoad.key.clear();
    }
    m_planID = id;
    update();
}

void PlanningCenterSetupForm::setTimeID(const QString &id)
{
    if (id == m_timeID)
        return;
    m_timeID = id;
    Q_EMIT changed();
}

// Unlike the other setters, this one announces nothing.
void PlanningCenterSetupForm::setName(const QString &name)
{
    m_name = name;
}

void PlanningCenterSetupForm::setPast(bool past)
{
    if (past == m_past)
        return;
    m_past = past;
    update();
}

// Following turns off past plans and makes the service time automatic as well. Turning it off
// again restores neither. If past was on, the plans key changes and update() reloads the list.
void PlanningCenterSetupForm::setFollowUpcomingPlans(bool follow)
{
    m_planMode = follow ? PlanningCenterPlanMode::automatic : PlanningCenterPlanMode::fixed;
    if (follow) {
        m_past = false;
        if (m_serviceMode != PlanningCenterServiceTimeMode::automatic) {
            m_serviceMode = PlanningCenterServiceTimeMode::automatic;
            takeFirstTimeUnlessListed();
        }
    }
    update();
}

void PlanningCenterSetupForm::setMode(PlanningCenterCountdownMode mode)
{
    m_mode = mode;
    Q_EMIT changed();
}

void PlanningCenterSetupForm::setServiceMode(PlanningCenterServiceTimeMode mode)
{
    if (mode == m_serviceMode)
        return;
    m_serviceMode = mode;
    // Automatic fills in a missing time at once from the listed ones; going back to fixed keeps
    // the current choice.
    if (mode == PlanningCenterServiceTimeMode::automatic)
        takeFirstTimeUnlessListed();
    Q_EMIT changed();
}

// List and plan id go together, so times left from one plan can never count as another's. The
// loading flag is the caller's to settle.
void PlanningCenterSetupForm::clearTimes()
{
    m_times.clear();
    m_timesPlanID.clear();
}

void PlanningCenterSetupForm::takeFirstTimeUnlessListed()
{
    if (!holds(m_times, m_timeID))
        m_timeID = m_times.isEmpty() ? QString() : m_times.first().id;
}

void PlanningCenterSetupForm::startSignIn()
{
    m_signIn.start(m_environment.account);
}

// Ids remembered from an edited source do not count until freshly loaded lists contain them, and
// no load may be running that could still change a choice.
bool PlanningCenterSetupForm::canSave() const
{
    const PlanningCenterAccount &account = m_environment.account;
    return account.signedIn() && account.credentialOrganizationID().has_value() && holds(m_services, m_serviceID)
        && holds(m_plans, m_planID) && m_timesPlanID == m_planID && holds(m_times, m_timeID) && !m_loadingServices
        && !m_loadingPlans && !m_loadingTimes;
}

bool PlanningCenterSetupForm::save()
{
    const auto service = std::find_if(m_services.begin(), m_services.end(),
        [this](const PlanningCenterChoice &choice) { return choice.id == m_serviceID; });
    // The entry is needed for its name; without it nothing is saved and no error is set.
    if (service == m_services.end())
        return false;
    PlanningCenterSelection selection;
    selection.organizationID = m_environment.account.credentialOrganizationID().value_or(QString());
    selection.serviceTypeID = m_serviceID;
    selection.planID = m_planID;
    selection.planTimeID = m_timeID;
    selection.countdownMode = m_mode;
    selection.serviceTimeMode = m_serviceMode;
    selection.planMode = m_planMode;
    // A name of nothing but white space leaves the type name unset. A long one is cut between
    // whole graphemes, so no composed character is split.
    if (const QString trimmed = trimmedWhitespaceAndNewlines(service->name); !trimmed.isEmpty())
        selection.serviceTypeName = graphemePrefix(trimmed, PlanningCenterSelection::serviceTypeNameLengthLimit);

    TimerStore::SourceForm form;
    form.endpoint = QString::fromUtf8(build::planningCenterAPIBase);
    form.name = m_name;
    // An edited source keeps its id; a new one leaves it unset.
    if (m_editing)
        form.id = m_editing->id;
    form.provider = SharedTimerProvider::planningCenter;
    form.planningCenter = selection;
    // A returned text means failure: it becomes the form's error and the caller learns from false
    // that the form must stay open.
    if (std::optional<QString> failure = saveFromSheet(m_environment.store, form)) {
        m_error = std::move(failure);
        Q_EMIT changed();
        return false;
    }
    return true;
}

void PlanningCenterSetupForm::disconnectAccount()
{
    // An earlier disconnect still waiting loses its say, so its failure cannot appear over the new
    // attempt.
    m_disconnecting.cancel();
    m_disconnecting = CancellationSource();
    // Runs on by itself; it re-checks the form and its token once the keychain answers.
    runDisconnect(QPointer(this), m_disconnecting.token());
}

QCoro::Task<void> PlanningCenterSetupForm::runDisconnect(
    QPointer<PlanningCenterSetupForm> self, CancellationToken token)
{
    std::optional<QString> failure;
    try {
        // The account is the composition root's and outlives the form.
        QCoro::Task<void> signingOut = self->m_environment.account.signOut();
        co_await std::move(signingOut);
    } catch (const std::exception &error) {
        failure = failureText(error, SharedTimerError::description(SharedTimerError::storage));
    }
    // The form may have closed during the wait, so it is tested before its first use after it.
    // Success sets nothing here.
    if (!failure || !self || token.isCancelled())
        co_return;
    self->m_error = std::move(failure);
    Q_EMIT self->changed();
}

} // namespace veltrane
