#pragma once

#include "VeltraneMac/MacLocalSourceForm.h"
#include "network/TimerSourceDiscovery.h"
#include "platform/ViewWork.h"

#include <QDialog>

#include <functional>
#include <optional>

class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace veltrane {

// The network source sheet: a window-modal dialog (open it with open()) over
// MacLocalSourceForm, which holds every value; the widgets only show the form and pass on what
// the user does. `dismiss` runs after a save that closes the sheet and on "Cancel".
class MacLocalSourceSetup final : public QDialog {
    Q_OBJECT

public:
    struct Environment {
        MacLocalSourceForm::Environment form;
        std::function<void()> dismiss;
    };

    MacLocalSourceSetup(Environment environment, std::optional<SharedTimerSource> editing,
        SharedTimerProvider provider = SharedTimerProvider::proPresenter, QWidget *parent = nullptr);
    ~MacLocalSourceSetup() override;

    MacLocalSourceForm &form() { return *m_form; }

private:
    void render();
    void renderMatches();
    void orderTabs(const QList<QWidget *> &matchButtons);

    Environment m_environment;
    QGroupBox *m_nearby = nullptr;
    QLabel *m_searching = nullptr;
    QPushButton *m_searchAgain = nullptr;
    QWidget *m_discoveryPortToggle = nullptr;
    QLineEdit *m_discoveryPort = nullptr;
    QPushButton *m_search = nullptr;
    QLabel *m_noNewTimers = nullptr;
    QScrollArea *m_results = nullptr;
    QWidget *m_matchRows = nullptr;
    QList<TimerSourceMatch> m_shownMatches;
    QList<TimerSourceMatch> m_shownAdded;

    QFormLayout *m_rows = nullptr;
    QComboBox *m_system = nullptr;
    QLabel *m_hint = nullptr;
    QLineEdit *m_address = nullptr;
    QLineEdit *m_proPort = nullptr;
    QPushButton *m_checkConnection = nullptr;
    QLabel *m_checking = nullptr;
    QLabel *m_checkMessage = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_room = nullptr;
    QLineEdit *m_key = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_save = nullptr;
    // Last: it goes first, and calls nothing back as it goes.
    ViewWork<MacLocalSourceForm> m_form;
};

} // namespace veltrane
