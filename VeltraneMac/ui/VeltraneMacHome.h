#pragma once

// A Qt header before anything that includes <compare> (platform/Date.h): moc reads this file as
// C++17 and fails on <compare> unless Qt's own headers came first.
#include <QWidget>

#include "VeltraneMac/MacLocalTimer.h"
#include "VeltraneMac/VeltraneMacHomeRules.h"
#include "VeltraneMac/ui/NoTimersView.h"
#include "VeltraneMac/ui/SourceSheetForms.h"
#include "model/SharedTimerSource.h"
#include "model/WatchTimerSnapshot.h"
#include "network/TimerSourceMatch.h"

#include <QPointer>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

class QDialog;
class QMessageBox;
class QPushButton;
class QStackedWidget;

namespace veltrane {

class AddTimerSourceButton;
class Clock;
class MacCountdownList;
class MacDetailPane;
class MacTimerBroadcast;

// The main window's content: the sidebar (wordmark, countdown list, nearby sources, "Add Timer
// Source", sharing) beside the detail column (the detail pane, or the empty state while there is
// no countdown), and the sheets and the removal alert they open. It owns the window's nearby-source
// search: refreshed once the window's first frame is drawn and when the window becomes active
// again, stopped when the window is minimised, hidden or closed. A window that opens on the empty
// state makes its detail pane after that first frame too. A first start without countdowns has
// the keyboard on "Create Timer…"; when a change takes the focused control away with its
// countdown, the keyboard goes to the countdown list, or to "Create Timer…" when none is left.
// Main thread only; what the environment names must outlive it.
class VeltraneMacHome : public QWidget {
    Q_OBJECT

public:
    using NewSource = veltrane::NewSource;
    using SourceSheet = veltrane::SourceSheet;

    static constexpr int sidebarMinimumWidth = 250;
    static constexpr int sidebarIdealWidth = 290;
    // Every source sheet's size, whichever form it holds.
    static constexpr QSize sourceSheetSize {620, 620};
    static inline const QString &noTimersText = NoTimersView::description;

    struct Environment {
        VeltraneMacModel &model;
        MacTimerBroadcast &broadcast;
        Clock &clock;
        // The team-setup links of the cloud forms and the Planning Center sign-in's browser.
        URLOpener &links;
        // Sign-in redirects handed over by a second start.
        PlanningCenterCallbacks &signInCallbacks;
        // The window's own search, made for it.
        std::unique_ptr<TimerSourceDiscovery> discovery;
    };

    explicit VeltraneMacHome(Environment environment, QWidget *parent = nullptr);
    ~VeltraneMacHome() override;

    TimerSourceDiscovery &discovery() const { return *m_discovery; }
    MacCountdownList &countdownList() const { return *m_list; }
    // Made now if it is not yet.
    MacDetailPane &detailPane();
    const std::optional<QString> &managementError() const { return m_managementError; }

    // The sheets and the alert while they are shown, else null.
    QDialog *sourceSheet() const;
    QDialog *localEditor() const;
    QDialog *renameSheet() const;
    QDialog *broadcastSheet() const;
    QMessageBox *removalAlert() const;

    // What the sidebar, the detail pane and the menus ask for; each replaces a sheet or alert of
    // its kind still shown.
    void showSourceSheet(const SourceSheet &sheet);
    // `editing` none creates a built-in countdown.
    void showLocalEditor(const std::optional<MacLocalTimer> &editing);
    void showRenameSheet(const WatchTimerSnapshot &snapshot);
    void askRemoval(const home::Removal &removal);
    void showBroadcastSheet();

    // Reads the model, the store, the built-in countdowns, discovery and sharing again.
    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The window may close while a source's key is removed from the keychain.
    static QCoro::Task<void> confirmRemoval(QPointer<VeltraneMacHome> self, home::Removal removal);
    void connectRefresh();
    QWidget *makeSidebar();
    // The detail column's page of the detail pane.
    QWidget &detailPage();
    void refreshDiscovery();
    // Shows `dialog` window-modal over the window, deleted when it closes.
    void present(QDialog &dialog);

    VeltraneMacModel &m_model;
    MacTimerBroadcast &m_broadcast;
    Clock &m_clock;
    URLOpener &m_links;
    PlanningCenterCallbacks &m_signInCallbacks;
    std::unique_ptr<TimerSourceDiscovery> m_discovery;
    std::optional<QString> m_managementError;
    bool m_shown = false;
    // The window has begun drawing its first frame.
    bool m_drawn = false;
    // The window's focused control as a change of the countdowns began, before any view updated.
    QPointer<QWidget> m_focusBeforeChange;
    // The nearby button's count and the lists it was counted from: while the search's matches and
    // the store's sources still share these, the count and the button's text stand (the store
    // changes with every reading; they seldom do).
    struct NearbyCount {
        QList<TimerSourceMatch> matches;
        QList<SharedTimerSource> sources;
        qsizetype count = -1;
    };
    NearbyCount m_nearbyCount;

    MacCountdownList *m_list = nullptr;
    QPushButton *m_nearby = nullptr;
    AddTimerSourceButton *m_addSource = nullptr;
    QPushButton *m_sharing = nullptr;
    QStackedWidget *m_detailColumn = nullptr;
    QWidget *m_detailScroll = nullptr;
    MacDetailPane *m_detailPane = nullptr;
    NoTimersView *m_emptyState = nullptr;

    // Held as an object: its `destroyed` comes from ~QWidget, when it is no dialog any more.
    QPointer<QObject> m_sourceSheet;
    QPointer<QDialog> m_localEditor;
    QPointer<QDialog> m_renameSheet;
    QPointer<QDialog> m_broadcastSheet;
    QPointer<QMessageBox> m_removalAlert;
};

} // namespace veltrane
