/*
 * Lets the user sign in to Planning Center, choose a service, plan and service times, and save the
 * choice as a timer source. The constructor builds the rows once; render then shows, hides and
 * fills them from PlanningCenterSetupForm, which holds the choices. Control runs in a circle: a
 * widget's signal for a user action calls a setter of the form, the form's `changed` signal runs
 * render, and render writes the form's values back to the widgets. A successful save ends in the
 * environment's `dismiss`, which is left to take the sheet away.
 */
#include "VeltraneMac/ui/PlanningCenterSetupView.h"

#include "VeltraneMac/ui/FormStyle.h"
#include "VeltraneMac/ui/MacLook.h"
#include "VeltraneMac/ui/MakerLinks.h"
#include "planningcenter/PlanningCenterAccount.h"
#include "planningcenter/PlanningCenterOAuthConfiguration.h"
#include "platform/LocalTimeText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrane {

using namespace formStyle;

namespace {

// Only the start is shown, so two times that start together read alike; the id stored with each
// picker row tells them apart.
QString serviceTimeText(const PlanningCenterServiceTime &time)
{
    return localAbbreviatedDateTime(time.start);
}

} // namespace

// The form is built from the stored m_environment, because the parameter has been moved from by
// then. Members are initialized in the order of their declaration, so m_environment must stay
// declared before m_form.
PlanningCenterSetupView::PlanningCenterSetupView(
    Environment environment, std::optional<SharedTimerSource> editing, QWidget *parent)
    : QDialog(parent)
    , m_environment(std::move(environment))
    , m_form(std::make_unique<PlanningCenterSetupForm>(m_environment.form, std::move(editing)))
{
    setObjectName(QStringLiteral("planningCenterSetup"));
    setWindowTitle(QStringLiteral("Planning Center"));
    // Blocks only the window this sheet belongs to, not the whole application.
    setWindowModality(Qt::WindowModal);
    // Wide enough that the footnotes wrap into a few lines.
    setMinimumWidth(520);
    auto *outer = new QVBoxLayout(this);
    // The sections go into `layout`, the scrolling body; the button row is added to `outer` and so
    // is not part of that body.
    QVBoxLayout *layout = addScrollingBody(*this, *outer);

    layout->addWidget(makerLinks::churchTeamSection(m_environment.links, this));

    m_accountSection = new QGroupBox(QStringLiteral("Planning Center"), this);
    m_accountSection->setObjectName(QStringLiteral("planningCenterSection"));
    auto *accountRows = new QVBoxLayout(m_accountSection);
    m_organizationRow = new QWidget;
    m_organizationRow->setObjectName(QStringLiteral("organizationRow"));
    auto *organizationLayout = new QHBoxLayout(m_organizationRow);
    organizationLayout->setContentsMargins(0, 0, 0, 0);
    auto *shield = new QLabel;
    shield->setObjectName(QStringLiteral("organizationSymbol"));
    look::setSymbol(*shield, look::Symbol::checkmarkShield);
    // Empty until render puts in the organization's name.
    m_organization = plainLabel(QString(), QStringLiteral("organizationLabel"));
    organizationLayout->addWidget(shield);
    organizationLayout->addWidget(m_organization, 1);
    m_savedFootnote
        = footnote(QStringLiteral("Your sign-in stays saved securely on this computer and refreshes automatically."),
            QStringLiteral("savedFootnote"));
    m_disconnect = new QPushButton(QStringLiteral("Disconnect This Computer"));
    m_disconnect->setObjectName(QStringLiteral("disconnectButton"));
    setDestructive(*m_disconnect);
    connect(m_disconnect, &QPushButton::clicked, this, &PlanningCenterSetupView::askToDisconnect);
    m_signIn = new QPushButton(QStringLiteral("Sign in to Planning Center"));
    m_signIn->setObjectName(QStringLiteral("signInButton"));
    connect(m_signIn, &QPushButton::clicked, m_form.get(), &PlanningCenterSetupForm::startSignIn);
    // Why the sign-in button is off in a build without a usable client identifier.
    m_notSetUp = footnote(
        QStringLiteral("Planning Center sign-in is not set up in this build."), QStringLiteral("signInNotSetUpNote"));
    m_waiting = plainLabel(QStringLiteral("Waiting for Planning Center…"), QStringLiteral("waitingLabel"));
    m_cancelSignIn = new QPushButton(QStringLiteral("Cancel Sign-in"));
    m_cancelSignIn->setObjectName(QStringLiteral("cancelSignInButton"));
    // The sign-in object is fetched from the form at the click, so no reference to it is kept
    // here.
    connect(m_cancelSignIn, &QPushButton::clicked, this, [this] { m_form->signIn().cancel(); });
    m_choiceFootnote = footnote(QStringLiteral("Choose your own church account. Veltrane reads Services timing and "
                                               "does not operate LIVE or edit plans."),
        QStringLiteral("choiceFootnote"));
    m_signInError = errorLabel(QStringLiteral("signInError"));
    // All the account rows are added once, in the order they appear; render shows the subset that
    // fits the sign-in state, and the hidden ones take no space.
    for (QWidget *widget : std::initializer_list<QWidget *> {m_organizationRow, m_savedFootnote, m_disconnect, m_signIn,
             m_notSetUp, m_waiting, m_cancelSignIn, m_choiceFootnote, m_signInError})
        accountRows->addWidget(widget);
    layout->addWidget(m_accountSection);

    m_serviceSection = new QGroupBox(QStringLiteral("Campus and service"), this);
    m_serviceSection->setObjectName(QStringLiteral("serviceSection"));
    m_serviceRows = new QFormLayout(m_serviceSection);
    m_loadingServices = plainLabel(QStringLiteral("Loading services…"), QStringLiteral("loadingServices"));
    m_service = new QComboBox;
    m_service->setObjectName(QStringLiteral("servicePicker"));
    // `activated` is raised only by the user's choice, not when render refills the picker or sets
    // its index, so a redraw is not written back to the form as if it were a choice. The same
    // holds for the other pickers. The first row, "Choose a service", carries an empty id, so
    // picking it hands the form an empty service id.
    connect(m_service, &QComboBox::activated, this,
        [this](int index) { m_form->setServiceID(m_service->itemData(index).toString()); });
    m_follow = new QCheckBox(QStringLiteral("Follow Upcoming Plans"));
    m_follow->setObjectName(QStringLiteral("followUpcomingPlans"));
    // `clicked` rather than `toggled`, because render's setChecked raises `toggled` as well and
    // would call the setter again.
    connect(m_follow, &QCheckBox::clicked, m_form.get(), &PlanningCenterSetupForm::setFollowUpcomingPlans);
    m_planFootnote = footnote(QString(), QStringLiteral("planFootnote"));
    m_past = new QCheckBox(QStringLiteral("Show Recent Past Plans"));
    m_past->setObjectName(QStringLiteral("showPastPlans"));
    connect(m_past, &QCheckBox::clicked, m_form.get(), &PlanningCenterSetupForm::setPast);
    m_loadingPlans = plainLabel(QStringLiteral("Loading plans…"), QStringLiteral("loadingPlans"));
    m_plan = new QComboBox;
    m_plan->setObjectName(QStringLiteral("planPicker"));
    connect(m_plan, &QComboBox::activated, this,
        [this](int index) { m_form->setPlanID(m_plan->itemData(index).toString()); });
    m_loadingTimes = plainLabel(QStringLiteral("Loading service times…"), QStringLiteral("loadingTimes"));
    m_time = new QComboBox;
    m_time->setObjectName(QStringLiteral("serviceTimePicker"));
    connect(m_time, &QComboBox::activated, this,
        [this](int index) { m_form->setTimeID(m_time->itemData(index).toString()); });
    // Takes the place of the service time picker while the times are not fixed; render shows at
    // most one of the two rows.
    m_following = plainLabel(QString(), QStringLiteral("followingTimes"));
    m_name = new QLineEdit(m_form->name());
    m_name->setObjectName(QStringLiteral("sourceName"));
    // `textEdited` is raised for typing but not for setText, so the name that render writes does
    // not come back as an edit.
    connect(m_name, &QLineEdit::textEdited, m_form.get(), &PlanningCenterSetupForm::setName);
    // Short lines, unwrapped: no row's height depends on its width (see wrappedRow).
    for (QLabel *label : {m_loadingServices, m_loadingPlans, m_loadingTimes, m_following})
        label->setWordWrap(false);
    // Added as whole rows because render hides them with setRowVisible, which takes a row's label
    // away together with its field.
    m_serviceRows->addRow(m_loadingServices);
    m_serviceRows->addRow(QStringLiteral("Service"), m_service);
    m_serviceRows->addRow(m_follow);
    m_serviceRows->addRow(wrappedRow(m_planFootnote));
    m_serviceRows->addRow(m_past);
    m_serviceRows->addRow(m_loadingPlans);
    m_serviceRows->addRow(QStringLiteral("Plan"), m_plan);
    m_serviceRows->addRow(m_loadingTimes);
    m_serviceRows->addRow(QStringLiteral("Service Time"), m_time);
    m_serviceRows->addRow(QStringLiteral("Service Times"), m_following);
    m_serviceRows->addRow(QStringLiteral("Source name (optional)"), m_name);
    layout->addWidget(m_serviceSection);

    m_clockSection = new QGroupBox(QStringLiteral("Clock Settings"), this);
    m_clockSection->setObjectName(QStringLiteral("clockSection"));
    m_clockRows = new QFormLayout(m_clockSection);
    m_mode = new QComboBox;
    m_mode->setObjectName(QStringLiteral("liveItemMode"));
    // The enum value travels as the item's data and is cast back when chosen, so the order of the
    // items can change without changing their meaning.
    m_mode->addItem(QStringLiteral("End Item on Time"), int(PlanningCenterCountdownMode::endItemOnTime));
    m_mode->addItem(QStringLiteral("Full Item Length"), int(PlanningCenterCountdownMode::fullLength));
    connect(m_mode, &QComboBox::activated, this,
        [this](int index) { m_form->setMode(PlanningCenterCountdownMode(m_mode->itemData(index).toInt())); });
    m_serviceMode = new QComboBox;
    m_serviceMode->setObjectName(QStringLiteral("serviceTimesMode"));
    m_serviceMode->addItem(QStringLiteral("Follow LIVE Service"), int(PlanningCenterServiceTimeMode::automatic));
    m_serviceMode->addItem(QStringLiteral("One Service Time"), int(PlanningCenterServiceTimeMode::fixed));
    connect(m_serviceMode, &QComboBox::activated, this, [this](int index) {
        m_form->setServiceMode(PlanningCenterServiceTimeMode(m_serviceMode->itemData(index).toInt()));
    });
    m_modeFootnote = footnote(QString(), QStringLiteral("modeFootnote"));
    m_clockRows->addRow(QStringLiteral("LIVE Item Mode"), m_mode);
    m_clockRows->addRow(QStringLiteral("Service Times"), m_serviceMode);
    m_clockRows->addRow(wrappedRow(m_modeFootnote));
    m_clockRows->addRow(
        wrappedRow(footnote(QStringLiteral("Current Service counts to the planned service end. LIVE Item follows "
                                           "the current item. Select either clock in the sidebar after saving."),
            QStringLiteral("clockFootnote"))));
    layout->addWidget(m_clockSection);

    m_error = errorLabel(QStringLiteral("errorLabel"), this);
    layout->addWidget(m_error);
    layout->addStretch(1);

    // The callback reads m_environment when it runs, so it depends on the sheet still being alive,
    // and it goes through the same `dismiss` as a successful save.
    m_save = addSheetButtons(*this, *outer, QStringLiteral("Save"), [this] { m_environment.dismiss(); });
    connect(m_save, &QPushButton::clicked, this, &PlanningCenterSetupView::runSave);
    // The team link and the cancel button are made by helpers and have no member here, so they are
    // found by object name; renaming either would give a null pointer in this list. findChild sees
    // only widgets already inside the sheet, which is why this follows the sections and the button
    // row.
    formStyle::setTabOrder({findChild<QWidget *>(QStringLiteral("teamSetupLink")), m_disconnect, m_signIn,
        m_cancelSignIn, m_service, m_follow, m_past, m_plan, m_time, m_name, m_mode, m_serviceMode, m_save,
        findChild<QWidget *>(QStringLiteral("cancelButton"))});

    // Later changes arrive through `changed`; the first state has to be drawn by hand, after every
    // widget that render touches exists.
    connect(m_form.get(), &PlanningCenterSetupForm::changed, this, &PlanningCenterSetupView::render);
    render();
}

// Defaulted here, where PlanningCenterSetupForm is a complete type, as destroying m_form requires.
PlanningCenterSetupView::~PlanningCenterSetupView() = default;

// Redraws the whole sheet from the form instead of tracking what changed, so it can run at any
// time after construction and in any state. A new widget that depends on the form's state needs
// its line here.
void PlanningCenterSetupView::render()
{
    const PlanningCenterAccount &account = m_form->account();
    const bool signedIn = account.signedIn();
    const bool working = m_form->signIn().working();
    const bool automaticPlans = m_form->planMode() == PlanningCenterPlanMode::automatic;
    const bool fixedTimes = m_form->serviceMode() == PlanningCenterServiceTimeMode::fixed;
    // Taken before anything is hidden or disabled, since Qt moves the focus away from a widget
    // that goes. The QPointer turns null if the widget is deleted meanwhile.
    const QPointer<QWidget> hadFocus = focusWidget();

    // A signed-in account may have no organization name; the general text then stands in for it.
    m_organization->setText(account.organizationName().value_or(QStringLiteral("Connected to Planning Center")));
    for (QWidget *widget : std::initializer_list<QWidget *> {m_organizationRow, m_savedFootnote, m_disconnect})
        widget->setVisible(signedIn);
    m_signIn->setVisible(!signedIn);
    const bool configured = account.configuration().isUsable();
    // Off while a sign-in is running, so a second one cannot be started from this button, and off
    // when the configuration is not usable, which the note below explains.
    m_signIn->setEnabled(!working && configured);
    m_notSetUp->setVisible(!signedIn && !configured);
    m_waiting->setVisible(!signedIn && working);
    m_cancelSignIn->setVisible(!signedIn && working);
    m_choiceFootnote->setVisible(!signedIn);
    showText(*m_signInError, m_form->signIn().error());

    m_serviceSection->setVisible(signedIn);
    m_clockSection->setVisible(signedIn);
    m_serviceRows->setRowVisible(m_loadingServices, m_form->loadingServices());
    // Pairs of shown text and id. The leading row has an empty id, the same value the form's
    // serviceID() has when it is empty, so two services make three rows. The plan and time pickers
    // are filled in the same way.
    QList<std::pair<QString, QString>> rows {{QStringLiteral("Choose a service"), QString()}};
    for (const PlanningCenterChoice &service : m_form->services())
        rows.append({service.name, service.id});
    setRows(*m_service, rows, m_form->serviceID());
    m_follow->setChecked(automaticPlans);
    m_planFootnote->setText(automaticPlans
            ? QStringLiteral("Choose this service once. After its final service and LIVE items finish, the next plan "
                             "follows automatically, keeping your countdown names and Stage selection.")
            : QStringLiteral("This source stays on the plan you choose until you change it."));
    // Recent past plans matter only when one plan is picked by hand, so automatic following hides
    // the choice.
    m_serviceRows->setRowVisible(m_past, !automaticPlans);
    m_past->setChecked(m_form->past());
    m_serviceRows->setRowVisible(m_loadingPlans, m_form->loadingPlans());
    rows = {{QStringLiteral("Choose a plan"), QString()}};
    for (const PlanningCenterChoice &plan : m_form->plans())
        rows.append({plan.name, plan.id});
    setRows(*m_plan, rows, m_form->planID());
    // Plans belong to a service, so the picker stays visible but disabled while the service id is
    // empty.
    m_plan->setEnabled(!m_form->serviceID().isEmpty());
    // addRow made this label from its text, so it has no member and is looked up through its
    // field. The cast gives null for a missing label, and the text is then left alone.
    if (auto *label = qobject_cast<QLabel *>(m_serviceRows->labelForField(m_plan)))
        label->setText(automaticPlans ? QStringLiteral("Starting Plan") : QStringLiteral("Plan"));
    m_serviceRows->setRowVisible(m_loadingTimes, m_form->loadingTimes());
    rows = {{QStringLiteral("Choose a service time"), QString()}};
    for (const PlanningCenterServiceTime &time : m_form->times())
        rows.append({serviceTimeText(time), time.id});
    setRows(*m_time, rows, m_form->timeID());
    m_serviceRows->setRowVisible(m_time, fixedTimes);
    m_following->setText(QStringLiteral("Following %1 scheduled times").arg(m_form->times().size()));
    // Shown only when the times are not fixed and there are some: three times read "Following 3
    // scheduled times", while an empty list hides the row instead of announcing 0.
    m_serviceRows->setRowVisible(m_following, !fixedTimes && !m_form->times().isEmpty());
    // setText moves the cursor to the end and clears the undo history, so the field is written
    // only when it differs from the form; otherwise a redraw would disturb someone typing in the
    // middle of the name.
    if (m_name->text() != m_form->name())
        m_name->setText(m_form->name());

    // Found by the stored enum value, not by position. A value with no item would give -1 and
    // leave the picker without a selection.
    m_mode->setCurrentIndex(m_mode->findData(int(m_form->mode())));
    m_serviceMode->setCurrentIndex(m_serviceMode->findData(int(m_form->serviceMode())));
    // The choice between following the LIVE service and one fixed time is offered only for a plan
    // chosen by hand.
    m_clockRows->setRowVisible(m_serviceMode, !automaticPlans);
    m_modeFootnote->setText(m_form->mode() == PlanningCenterCountdownMode::fullLength
            ? QStringLiteral("Gives the current LIVE item its planned duration from its actual start.")
            : QStringLiteral("Shortens late items to their planned finish; early items keep their full length."));

    showText(*m_error, m_form->error());
    // The form alone decides whether the choices are complete enough to save; the button follows
    // it at each redraw.
    m_save->setEnabled(m_form->canSave());

    // Return runs sign-in until the account is connected, then "Save".
    setPrimary({m_signIn, m_cancelSignIn, m_disconnect, m_save}, signedIn ? m_save : m_signIn);
    // Where the focus goes if its widget has gone: the service picker once signed in, "Cancel
    // Sign-in" while waiting, else the sign-in button. Starting a sign-in, for example, disables
    // the button just clicked, so the focus passes to the cancel button. This runs last, when
    // visibility and enabling are settled.
    QWidget &next = signedIn ? static_cast<QWidget &>(*m_service) : working ? *m_cancelSignIn : *m_signIn;
    moveFocusFromGone(hadFocus, next);
}

void PlanningCenterSetupView::runSave()
{
    // Asks canSave() again, so save() is not called for choices the form refuses. When save()
    // answers false the sheet stays open with the choices in place.
    if (m_form->canSave() && m_form->save())
        m_environment.dismiss();
}

void PlanningCenterSetupView::askToDisconnect()
{
    // macOS shows no title on a message box, so the question is given as its text too.
    auto *confirmation
        = new QMessageBox(QMessageBox::Warning, QStringLiteral("Disconnect Planning Center on this computer?"),
            QStringLiteral("Disconnect Planning Center on this computer?"), QMessageBox::Cancel, this);
    confirmation->setObjectName(QStringLiteral("disconnectConfirmation"));
    confirmation->setInformativeText(
        QStringLiteral("Your saved plans and names stay. Their clocks need sign-in to update again."));
    QPushButton *disconnect
        = confirmation->addButton(QStringLiteral("Disconnect This Computer"), QMessageBox::DestructiveRole);
    disconnect->setObjectName(QStringLiteral("confirmDisconnectButton"));
    setDestructive(*disconnect);
    // The box is made anew for each question and deletes itself on closing, so no pointer to it
    // may be kept.
    confirmation->setAttribute(Qt::WA_DeleteOnClose);
    // Only this button reaches the form; Cancel or Escape closes the box and changes nothing.
    connect(disconnect, &QPushButton::clicked, m_form.get(), &PlanningCenterSetupForm::disconnectAccount);
    // open() returns at once, unlike exec(), so no nested event loop runs; the answer arrives
    // later through the connection above.
    confirmation->open();
}

} // namespace veltrane
