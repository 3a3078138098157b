/*
 * Passes the link to Qt and returns its answer unchanged.
 */
#include "platform/gui/DesktopURLOpener.h"

#include <QDesktopServices>

namespace veltrane {

bool DesktopURLOpener::open(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace veltrane
