#include "model/CredentialServiceBase.h"

#include <QCoreApplication>
#include <QVariant>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

// The application id, read through the application object's "desktopFileName" property so that
// this layer needs no Qt Gui; empty without an application object or when none was set.
QString applicationID()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return application ? application->property("desktopFileName").toString() : QString();
}

} // namespace

QString credentialServiceBase(const QString &applicationID)
{
    return applicationID.isEmpty() ? u"org.norbek.veltrane.unbundled"_s : applicationID;
}

QString credentialServiceBase()
{
    static const QString base = credentialServiceBase(applicationID());
    return base;
}

} // namespace veltrane
