#pragma once

#include "VeltraneMac/FailureText.h"
#include "model/SharedTimerError.h"
#include "model/TimerStore.h"

#include <QString>

#include <optional>

namespace veltrane {

// Saves what a source sheet holds. Gives the text the sheet shows to stay open: the store's
// failure, or "This source is already added." for an edit that the store resolved to another
// source; none when the sheet may close (an add may resolve to a source the store already held).
// For the sheets of sources that keep no key.
inline std::optional<QString> saveFromSheet(TimerStore &store, const TimerStore::SourceForm &form)
{
    try {
        const QUuid saved = store.saveSourceWithoutKey(form);
        if (form.id && saved != *form.id)
            return QStringLiteral("This source is already added.");
        return std::nullopt;
    } catch (const std::exception &failure) {
        return failureText(failure, SharedTimerError::description(SharedTimerError::storage));
    }
}

} // namespace veltrane
