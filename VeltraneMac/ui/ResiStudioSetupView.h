#pragma once

#include "VeltraneMac/ResiStudioSetupForm.h"
#include "platform/ViewWork.h"

#include <QDialog>

#include <functional>
#include <optional>

class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QComboBox;
class QPushButton;

namespace veltrane {

class ResiStudioAccount;
class TimerStore;
class URLOpener;

// The Resi source sheet: a window-modal dialog (open it with open()) over ResiStudioSetupForm,
// which holds every value; the widgets only show the form and pass on what the user does. Showing
// the sheet runs the form's appear steps, hiding it the disappear steps. `dismiss` runs after a
// save that closes the sheet and on "Cancel".
class ResiStudioSetupView final : public QDialog {
    Q_OBJECT

public:
    struct Environment {
        TimerStore &timers;
        ResiStudioAccount &account;
        // The team-setup link.
        URLOpener &links;
        std::function<void()> dismiss;
        // A new client for each venue listing, on a transport of its own.
        ResiStudioSetupForm::ClientMaker makeClient;
    };

    ResiStudioSetupView(
        Environment environment, std::optional<SharedTimerSource> editing = std::nullopt, QWidget *parent = nullptr);
    ~ResiStudioSetupView() override;

    ResiStudioSetupForm &form() { return *m_form; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void bindField(QLineEdit &field, void (ResiStudioSetupForm::*set)(const QString &));
    void render();
    void runSave();

    Environment m_environment;
    QFormLayout *m_studioRows = nullptr;
    QLabel *m_organization = nullptr;
    QPushButton *m_signInAgain = nullptr;
    QPushButton *m_disconnect = nullptr;
    QLineEdit *m_username = nullptr;
    QLineEdit *m_password = nullptr;
    QPushButton *m_signIn = nullptr;

    QLineEdit *m_apiClientID = nullptr;
    QLineEdit *m_apiSecret = nullptr;
    QPushButton *m_connectAPIClient = nullptr;

    QGroupBox *m_decoderSection = nullptr;
    QFormLayout *m_decoderRows = nullptr;
    QLabel *m_loadingVenues = nullptr;
    QComboBox *m_venue = nullptr;
    QLineEdit *m_name = nullptr;
    QPushButton *m_refreshVenues = nullptr;

    QLabel *m_error = nullptr;
    QPushButton *m_save = nullptr;
    // Last: it goes first, and calls nothing back as it goes.
    ViewWork<ResiStudioSetupForm> m_form;
};

} // namespace veltrane
