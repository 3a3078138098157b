#pragma once

#include "platform/SettingsStore.h"
#include "stage/MacStageOutput.h"
#include "stage/StageMessageText.h"
#include "stage/StageOverlayStyle.h"

#include <QString>

namespace veltrane {

// The stage settings as kept in the user defaults: read once on construction, each setter
// stores its value by the setting's own rule. The settings a user types or drags (the cue titles,
// the overlay style) may be stored SettingsSave::coalesced while the edit goes on; saveEdits()
// then writes them when it ends. Knows nothing of sending or of signals (the model announces
// every change).
class MacStageSettings {
public:
    // The user-defaults keys of the stage settings.
    struct Keys {
        static inline const QString output = QStringLiteral("mac.stage.output");
        static inline const QString overlayStyle = QStringLiteral("mac.stage.overlayStyle");
        static inline const QString overlayNetworkAccess = QStringLiteral("mac.stage.overlayNetworkAccess");
        static inline const QString followSlideCues = QStringLiteral("mac.stage.followSlideLabels");
        static inline const QString resiCueSource = QStringLiteral("mac.stage.resiCueSource");
        static inline const QString planningCenterCueSource = QStringLiteral("mac.stage.planningCenterCueSource");
        static inline const QString resiCueTitle = QStringLiteral("mac.stage.resiCueTitle");
        static inline const QString planningCenterCueTitle = QStringLiteral("mac.stage.planningCenterCueTitle");
        static inline const QString selected = QStringLiteral("mac.stage.selected");
        static inline const QString port = QStringLiteral("mac.stage.port");
        static inline const QString messageFormat = QStringLiteral("mac.stage.messageFormat");
        static inline const QString overlayAccessKey = QStringLiteral("mac.stage.overlayAccessKey");
    };

    static inline const QString defaultPort = QStringLiteral("50001");
    static inline const QString defaultResiCueTitle = QStringLiteral("resi");
    static inline const QString defaultPlanningCenterCueTitle = QStringLiteral("planningcenter");
    // A longer selection is kept in the field but not stored.
    static constexpr qsizetype storedSelectionByteLimit = 256;

    // Reads every setting, then settles the overlay's access key (stored back every time).
    explicit MacStageSettings(SettingsStore &defaults);

    MacStageOutput outputMode() const { return m_outputMode; }
    void setOutputMode(MacStageOutput mode);
    const StageOverlayStyle &overlayStyle() const { return m_overlayStyle; }
    void setOverlayStyle(const StageOverlayStyle &style, SettingsSave save = SettingsSave::atOnce);
    bool overlayNetworkAccess() const { return m_overlayNetworkAccess; }
    void setOverlayNetworkAccess(bool allow);
    bool followSlideCues() const { return m_followSlideCues; }
    void setFollowSlideCues(bool follow);
    QString resiCueSource() const { return m_resiCueSource; }
    void setResiCueSource(const QString &sourceID);
    QString planningCenterCueSource() const { return m_planningCenterCueSource; }
    void setPlanningCenterCueSource(const QString &sourceID);
    QString resiCueTitle() const { return m_resiCueTitle; }
    void setResiCueTitle(const QString &title, SettingsSave save = SettingsSave::atOnce);
    QString planningCenterCueTitle() const { return m_planningCenterCueTitle; }
    void setPlanningCenterCueTitle(const QString &title, SettingsSave save = SettingsSave::atOnce);
    QString selected() const { return m_selected; }
    // Stored unless longer than storedSelectionByteLimit.
    void setSelected(const QString &id);
    QString port() const { return m_port; }
    // Not stored: storeSending() stores it when sending starts.
    void setPort(const QString &port);
    StageMessageText::Format messageFormat() const { return m_messageFormat; }
    void setMessageFormat(StageMessageText::Format format);
    // The overlay server's access key, in lower case.
    QString overlayAccessKey() const { return m_overlayAccessKey; }

    // Stores the selection (whatever its length) and the port, as sending starts.
    void storeSending();
    // Writes now what edits stored coalesced since the last call, if anything.
    void saveEdits();

private:
    // A text setting stored on every assignment.
    void setStoredText(QString &field, const QString &key, const QString &value, SettingsSave save);
    void noteSave(SettingsSave save);

    SettingsStore &m_defaults;
    MacStageOutput m_outputMode = MacStageOutput::stageMessage;
    StageOverlayStyle m_overlayStyle;
    bool m_overlayNetworkAccess = false;
    bool m_followSlideCues = false;
    QString m_resiCueSource;
    QString m_planningCenterCueSource;
    QString m_resiCueTitle;
    QString m_planningCenterCueTitle;
    QString m_selected;
    QString m_port;
    StageMessageText::Format m_messageFormat = StageMessageText::Format::countdown;
    QString m_overlayAccessKey;
    bool m_editsUnsaved = false;
};

} // namespace veltrane
