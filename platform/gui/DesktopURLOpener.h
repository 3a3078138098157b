#pragma once

#include "platform/URLOpener.h"

namespace veltrane {

// Opens links through QDesktopServices (xdg-open or the desktop portal). In its own library
// because it needs Qt GUI, which the rest of platform/ does not link.
class DesktopURLOpener final : public URLOpener {
public:
    bool open(const QUrl &url) override;
};

} // namespace veltrane
