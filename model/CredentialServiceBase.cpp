#include "model/CredentialServiceBase.h"

#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

std::optional<QString> &fixedBase()
{
    static std::optional<QString> base;
    return base;
}

} // namespace

bool setCredentialServiceBase(const QString &identifier)
{
    if (fixedBase())
        return false;
    fixedBase() = identifier.isEmpty() ? u"org.norbek.veltrane.unbundled"_s : identifier;
    return true;
}

QString credentialServiceBase()
{
    // Fixes the default when nothing was set; a no-op once the base is fixed.
    setCredentialServiceBase(QString());
    return *fixedBase();
}

} // namespace veltrane
