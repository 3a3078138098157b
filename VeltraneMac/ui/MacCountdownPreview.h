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
// a built-in countdown. Redrawn every 0.25 s by its own timer and after every change of the
// model or the built-in countdowns. Main thread only; `model` and `clock` must outlive it.
class MacCountdownPreview : public QFrame {
    Q_OBJECT

public:
    static constexpr int redrawInterval = 250;
    static inline const QString noSnapshotName = QStringLiteral("Choose a countdown");
    static inline const QString noSnapshotClock = QStringLiteral("\u2014");

    MacCountdownPreview(VeltraneMacModel &model, Clock &clock, QWidget *parent = nullptr);

    // The seconds CountdownColor gets at `now`: the estimate of a current countdown with
    // seconds, else none.
    static std::optional<double> colorSeconds(const std::optional<WatchTimerSnapshot> &snapshot, Date now);

    void redraw();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void perform(int action);

    VeltraneMacModel &m_model;
    Clock &m_clock;
    QTimer m_timer;
    ElidedLabel *m_name;
    FittedClockLabel *m_clockText;
    ElidedLabel *m_detail;
    QWidget *m_controls;
    QPushButton *m_startPause;
    QPushButton *m_reset;
};

} // namespace veltrane
