#pragma once

#include <QObject>

#include "stage/TimerDisplay.h"

#include <QPointer>
#include <QSize>
#include <QWidget>

namespace veltrane {

class Clock;
class FullScreenTimerView;

// The full-screen display: one top-level window, made on first use and dropped when it closes,
// whose content is a FullScreenTimerView of the countdown last shown. Showing asks for full
// screen unless the window is there already or on its way. Main thread only; the clock must
// outlive it.
class MacTimerDisplay final : public QObject, public TimerDisplay {
    Q_OBJECT

public:
    static constexpr QSize windowSize {700, 410};
    static constexpr QSize minimumWindowSize {320, 200};

    explicit MacTimerDisplay(Clock &clock, QObject *parent = nullptr);
    ~MacTimerDisplay() override;

    void show(const WatchTimerSnapshot &snapshot, TimerStore &store, Lookup lookup) override;

    // The display window; null before the first show and after it closed.
    QWidget *window() const { return m_window; }
    // Full screen was asked for and the window has not reported its new state yet.
    bool changingFullScreen() const { return m_changingFullScreen; }
    // The view of the countdown last shown; null without a window.
    FullScreenTimerView *view() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *makeWindow();
    void windowWillClose();

    Clock &m_clock;
    // Owned: a top-level window has no parent.
    QPointer<QWidget> m_window;
    QPointer<FullScreenTimerView> m_view;
    bool m_changingFullScreen = false;
};

} // namespace veltrane
