#pragma once

#include "stage/SlideCueFollowing.h"

#include <QPointer>

namespace veltrane {

class VeltraneMacModel;

// The application model as slide-cue following sees it, held weakly: access() is null once the
// model is gone.
class MacSlideCueModel final : public SlideCueModel {
public:
    explicit MacSlideCueModel(VeltraneMacModel *model);

    // Keeps `model` weakly for the loop.
    static SlideCueModelAccess access(VeltraneMacModel *model);

    bool followSlideCues() const override;
    bool isSending() const override;
    QString resiCueSource() const override;
    QString planningCenterCueSource() const override;
    QList<SharedTimerSource> timerSources() const override;
    bool hasCurrentReading(const QString &timerID) const override;
    void selectTimer(const QString &timerID) override;
    std::optional<QString> slideCueStatus() const override;
    void setSlideCueStatus(const std::optional<QString> &status) override;

private:
    QPointer<VeltraneMacModel> m_model;
};

} // namespace veltrane
