#include "tests/readers/ProPresenterStandIn.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace veltrane::testing {

ProPresenterStandIn::ProPresenterStandIn(const QHostAddress &address, quint16 port)
    : StubRouteServer(address, port)
{
    setBody(timersPath, asSent(fixture(u"timers.json"_s)));
    setBody(currentPath, asSent(fixture(u"timers-current.json"_s)));
    setBody(versionPath, asSent(fixture(u"version.json"_s)));
    setBody(videoPath, asSent(fixture(u"video_countdown.json"_s)));
    setBody(transportPath, asSent(fixture(u"transport.json"_s)));
}

QByteArray ProPresenterStandIn::asSent(const QByteArray &json)
{
    // Trimming first leaves exactly one such ending, whatever line break the file has.
    return json.trimmed() + "\r\n\r\n";
}

QByteArray ProPresenterStandIn::fixture(const QString &name)
{
    const QDir folder(QString::fromUtf8(VELTRANE_PROPRESENTER_FIXTURES));
    QFile file(folder.filePath(name));
    // Throwing also stops the constructor, so no test runs against an empty body.
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing fixture " + name.toStdString());
    return file.readAll();
}

} // namespace veltrane::testing
