/*
 * Hands slide-cue following's questions and orders on to the application model, with the timer
 * sources taken from the model's store. The forwarding methods use the weak pointer unchecked, so
 * a caller must get the adapter from the access() closure, test it for null and ask again after
 * anything that may have destroyed the model.
 */
#include "VeltraneMac/MacSlideCueModel.h"

#include "VeltraneMac/VeltraneMacModel.h"

namespace veltrane {

MacSlideCueModel::MacSlideCueModel(VeltraneMacModel *model)
    : m_model(model)
{
}

SlideCueModelAccess MacSlideCueModel::access(VeltraneMacModel *model)
{
    // Copies of the closure share one adapter; the raw pointer handed out is good only while some
    // copy lives.
    return [adapter = std::make_shared<MacSlideCueModel>(model)]() -> SlideCueModel * {
        return adapter->m_model ? adapter.get() : nullptr;
    };
}

bool MacSlideCueModel::followSlideCues() const
{
    return m_model->followSlideCues();
}

bool MacSlideCueModel::isSending() const
{
    return m_model->isSending();
}

QString MacSlideCueModel::resiCueSource() const
{
    return m_model->resiCueSource();
}

QString MacSlideCueModel::planningCenterCueSource() const
{
    return m_model->planningCenterCueSource();
}

QList<SharedTimerSource> MacSlideCueModel::timerSources() const
{
    return m_model->store().sources();
}

bool MacSlideCueModel::hasCurrentReading(const QString &timerID) const
{
    return m_model->hasCurrentReading(timerID);
}

void MacSlideCueModel::selectTimer(const QString &timerID)
{
    m_model->selectTimer(timerID);
}

std::optional<QString> MacSlideCueModel::slideCueStatus() const
{
    return m_model->slideCueStatus();
}

void MacSlideCueModel::setSlideCueStatus(const std::optional<QString> &status)
{
    m_model->setSlideCueStatus(status);
}

} // namespace veltrane
