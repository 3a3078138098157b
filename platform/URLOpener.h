#pragma once

#include <QUrl>

namespace veltrane {

// Opens a link in the user's default browser. The application's one is DesktopURLOpener
// (platform/gui/); tests use tests/support/FakeURLOpener.h. Main thread only.
class URLOpener {
public:
    virtual ~URLOpener() = default;

    // False when no program took the link.
    virtual bool open(const QUrl &url) = 0;
};

} // namespace veltrane
