#pragma once

#include <QString>

#include <optional>

namespace veltrane {

// The folder that holds the single-instance socket and its lock: "veltrane" inside
// $XDG_RUNTIME_DIR, else "veltrane-<uid>" inside /tmp. A missing folder is made with mode 0700;
// a folder is used only when it is a real folder (not a link) owned by this user that nobody
// else may enter. nullopt when neither place gives one: the program then runs without the
// single-instance socket rather than listen where another user could reach it.
std::optional<QString> instanceFolder();

// The same choice with the two places given (an empty runtimeFolder stands for an unset
// $XDG_RUNTIME_DIR), for tests.
std::optional<QString> instanceFolder(const QString &runtimeFolder, const QString &temporaryFolder);

} // namespace veltrane
