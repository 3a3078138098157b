#pragma once

// A Qt header before anything that includes <compare> (platform/Date.h): moc reads this file as
// C++17 and fails on <compare> unless Qt's own headers came first.
#include <QWidget>

#include "VeltraneMac/MacLocalTimer.h"
#include "model/SharedTimerSource.h"
#include "model/WatchTimerSnapshot.h"

#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace veltrane {

class Clock;
class MacCountdownPreview;
class MacStageOutputPanel;
class VeltraneMacModel;

// The main window's detail pane: the selected countdown's header with its options menu and Full
// Screen, the error lines, the live preview card, the stage output panel and the caption. It
// keeps no state: it reads the model, the store and the built-in countdowns again after each of
// their changes. What belongs to the window (its sheets, its error line, the source menu items)
// comes in through the requests and inputs below. A change of the countdowns touches only what
// depends on the selected one; the preview card draws itself. Main thread only; `model` and
// `clock` must outlive it.
class MacDetailPane : public QWidget {
    Q_OBJECT

public:
    // Adds a saved source's own menu items to the "Source Options" sub-menu.
    using SourceOptions = std::function<void(QMenu &menu, const SharedTimerSource &source)>;

    static inline const QString stageMessageCaption = QStringLiteral(
        "If an operator changes Stage Message, sending stops. Veltrane keeps this computer awake while sending.");
    static inline const QString htmlCaption = QStringLiteral("Veltrane keeps this computer awake while sending.");

    MacDetailPane(VeltraneMacModel &model, Clock &clock, QWidget *parent = nullptr);

    // The window's error line (removing a timer or a source failed); none hides it.
    void setManagementError(const std::optional<QString> &error);
    void setSourceOptions(SourceOptions options);

    MacCountdownPreview &preview() const { return *m_preview; }
    MacStageOutputPanel &outputPanel() const { return *m_outputPanel; }

    // Reads everything again.
    void refresh();

Q_SIGNALS:
    // "Edit Timer…" of a built-in countdown.
    void editLocalTimerRequested(const veltrane::MacLocalTimer &timer);
    // "Edit Timer…" of any other countdown: the rename sheet.
    void editCountdownRequested(const veltrane::WatchTimerSnapshot &snapshot);
    // "Remove Timer…": the window asks for confirmation and removes.
    void removalRequested(const veltrane::WatchTimerSnapshot &snapshot);

private:
    std::optional<WatchTimerSnapshot> currentSnapshot() const;
    // The options menu and Full Screen, which follow whether the selected id resolves.
    void refreshSelection();
    void buildMenu();
    void showFullScreen();

    VeltraneMacModel &m_model;
    Clock &m_clock;
    SourceOptions m_sourceOptions;
    std::optional<QString> m_managementError;
    QToolButton *m_timerOptions;
    QMenu *m_menu;
    QPushButton *m_fullScreen;
    QLabel *m_stageSwitchError;
    QLabel *m_continuityError;
    QLabel *m_managementErrorLine;
    MacCountdownPreview *m_preview;
    MacStageOutputPanel *m_outputPanel;
    QLabel *m_caption;
};

} // namespace veltrane
