#pragma once

#include "model/SharedTimerSource.h"
#include "model/SourceAddressRules.h"

#include <QString>
#include <QUuid>

namespace veltrane::testing {

// A source of `provider` at `address` (validated as the user's entry would be), with a fresh id.
inline SharedTimerSource makeSource(SharedTimerProvider provider, const QString &address, const QString &name = {})
{
    SharedTimerSource source;
    source.id = QUuid::createUuid();
    source.provider = provider;
    source.endpoint = validateSourceEndpoint(address, provider);
    source.name = name;
    return source;
}

} // namespace veltrane::testing
