// The model's settings: each setter stores its value in the user defaults and announces it.

#include "VeltraneMac/VeltraneMacModel.h"

#include "VeltraneMac/MacStageSettings.h"
#include "platform/SettingsStore.h"

namespace veltrane {

// Passes each new value to the settings object or keeps it in a field of the model, then announces
// it, so a slot that reads the getter sees the new value. Output mode, network access, slide-cue
// status, source editing and the switch error return early on an equal value; the other setters
// announce even an unchanged one. Output mode and network access also reapply the output once the
// model has started, before their signal goes out.
bool VeltraneMacModel::settingsUnsaved() const
{
    return m_defaults.failsToSave();
}

void VeltraneMacModel::setStageOutputMode(MacStageOutput mode)
{
    if (mode == m_settings->outputMode())
        return;
    m_settings->setOutputMode(mode);
    // Before start() the mode is only stored, which keeps the model inert; start() applies it.
    if (m_started)
        applyOutputMode();
    announce(&VeltraneMacModel::stageOutputModeChanged);
}

void VeltraneMacModel::setStageOverlayStyle(const StageOverlayStyle &style, SettingsSave save)
{
    // Not compared with the current style, so a last call with SettingsSave::atOnce gets through
    // even after a coalesced one with the same style.
    m_settings->setOverlayStyle(style, save);
    announce(&VeltraneMacModel::stageOverlayStyleChanged);
}

void VeltraneMacModel::setOverlayNetworkAccess(bool allow)
{
    if (allow == m_settings->overlayNetworkAccess())
        return;
    m_settings->setOverlayNetworkAccess(allow);
    // The interfaces the overlay server listens on depend on this setting, so the output mode is
    // applied again.
    if (m_started)
        applyOutputMode();
    announce(&VeltraneMacModel::overlayNetworkAccessChanged);
}

void VeltraneMacModel::setOverlayPreview(StageOverlayClock::Preview preview)
{
    m_overlayPreview = preview;
    announce(&VeltraneMacModel::overlayPreviewChanged);
}

void VeltraneMacModel::setSlideCueStatus(const std::optional<QString> &status)
{
    // No status and an empty text differ here: going from nullopt to "" is announced, nullopt to
    // nullopt is not.
    if (status == m_slideCueStatus)
        return;
    m_slideCueStatus = status;
    announce(&VeltraneMacModel::slideCueStatusChanged);
}

void VeltraneMacModel::setFollowSlideCues(bool follow)
{
    m_settings->setFollowSlideCues(follow);
    announce(&VeltraneMacModel::followSlideCuesChanged);
    // Passes whether anything is sending, not the new choice, which the settings already hold by
    // now.
    setSlideCueFollowing(isSending());
}

void VeltraneMacModel::setResiCueSource(const QString &sourceID)
{
    m_settings->setResiCueSource(sourceID);
    announce(&VeltraneMacModel::resiCueSourceChanged);
}

void VeltraneMacModel::setPlanningCenterCueSource(const QString &sourceID)
{
    m_settings->setPlanningCenterCueSource(sourceID);
    announce(&VeltraneMacModel::planningCenterCueSourceChanged);
}

void VeltraneMacModel::setResiCueTitle(const QString &title, SettingsSave save)
{
    m_settings->setResiCueTitle(title, save);
    announce(&VeltraneMacModel::resiCueTitleChanged);
}

void VeltraneMacModel::setPlanningCenterCueTitle(const QString &title, SettingsSave save)
{
    m_settings->setPlanningCenterCueTitle(title, save);
    announce(&VeltraneMacModel::planningCenterCueTitleChanged);
}

void VeltraneMacModel::setEditingSource(bool editing)
{
    if (editing == m_editingSource)
        return;
    m_editingSource = editing;
    announce(&VeltraneMacModel::editingSourceChanged);
}

void VeltraneMacModel::setSelected(const QString &id)
{
    m_settings->setSelected(id);
    announce(&VeltraneMacModel::selectedChanged);
}

void VeltraneMacModel::setPort(const QString &port)
{
    // Stored only when sending starts.
    m_settings->setPort(port);
    // Any text gets this far, even "80a", for which portNumber() has no number.
    announce(&VeltraneMacModel::portChanged);
}

void VeltraneMacModel::setStageMessageFormat(StageMessageText::Format format)
{
    m_settings->setMessageFormat(format);
    announce(&VeltraneMacModel::stageMessageFormatChanged);
}

void VeltraneMacModel::setStageSwitchError(const std::optional<QString> &text)
{
    if (text == m_stageSwitchError)
        return;
    m_stageSwitchError = text;
    announce(&VeltraneMacModel::stageSwitchErrorChanged);
}

} // namespace veltrane
