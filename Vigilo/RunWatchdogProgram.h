#pragma once

namespace veltrane {

// Vigilo's program entry, called once a QCoreApplication exists: watches the pulses on standard
// input until the watch is finished and returns the exit status, which is always 0. Writes
// nothing to standard output or standard error. Takes no arguments and reads no settings.
int runWatchdogProgram();

} // namespace veltrane
