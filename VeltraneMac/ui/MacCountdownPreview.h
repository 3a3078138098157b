#pragma once

// A Qt header before anything that includes <compare> (platform/Date.h): moc reads this file as
// C++17 and fails on <compare> unless Qt's own headers came first.
#include <QFrame>

#include "model/WatchTimerSnapshot.h"
#include "platform/Date.h"

#include <QLabel>
#include <QString>
#include <QTimer>

#include <optional>

class QPushButton;

namespace veltrane {

class Clock;
class ElidedLabel;
class VeltraneMacModel;

// The clock text of the preview: one line, at its full size when it fits, else smaller, down to
// `minimumScale` of that size.
class FittedClockLabel : public QLabel {
    Q_OBJECT

public:
    static constexpr qreal pointSize = 64;
    static constexpr qreal minimumScale = 0.3;

    explicit FittedClockLabel(QWidget *parent = nullptr);

    void setClockText(const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fit();
};

// The preview card of the detail pane: the selected countdown's name, its clock as the Stage
// Message would show it, coloured by CountdownColor, its source and metric, and the controls of
// a built-in countdown. Drawn only while it is on screen: at once when shown, on a change of the
// selection or the built-in countdowns, on a store change that changed the shown countdown, and by
// its own timer when its clock text can next change (at most about once a second). Each part is
// set only when what it shows changed. Main thread only; `model` and `clock` must outlive it.
class MacCountdownPreview : public QFrame {
    Q_OBJECT

public:
    // The longest the card waits between two timed redraws: a running clock changes once a
    // second, and a jump of the wall clock is caught up within it.
    static constexpr Duration longestRedrawInterval {1.0};
    static inline const QString noSnapshotName = QStringLiteral("Choose a countdown");
    static inline const QString noSnapshotClock = QStringLiteral("\u2014");

    MacCountdownPreview(VeltraneMacModel &model, Clock &clock, QWidget *parent = nullptr);

    // The seconds CountdownColor gets at `now`: the estimate of a current countdown with
    // seconds, else none.
    static std::optional<double> colorSeconds(const std::optional<WatchTimerSnapshot> &snapshot, Date now);
    // How long after `now` the clock's text or colour can next change while `snapshot` stays as
    // it is: when its estimate reaches its next whole second (with a rate above 1, the first one
    // about a second or more away), or when it turns current or out of date. None when only a
    // new snapshot can change them.
    static std::optional<Duration> untilShownChange(const std::optional<WatchTimerSnapshot> &snapshot, Date now);

    // Draws the selected countdown now, while the card is on screen, and times the next redraw.
    void redraw();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    bool onScreen() const;
    void storeChanged();
    void draw(const std::optional<WatchTimerSnapshot> &snapshot, Date now);
    void perform(int action);

    VeltraneMacModel &m_model;
    Clock &m_clock;
    // Single-shot, restarted by each redraw; a child, so tools find it by its name.
    QTimer *m_timer;
    // What was last drawn: the store compares against it, so another countdown's change costs
    // nothing here.
    QString m_shownID;
    std::optional<WatchTimerSnapshot> m_shownSnapshot;
    ElidedLabel *m_name;
    FittedClockLabel *m_clockText;
    ElidedLabel *m_detail;
    QWidget *m_controls;
    QPushButton *m_startPause;
    QPushButton *m_reset;
};

} // namespace veltrane
