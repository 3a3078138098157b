#pragma once

#include "platform/URLOpener.h"

#include <QList>

namespace veltrane::testing {

// Records the links it is asked to open instead of starting a browser.
class FakeURLOpener final : public URLOpener {
public:
    bool open(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }

    QList<QUrl> opened;
};

} // namespace veltrane::testing
