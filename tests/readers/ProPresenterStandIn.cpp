#include "tests/readers/ProPresenterStandIn.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace veltrane::testing {

ProPresenterStandIn::ProPresenterStandIn(const QHostAddress &address, quint16 port)
    : StubRouteServer(address, port)
{
    setBody(timersPath, fixture(u"timers.json"_s));
    setBody(currentPath, fixture(u"timers-current.json"_s));
    setBody(versionPath, fixture(u"version.json"_s));
    setBody(videoPath, fixture(u"video_countdown.json"_s));
    setBody(transportPath, fixture(u"transport.json"_s));
}

QByteArray ProPresenterStandIn::fixture(const QString &name)
{
    // Beside this source file; the build passes absolute source paths.
    const QDir folder = QFileInfo(QString::fromUtf8(__FILE__)).dir();
    QFile file(folder.filePath(u"fixtures/propresenter/"_s + name));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing fixture " + name.toStdString());
    return file.readAll();
}

} // namespace veltrane::testing
