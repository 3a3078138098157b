/*
 * Builds the sheet's sign-in, API client and venue controls and keeps them in step with a
 * ResiStudioSetupForm. Data goes one way round: an edit or click calls the form, and the form's
 * `changed` signal, or a bound field's own handler, leads to render(), which sets texts, row
 * visibility, enabling, the primary button and the focus from the form. Saving reads nothing from
 * the widgets, because the edits have already reached the form. The constructor has to create
 * every widget before its first render(), which touches nearly all of them.
 */
#include "VeltraneMac/ui/ResiStudioSetupView.h"

#include "VeltraneMac/ui/FormStyle.h"
#include "VeltraneMac/ui/MakerLinks.h"
#include "resi/ResiStudioAccount.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace veltrane {

using namespace formStyle;

namespace {

// Made without a parent: adding the button to a layout that belongs to a widget gives it one, and
// with that an owner. The same holds for the two field helpers below.
QPushButton *button(const QString &text, const QString &objectName)
{
    auto *made = new QPushButton(text);
    made->setObjectName(objectName);
    return made;
}

// A field for an identifier: no capitals or suggestions forced onto what the user types.
QLineEdit *identifierField(const QString &placeholder, const QString &objectName)
{
    auto *field = new QLineEdit;
    field->setObjectName(objectName);
    field->setPlaceholderText(placeholder);
    field->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    return field;
}

// Needs no input hints of its own: QLineEdit's password mode already turns off capitals and
// prediction.
QLineEdit *secretField(const QString &placeholder, const QString &objectName)
{
    auto *field = new QLineEdit;
    field->setObjectName(objectName);
    field->setPlaceholderText(placeholder);
    field->setEchoMode(QLineEdit::Password);
    return field;
}

// Shows `text` unless the user is typing it already, so the cursor stays where it is.
void showField(QLineEdit &field, const QString &text)
{
    // setText() would move the cursor to the end and clear the undo history. It emits textChanged
    // but not textEdited, so a render never comes back through the edit handlers.
    if (field.text() != text)
        field.setText(text);
}

} // namespace

// The form is built from m_environment, not from `environment`, which has been moved from by then.
// This relies on m_environment being declared before m_form.
ResiStudioSetupView::ResiStudioSetupView(
    Environment environment, std::optional<SharedTimerSource> editing, QWidget *parent)
    : QDialog(parent)
    , m_environment(std::move(environment))
    , m_form(std::make_unique<ResiStudioSetupForm>(
          ResiStudioSetupForm::Environment {m_environment.timers, m_environment.account, m_environment.makeClient},
          std::move(editing)))
{
    setObjectName(QStringLiteral("resiSetup"));
    setWindowTitle(QStringLiteral("Resi Countdown"));
    setWindowModality(Qt::WindowModal);
    // Wide enough that the footnotes wrap into a few lines.
    setMinimumWidth(520);
    auto *outer = new QVBoxLayout(this);
    // The sections go into `layout`; `outer` is used again at the end, for the sheet's buttons.
    QVBoxLayout *layout = addScrollingBody(*this, *outer);

    layout->addWidget(makerLinks::churchTeamSection(m_environment.links, this));

    auto *studio = new QGroupBox(QStringLiteral("Resi Studio"), this);
    studio->setObjectName(QStringLiteral("resiStudioSection"));
    auto *studioLayout = new QVBoxLayout(studio);
    // Kept as a member, unlike the API client's rows, because render() shows and hides single rows
    // of it.
    m_studioRows = new QFormLayout;
    m_organization = plainLabel(QString(), QStringLiteral("organizationLabel"));
    m_signInAgain = button(QStringLiteral("Sign In Again"), QStringLiteral("signInAgainButton"));
    connect(m_signInAgain, &QPushButton::clicked, m_form.get(), &ResiStudioSetupForm::showSignInFields);
    m_disconnect = button(QStringLiteral("Disconnect Studio"), QStringLiteral("disconnectButton"));
    setDestructive(*m_disconnect);
    connect(m_disconnect, &QPushButton::clicked, m_form.get(), &ResiStudioSetupForm::disconnectAccount);
    m_username = identifierField(QStringLiteral("Resi username or email"), QStringLiteral("usernameField"));
    bindField(*m_username, &ResiStudioSetupForm::setUsername);
    m_password = secretField(QStringLiteral("Password"), QStringLiteral("passwordField"));
    bindField(*m_password, &ResiStudioSetupForm::setPassword);
    m_signIn = button(QStringLiteral("Sign In"), QStringLiteral("signInButton"));
    // The button goes disabled while the sign-in runs; the focus waits in the first field, where a
    // failed sign-in is tried again, and a successful one moves it on to the venues.
    connect(m_signIn, &QPushButton::clicked, this, [this] {
        m_username->setFocus(Qt::OtherFocusReason);
        m_form->signIn();
    });
    m_studioRows->addRow(QStringLiteral("Organization"), m_organization);
    for (QWidget *widget :
        std::initializer_list<QWidget *> {m_signInAgain, m_disconnect, m_username, m_password, m_signIn})
        m_studioRows->addRow(widget);
    studioLayout->addLayout(m_studioRows);
    studioLayout->addWidget(
        footnote(QStringLiteral("Test integration using Resi Studio’s cloud feedback. Your password "
                                "is not saved. Sign in again if the session expires."),
            QStringLiteral("studioFootnote")));
    layout->addWidget(studio);

    auto *apiClient = new QGroupBox(QStringLiteral("Personal API client"), this);
    apiClient->setObjectName(QStringLiteral("apiClientSection"));
    auto *apiClientLayout = new QVBoxLayout(apiClient);
    auto *apiClientRows = new QFormLayout;
    m_apiClientID = identifierField(QStringLiteral("Resi API client ID"), QStringLiteral("apiClientIDField"));
    bindField(*m_apiClientID, &ResiStudioSetupForm::setAPIClientID);
    m_apiSecret = secretField(QStringLiteral("Resi API client secret"), QStringLiteral("apiSecretField"));
    bindField(*m_apiSecret, &ResiStudioSetupForm::setAPISecret);
    m_connectAPIClient = button(QStringLiteral("Connect API Client"), QStringLiteral("connectAPIClientButton"));
    connect(m_connectAPIClient, &QPushButton::clicked, this, [this] {
        // The focus leaves the button before the call, as with signing in, since the button may go
        // disabled while it holds the focus.
        m_apiClientID->setFocus(Qt::OtherFocusReason);
        m_form->connectAPIClient();
    });
    for (QWidget *widget : std::initializer_list<QWidget *> {m_apiClientID, m_apiSecret, m_connectAPIClient})
        apiClientRows->addRow(widget);
    apiClientLayout->addLayout(apiClientRows);
    apiClientLayout->addWidget(footnote(QStringLiteral("Use a Resi Studio API client with decoder viewing access. The "
                                                       "credentials are kept in this computer’s keyring."),
        QStringLiteral("apiClientNote")));
    layout->addWidget(apiClient);

    m_decoderSection = new QGroupBox(QStringLiteral("Decoder"), this);
    m_decoderSection->setObjectName(QStringLiteral("decoderSection"));
    auto *decoderLayout = new QVBoxLayout(m_decoderSection);
    m_decoderRows = new QFormLayout;
    m_loadingVenues = plainLabel(QStringLiteral("Loading venues…"), QStringLiteral("loadingVenues"));
    m_venue = new QComboBox;
    m_venue->setObjectName(QStringLiteral("venuePicker"));
    // `activated` comes only from the user's choice, so filling the list in render() does not
    // write a venue back to the form.
    connect(m_venue, &QComboBox::activated, this,
        [this](int index) { m_form->setVenueID(m_venue->itemData(index).toString()); });
    m_name = new QLineEdit;
    m_name->setObjectName(QStringLiteral("customNameField"));
    // Goes straight to the form, without the extra render() that bindField() adds for the fields
    // the buttons depend on.
    connect(m_name, &QLineEdit::textEdited, m_form.get(), &ResiStudioSetupForm::setName);
    m_refreshVenues = button(QStringLiteral("Refresh Venues"), QStringLiteral("refreshVenuesButton"));
    connect(m_refreshVenues, &QPushButton::clicked, m_form.get(), &ResiStudioSetupForm::refreshVenues);
    m_decoderRows->addRow(m_loadingVenues);
    m_decoderRows->addRow(QStringLiteral("Venue"), m_venue);
    m_decoderRows->addRow(QStringLiteral("Custom name"), m_name);
    m_decoderRows->addRow(m_refreshVenues);
    decoderLayout->addLayout(m_decoderRows);
    decoderLayout->addWidget(footnote(QStringLiteral("Counts to the next cue after this decoder’s playhead. It does "
                                                     "not use downloaded buffer as time remaining."),
        QStringLiteral("decoderFootnote")));
    layout->addWidget(m_decoderSection);

    m_error = errorLabel(QStringLiteral("errorLabel"), this);
    layout->addWidget(m_error);
    layout->addStretch(1);

    // The button's text is chosen once, here; render() later changes only its visibility and
    // enabling.
    m_save = addSheetButtons(*this, *outer,
        m_form->isEditing() ? QStringLiteral("Save Countdown") : QStringLiteral("Add Resi Countdown"),
        [this] { m_environment.dismiss(); });
    connect(m_save, &QPushButton::clicked, this, &ResiStudioSetupView::runSave);
    // The link and the cancel button are not held as members, so they are looked up by object
    // name. This must come after both are in the dialog, and a changed name would make the lookup
    // return null.
    formStyle::setTabOrder({findChild<QWidget *>(QStringLiteral("teamSetupLink")), m_signInAgain, m_disconnect,
        m_username, m_password, m_signIn, m_apiClientID, m_apiSecret, m_connectAPIClient, m_venue, m_name,
        m_refreshVenues, m_save, findChild<QWidget *>(QStringLiteral("cancelButton"))});

    // Connected only now that all widgets exist; the direct call then shows whatever state the
    // form already has.
    connect(m_form.get(), &ResiStudioSetupForm::changed, this, &ResiStudioSetupView::render);
    render();
}

// The child widgets outlive m_form, as the QWidget base deletes them after the members are gone.
ResiStudioSetupView::~ResiStudioSetupView() = default;

// Passes the user's typing to the setter `set` of the form, then renders. textEdited stays silent
// when showField() sets the text, so the two cannot call each other endlessly.
void ResiStudioSetupView::bindField(QLineEdit &field, void (ResiStudioSetupForm::*set)(const QString &))
{
    // The buttons' enabling follows what is typed.
    connect(&field, &QLineEdit::textEdited, this, [this, set](const QString &text) {
        (m_form.get()->*set)(text);
        render();
    });
}

void ResiStudioSetupView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A window the desktop restored was in view all along.
    if (!event->spontaneous())
        m_form->appear();
}

void ResiStudioSetupView::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    // A spontaneous hide comes from the window system, for example on minimizing, while the sheet
    // is still open.
    if (!event->spontaneous())
        m_form->disappear();
}

void ResiStudioSetupView::render()
{
    const ResiStudioAccount &account = m_form->account();
    const bool signedIn = m_form->signedIn();
    const std::optional<QString> organization = account.organizationName();
    // Taken before anything changes, because hiding or disabling the focused widget makes Qt move
    // the focus.
    const QPointer<QWidget> hadFocus = focusWidget();

    m_organization->setText(organization.value_or(QString()));
    for (QWidget *widget : std::initializer_list<QWidget *> {m_organization, m_signInAgain, m_disconnect})
        m_studioRows->setRowVisible(widget, organization.has_value());
    // Independent of the organization rows: with an organization known and showSignIn() true, both
    // sets of rows show at once.
    const bool userFields = !signedIn || m_form->showSignIn();
    for (QWidget *widget : std::initializer_list<QWidget *> {m_username, m_password, m_signIn})
        m_studioRows->setRowVisible(widget, userFields);
    showField(*m_username, m_form->username());
    showField(*m_password, m_form->password());
    m_signIn->setText(account.signingIn() ? QStringLiteral("Signing in…") : QStringLiteral("Sign In"));
    m_signIn->setEnabled(m_form->canSignIn());

    showField(*m_apiClientID, m_form->apiClientID());
    showField(*m_apiSecret, m_form->apiSecret());
    m_connectAPIClient->setEnabled(m_form->canConnectAPIClient());

    m_decoderSection->setVisible(signedIn);
    m_decoderRows->setRowVisible(m_loadingVenues, m_form->loading());
    // The first row carries an empty ID and stands for no choice, so the list is never empty: two
    // venues give three rows, with the first venue at index 1.
    QList<std::pair<QString, QString>> rows {{QStringLiteral("Choose a venue"), QString()}};
    for (const ResiStudioVenue &venue : m_form->venues())
        rows.append({venue.name, venue.id});
    setRows(*m_venue, rows, m_form->venueID());
    showField(*m_name, m_form->name());
    m_refreshVenues->setEnabled(!m_form->loading());

    showText(*m_error, m_form->error());
    m_save->setVisible(signedIn);
    m_save->setEnabled(m_form->canSave());

    // Return signs in while the filled sign-in form allows it, then connects a filled API client,
    // then adds the venue.
    QPushButton *primary = m_save;
    // isVisibleTo() ignores that the dialog itself is not shown yet; isVisible() would be false
    // during the constructor's render. The check matters once signed in, when a hidden sign-in
    // button must not take Return from the save button.
    if (m_signIn->isVisibleTo(this) && m_signIn->isEnabled())
        primary = m_signIn;
    else if (m_connectAPIClient->isEnabled())
        primary = m_connectAPIClient;
    setPrimary({m_signInAgain, m_disconnect, m_signIn, m_connectAPIClient, m_refreshVenues, m_save}, primary);
    const bool inAPIClient = hadFocus == m_apiClientID || hadFocus == m_apiSecret || hadFocus == m_connectAPIClient;
    // Picks where the focus goes if its widget is gone. After a successful sign-in from the
    // username field, userFields is false and the venue list is next; after a disconnect that
    // leaves signedIn() false, it is the username. The API client's widgets lead to their own
    // first field, and the refresh button leads to the venue list even while the sign-in fields
    // show.
    QWidget *next = m_venue;
    if (hadFocus != m_refreshVenues && (userFields || inAPIClient))
        next = inAPIClient ? m_apiClientID : m_username;
    moveFocusFromGone(hadFocus, *next);
}

void ResiStudioSetupView::runSave()
{
    // canSave() is asked again, so the check does not rest on the button's state alone. When
    // save() returns false the sheet stays open.
    if (m_form->canSave() && m_form->save())
        m_environment.dismiss();
}

} // namespace veltrane
