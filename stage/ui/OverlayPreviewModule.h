#pragma once

#include <QByteArray>
#include <QByteArrayView>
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

    // Sets what WebEngine reads from the environment when the first preview starts it. Called
    // before the application object, while the process has a single thread: setting the
    // environment later would race with other threads reading it. Chromium's sandbox cannot
    // start as root, and without it WebEngine ends the process: there it is switched off (the
    // preview only shows this program's own page from the loopback address), and with it the
    // zygote (chromiumFlags).
    static void prepareEnvironment();
    // The Chromium switches WebEngine is started with: `given` (QTWEBENGINE_CHROMIUM_FLAGS as
    // set outside), plus --no-zygote when the sandbox is off (`sandboxDisabled`, or --no-sandbox
    // among `given`). The zygote is there for the sandbox: without it, its two mostly idle
    // processes are memory for nothing, and the page's renderer is started directly, still a
    // process of its own (a crash in it ends the page, not the program). WebEngine already runs
    // the network service and the GPU thread in this process and composites in software, so that
    // renderer is Chromium's only other process. Nothing else is added: the switches that trim
    // memory (low-end device mode, one raster thread, V8's lite mode) save under 1 % of the
    // preview's, and --single-process would let a fault in the page end the program.
    static QByteArray chromiumFlags(QByteArrayView given, bool sandboxDisabled);

private:
    QString m_path;
    OverlayPreviewFactory *m_factory = nullptr;
};

} // namespace veltrane
