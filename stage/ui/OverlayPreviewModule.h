#pragma once

#include <QString>

#include <variant>

class QUrl;
class QWidget;

namespace veltrane {

class Clock;
class OverlayPreviewFactory;

// The module that holds the live preview, loaded the first time a preview is made. Once loaded
// it stays for the rest of the process: Chromium's process-wide state cannot be torn down in
// place, so only the previews themselves (their views, pages and profiles, and with them the
// renderer processes) go when their designer goes. A module that is missing or does not load
// is tried again at the next preview. Main thread only.
class OverlayPreviewModule {
public:
    // A preview, or why none could be made.
    using Made = std::variant<QWidget *, QString>;

    explicit OverlayPreviewModule(QString path);

    // The module installed with the program, found relative to the executable's folder (as the
    // build lays it out, too).
    static OverlayPreviewModule &installed();
    static QString installedPath();

    const QString &path() const { return m_path; }
    bool isLoaded() const { return m_factory != nullptr; }

    // A new preview of `url` without a parent (see OverlayPreviewFactory::makePreview).
    Made makePreview(Clock &clock, const QUrl &url);

private:
    QString m_path;
    OverlayPreviewFactory *m_factory = nullptr;
};

} // namespace veltrane
