#pragma once

#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace veltrane::bench {

// CPU time of the whole process, every thread counted.
std::chrono::nanoseconds processCPUTime();

// The value below which `fraction` (0...1) of `values` lie, by the nearest rank.
double percentile(QList<double> values, double fraction);

// The median times of `runs` calls of `baseline` and of `work`, in milliseconds. The two take
// turns, so that both see the same load of the machine; `afterEach`, untimed, follows each turn.
struct MedianPair {
    double baseline = 0;
    double work = 0;
    double ratio() const { return work / baseline; }
};
MedianPair medianMilliseconds(int runs, const std::function<void()> &baseline, const std::function<void()> &work,
    const std::function<void()> &afterEach = {});

// One line of the report: what was measured, the figure, its goal and whether it is met (no
// verdict without a goal).
void printFigure(
    const QString &label, const QString &figure, const QString &goal = {}, std::optional<bool> met = std::nullopt);
void printNote(const QString &text);

QString percentText(double value);
QString ratioText(double value);
QString millisecondsText(double value);

// Runs the event loop for `duration`.
void runFor(std::chrono::milliseconds duration);
// Runs the event loop until `condition` holds, looking every 20 ms; false after `limit`.
bool runUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit);

} // namespace veltrane::bench
