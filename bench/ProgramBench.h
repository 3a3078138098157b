#pragma once

#include <QString>

#include <chrono>

namespace veltrane::bench {

// The whole program (`program`, started with its main window open on the offscreen platform, in
// a fresh home with a prepared library against the stand-ins), measured beside a bare Widgets
// window started from `self`: CPU and memory at 0, 20 and 32 sources and 32 sources of 64 timers
// each, start to first window, and its two servers' requests per second against nginx serving
// the same bytes. nginx and wrk must be on the PATH; without them the servers are not measured.
// Prints each figure; false when the program could not be measured.
bool measureProgram(const QString &program, const QString &self, std::chrono::milliseconds window);

// The bare window's role of the benchmark's executable: a QMainWindow of the program's size,
// shown; says so on stderr as the program does.
int runBareWindow(int argc, char **argv);

} // namespace veltrane::bench
