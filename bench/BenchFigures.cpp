/*
 * Measuring and reporting helpers for the benchmarks: clocks, medians, aligned report lines and
 * waits that keep the event loop running. The paired timing reduces its samples through the
 * percentile function, and the conditional wait is built from short fixed ones.
 */
#include "bench/BenchFigures.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace veltrane::bench {

std::chrono::nanoseconds processCPUTime()
{
    timespec time {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

double percentile(QList<double> values, double fraction)
{
    // No values give NaN, so a median over zero runs is NaN as well.
    if (values.isEmpty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    // With 3 values and 0.5, ceil(1.5) is rank 2, the middle one. With 4 it is also rank 2: the
    // lower middle value, not an average. The clamp below turns rank 0, from a fraction of 0, into
    // the smallest value.
    const auto rank = qsizetype(std::ceil(fraction * double(values.size())));
    return values.at(std::clamp<qsizetype>(rank - 1, 0, values.size() - 1));
}

MedianPair medianMilliseconds(int runs, const std::function<void()> &baseline, const std::function<void()> &work,
    const std::function<void()> &afterEach)
{
    const auto timed = [](const std::function<void()> &call) {
        QElapsedTimer timer;
        timer.start();
        call();
        return double(timer.nsecsElapsed()) / 1e6;
    };
    QList<double> baselineTimes;
    QList<double> workTimes;
    for (int run = 0; run < runs; ++run) {
        baselineTimes.append(timed(baseline));
        workTimes.append(timed(work));
        // Calling an empty std::function throws, so the default argument is skipped here.
        if (afterEach)
            afterEach();
    }
    return {percentile(baselineTimes, 0.5), percentile(workTimes, 0.5)};
}

void printFigure(const QString &label, const QString &figure, const QString &goal, std::optional<bool> met)
{
    const QString verdict = !met ? QString() : *met ? QStringLiteral("MET") : QStringLiteral("MISSED");
    std::printf("%-48s %-30s %-14s %s\n", qPrintable(label), qPrintable(figure), qPrintable(goal), qPrintable(verdict));
    // Shows each line at once even when stdout is a pipe or file, which is buffered in blocks.
    std::fflush(stdout);
}

void printNote(const QString &text)
{
    std::printf("  %s\n", qPrintable(text));
    std::fflush(stdout);
}

QString percentText(double value)
{
    return QStringLiteral("%1 %").arg(value, 0, 'f', 2);
}

QString ratioText(double value)
{
    return QStringLiteral("%1 x").arg(value, 0, 'f', 2);
}

QString millisecondsText(double value)
{
    // 3.14159 becomes "3.142 ms" and 12.34 becomes "12.3 ms".
    return QStringLiteral("%1 ms").arg(value, 0, 'f', value < 10 ? 3 : 1);
}

void runFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

bool runUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        // The condition is tested before the limit, so one that already holds returns without
        // running the loop, and one that comes true during the last wait still counts. The return
        // can come a little after the limit, as a wait is not cut short.
        if (std::chrono::milliseconds(elapsed.elapsed()) > limit)
            return false;
        runFor(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace veltrane::bench
