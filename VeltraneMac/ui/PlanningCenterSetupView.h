#pragma once

#include "VeltraneMac/PlanningCenterSetupForm.h"
#include "platform/ViewWork.h"

#include <QDialog>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace veltrane {

class URLOpener;

// The Planning Center source sheet: a window-modal dialog (open it with open()) over
// PlanningCenterSetupForm, which holds every value; the widgets only show the form and pass
// on what the user does. `dismiss` runs after a save that closes the sheet and on "Cancel".
class PlanningCenterSetupView final : public QDialog {
    Q_OBJECT

public:
    struct Environment {
        PlanningCenterSetupForm::Environment form;
        // The team-setup link.
        URLOpener &links;
        std::function<void()> dismiss;
    };

    PlanningCenterSetupView(
        Environment environment, std::optional<SharedTimerSource> editing = std::nullopt, QWidget *parent = nullptr);
    ~PlanningCenterSetupView() override;

    PlanningCenterSetupForm &form() { return *m_form; }

private:
    void render();
    void runSave();
    void askToDisconnect();

    Environment m_environment;
    QGroupBox *m_accountSection = nullptr;
    QWidget *m_organizationRow = nullptr;
    QLabel *m_organization = nullptr;
    QLabel *m_savedFootnote = nullptr;
    QPushButton *m_disconnect = nullptr;
    QPushButton *m_signIn = nullptr;
    QLabel *m_notSetUp = nullptr;
    QLabel *m_waiting = nullptr;
    QPushButton *m_cancelSignIn = nullptr;
    QLabel *m_choiceFootnote = nullptr;
    QLabel *m_signInError = nullptr;

    QGroupBox *m_serviceSection = nullptr;
    QFormLayout *m_serviceRows = nullptr;
    QLabel *m_loadingServices = nullptr;
    QComboBox *m_service = nullptr;
    QCheckBox *m_follow = nullptr;
    QLabel *m_planFootnote = nullptr;
    QCheckBox *m_past = nullptr;
    QLabel *m_loadingPlans = nullptr;
    QComboBox *m_plan = nullptr;
    QLabel *m_loadingTimes = nullptr;
    QComboBox *m_time = nullptr;
    QLabel *m_following = nullptr;
    QLineEdit *m_name = nullptr;

    QGroupBox *m_clockSection = nullptr;
    QFormLayout *m_clockRows = nullptr;
    QComboBox *m_mode = nullptr;
    QComboBox *m_serviceMode = nullptr;
    QLabel *m_modeFootnote = nullptr;

    QLabel *m_error = nullptr;
    QPushButton *m_save = nullptr;
    // Last: it goes first, and calls nothing back as it goes.
    ViewWork<PlanningCenterSetupForm> m_form;
};

} // namespace veltrane
