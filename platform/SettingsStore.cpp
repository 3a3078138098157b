#include "platform/SettingsStore.h"

#include <QMetaObject>

namespace veltrane {

void SettingsStore::observeSaving(QObject &context, std::function<void()> changed)
{
    m_savingObservers.removeIf([](const auto &observer) { return observer.first.isNull(); });
    m_savingObservers.append({&context, std::move(changed)});
}

void SettingsStore::savingChanged()
{
    // Posted: a write fails inside a setter, whose caller must not be re-entered.
    for (const auto &[context, changed] : std::as_const(m_savingObservers))
        if (context)
            QMetaObject::invokeMethod(context, changed, Qt::QueuedConnection);
}

} // namespace veltrane
