#pragma once

// A Qt header before anything that includes <compare> (platform/Date.h): moc reads this file as
// C++17 and fails on <compare> unless Qt's own headers came first.
#include <QWidget>

#include "model/WatchTimerSnapshot.h"
#include "platform/Date.h"
#include "stage/TimerDisplay.h"
#include "stage/ui/CountdownColor.h"

#include <QColor>
#include <QFont>
#include <QSizeF>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace veltrane {

class Clock;
class TimerStore;

// The content of the full-screen window: one countdown's name, its time coloured by
// CountdownColor and its status, white on black, with a close button in the top-right corner
// (Escape closes as well). Redraws every 0.25 s while shown and on every change of the store,
// reading the countdown afresh each time. Main thread only; `store` and `clock` must outlive it.
class FullScreenTimerView : public QWidget {
    Q_OBJECT

public:
    static constexpr int redrawInterval = 250;
    static constexpr int closeButtonSize = 44;
    static constexpr int closeButtonMargin = 12;
    // The time shrinks to fit one line, down to this part of its size.
    static constexpr qreal minimumTimeScale = 0.2;
    static inline const QString closeText = QStringLiteral("Close Timer Display");
    static inline const QString countdownAccessibleName = QStringLiteral("full-screen-countdown");
    static inline const QString unavailableText = QStringLiteral("Timer unavailable");
    static inline const QString configuredDurationText = QStringLiteral("Configured duration");
    // White at 0.72 opacity: the status of a current countdown.
    static inline const QColor currentStatusColor = QColor::fromRgbF(1, 1, 1, 0.72f);
    static inline const QColor staleStatusColor = QColor(255, 149, 0);

    // What one redraw shows.
    struct Content {
        // None without a snapshot.
        std::optional<QString> name;
        QString time;
        // None: the primary colour.
        std::optional<QColor> timeAccent;
        std::optional<QString> status;
        // The status in 0.72 white when current, else orange.
        bool current = false;
        // "Configured duration" under the time.
        bool configuredDuration = false;

        bool operator==(const Content &) const = default;
    };

    // The sizes for an area, in pixels.
    struct Metrics {
        qreal nameSize = 0;
        qreal timeSize = 0;
        qreal statusSize = 0;
        qreal spacing = 0;
        qreal horizontalPadding = 0;
    };

    static Content content(const std::optional<WatchTimerSnapshot> &snapshot, Date date, CountdownColor::Scheme scheme);
    static Metrics metrics(QSizeF area);
    // The largest whole pixel size, up to `size`, at which `text` in `font` is at most `available`
    // pixels wide; not below minimumTimeScale of `size`.
    static int fittedPixelSize(QFont font, const QString &text, qreal size, qreal available);

    // `snapshot` may be empty: the store alone is asked. `close` closes the window.
    FullScreenTimerView(TimerStore &store, QString timerID, TimerDisplay::Lookup snapshot, std::function<void()> close,
        Clock &clock, QWidget *parent = nullptr);

    QString timerID() const { return m_timerID; }
    void redraw();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    std::optional<WatchTimerSnapshot> currentSnapshot() const;
    void applyMetrics();
    void fitTime();

    TimerStore &m_store;
    QString m_timerID;
    TimerDisplay::Lookup m_snapshot;
    std::function<void()> m_close;
    Clock &m_clock;
    QTimer m_timer;
    QLabel *m_name;
    QLabel *m_time;
    QLabel *m_status;
    QLabel *m_durationNote;
    QPushButton *m_closeButton;
};

} // namespace veltrane
