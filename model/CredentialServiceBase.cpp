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
    if (!fixedBase())
        fixedBase() = u"org.norbek.veltrane.unbundled"_s;
    return *fixedBase();
}

} // namespace veltrane
