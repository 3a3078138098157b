#pragma once

#include "model/SharedTimerProvider.h"
#include "platform/RawEnum.h"
#include "platform/URL.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace veltrane {

// One nearby source that answered as a source of its provider: what the source form offers.
struct TimerSourceMatch {
    SharedTimerProvider provider = SharedTimerProvider::proPresenter;
    // Normalised: usable as a source's endpoint as it is.
    URL endpoint;
    // One line for the user.
    QString detail;
    // Up to four "title · clock" lines of timers the source shows now.
    QStringList timerPreviews;
    std::optional<QString> computerName;

    // The provider's raw value, "|" and the endpoint's text.
    QString id() const { return rawValue(provider) + u'|' + endpoint.absoluteString(); }

    bool operator==(const TimerSourceMatch &) const = default;
};

} // namespace veltrane
