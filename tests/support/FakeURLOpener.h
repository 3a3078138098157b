#pragma once

#include "platform/URLOpener.h"

#include <QList>

namespace veltrane::testing {

// Records the links it is asked to open instead of starting a browser; with `fails` set no
// program takes them.
class FakeURLOpener final : public URLOpener {
public:
    bool open(const QUrl &url) override
    {
        opened.append(url);
        return !fails;
    }

    QList<QUrl> opened;
    bool fails = false;
};

} // namespace veltrane::testing
