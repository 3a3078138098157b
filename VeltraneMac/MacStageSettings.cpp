/*
 * Copies the stage settings from the defaults into fields at construction and answers every read
 * from those fields, so a later change made directly in the store goes unseen. Setters change the
 * field first and then store it, though the port and an overlong selection wait in memory for
 * storeSending(). Coalesced writes raise m_editsUnsaved, and an at-once write through noteSave()
 * or a call of saveEdits() lowers it.
 */
#include "VeltraneMac/MacStageSettings.h"

#include "platform/Json.h"
#include "platform/SettingsStore.h"
#include "platform/UUIDText.h"

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

// Missing data and data that raises DecodingError both end in the default style, so a damaged
// entry does not stop the settings from loading.
StageOverlayStyle storedOverlayStyle(const SettingsStore &defaults)
{
    const std::optional<QByteArray> data = defaults.data(MacStageSettings::Keys::overlayStyle);
    if (!data)
        return StageOverlayStyle();
    try {
        return StageOverlayStyle::fromJSON(json::parse(*data));
    } catch (const json::DecodingError &) {
        return StageOverlayStyle();
    }
}

// The stored access key when it is a UUID in either letter case, else a new one; stored back in
// upper case every time, with the settings' next write: this runs before the first window shows.
QString overlayAccessKey(SettingsStore &defaults)
{
    const std::optional<QString> stored = defaults.string(MacStageSettings::Keys::overlayAccessKey);
    const std::optional<QUuid> parsed = stored ? parseUUID(*stored) : std::nullopt;
    const QString key = uuidText(parsed ? *parsed : QUuid::createUuid());
    defaults.setString(MacStageSettings::Keys::overlayAccessKey, key, SettingsSave::coalesced);
    return key.toLower();
}

} // namespace

MacStageSettings::MacStageSettings(SettingsStore &defaults)
    : m_defaults(defaults)
{
    // Anything but the exact text "html", a missing value included, means Stage Message.
    m_outputMode = m_defaults.string(Keys::output) == u"html"_s ? MacStageOutput::html : MacStageOutput::stageMessage;
    m_overlayStyle = storedOverlayStyle(m_defaults);
    m_overlayNetworkAccess = m_defaults.boolean(Keys::overlayNetworkAccess).value_or(false);
    m_followSlideCues = m_defaults.boolean(Keys::followSlideCues).value_or(false);
    m_resiCueSource = m_defaults.string(Keys::resiCueSource).value_or(QString());
    m_planningCenterCueSource = m_defaults.string(Keys::planningCenterCueSource).value_or(QString());
    // The default stands in for a missing key only: a title stored as empty text stays empty.
    m_resiCueTitle = m_defaults.string(Keys::resiCueTitle).value_or(defaultResiCueTitle);
    m_planningCenterCueTitle = m_defaults.string(Keys::planningCenterCueTitle).value_or(defaultPlanningCenterCueTitle);
    m_selected = m_defaults.string(Keys::selected).value_or(QString());
    m_port = m_defaults.string(Keys::port).value_or(defaultPort);
    m_messageFormat = StageMessageText::storedFormat(m_defaults.string(Keys::messageFormat));
    // The qualifier is needed because the member function of the same name hides the free one.
    // This step writes to the store, even during construction.
    m_overlayAccessKey = veltrane::overlayAccessKey(m_defaults);
}

void MacStageSettings::setOutputMode(MacStageOutput mode)
{
    m_outputMode = mode;
    m_defaults.setString(Keys::output, rawValue(mode));
}

// If encoding fails, the field already holds the new style while the store keeps the old one, and
// m_editsUnsaved stays as it was.
void MacStageSettings::setOverlayStyle(const StageOverlayStyle &style, SettingsSave save)
{
    m_overlayStyle = style;
    QByteArray data;
    try {
        data = json::write(m_overlayStyle.toJSON());
    } catch (const json::EncodingError &) {
        // The style stored before stays.
        return;
    }
    m_defaults.setData(Keys::overlayStyle, data, save);
    noteSave(save);
}

void MacStageSettings::setOverlayNetworkAccess(bool allow)
{
    m_overlayNetworkAccess = allow;
    m_defaults.setBoolean(Keys::overlayNetworkAccess, allow);
}

void MacStageSettings::setFollowSlideCues(bool follow)
{
    m_followSlideCues = follow;
    m_defaults.setBoolean(Keys::followSlideCues, follow);
}

void MacStageSettings::setResiCueSource(const QString &sourceID)
{
    setStoredText(m_resiCueSource, Keys::resiCueSource, sourceID, SettingsSave::atOnce);
}

void MacStageSettings::setPlanningCenterCueSource(const QString &sourceID)
{
    setStoredText(m_planningCenterCueSource, Keys::planningCenterCueSource, sourceID, SettingsSave::atOnce);
}

void MacStageSettings::setResiCueTitle(const QString &title, SettingsSave save)
{
    setStoredText(m_resiCueTitle, Keys::resiCueTitle, title, save);
}

void MacStageSettings::setPlanningCenterCueTitle(const QString &title, SettingsSave save)
{
    setStoredText(m_planningCenterCueTitle, Keys::planningCenterCueTitle, title, save);
}

void MacStageSettings::setStoredText(QString &field, const QString &key, const QString &value, SettingsSave save)
{
    field = value;
    m_defaults.setString(key, value, save);
    noteSave(save);
}

// A coalesced title raises the flag; choosing a cue source next saves at once and lowers it, so
// saveEdits() has nothing left to do.
void MacStageSettings::noteSave(SettingsSave save)
{
    // A change saved at once writes the edits before it too.
    m_editsUnsaved = save == SettingsSave::coalesced;
}

void MacStageSettings::saveEdits()
{
    if (!m_editsUnsaved)
        return;
    m_editsUnsaved = false;
    m_defaults.sync();
}

void MacStageSettings::setSelected(const QString &id)
{
    m_selected = id;
    // Counted in UTF-8 bytes, not characters: 256 ASCII letters fit, while 86 characters of three
    // bytes make 258 and do not. The selection stored before then stays until storeSending().
    if (id.toUtf8().size() <= storedSelectionByteLimit)
        m_defaults.setString(Keys::selected, id);
}

void MacStageSettings::setPort(const QString &port)
{
    m_port = port;
}

void MacStageSettings::setMessageFormat(StageMessageText::Format format)
{
    m_messageFormat = format;
    m_defaults.setString(Keys::messageFormat, rawValue(format));
}

void MacStageSettings::storeSending()
{
    m_defaults.setString(Keys::selected, m_selected);
    m_defaults.setString(Keys::port, m_port);
}

} // namespace veltrane
