// The stage settings: what a launch reads from the user defaults, and when a change is stored.
#include "tests/VeltraneMac/ModelFixture.h"

#include "VeltraneMac/MacStageSettings.h"
#include "planningcenter/MigrateToUpcomingPlans.h"
#include "platform/FileSettingsStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <functional>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using Keys = VeltraneMacModel::Keys;

// Adds nothing to the shared fixture; it only gives these tests a suite of their own.
class ModelSettings : public ModelFixture { };

// Leaves out the overlay access key, which the model writes at launch. The list serves both to
// check that nothing else was written and to clear the settings between cases.
const QString stageKeys[] = {Keys::output, Keys::overlayStyle, Keys::overlayNetworkAccess, Keys::followSlideCues,
    Keys::resiCueSource, Keys::planningCenterCueSource, Keys::resiCueTitle, Keys::planningCenterCueTitle,
    Keys::selected, Keys::port, Keys::messageFormat};

TEST_F(ModelSettings, AFirstLaunchReadsTheDefaultsAndOpensNothing)
{
    // With a source present there is something to connect to, so the count of zero connections
    // below shows that the model held back.
    seedSources({proPresenter()});
    VeltraneMacModel &m = makeModel();

    EXPECT_EQ(m.stageOutputMode(), MacStageOutput::stageMessage);
    EXPECT_EQ(m.stageOverlayStyle(), StageOverlayStyle());
    EXPECT_FALSE(m.overlayNetworkAccess());
    EXPECT_EQ(m.overlayPreview(), StageOverlayClock::Preview::selected);
    EXPECT_FALSE(m.htmlSending());
    EXPECT_FALSE(m.followSlideCues());
    EXPECT_EQ(m.resiCueSource(), QString());
    EXPECT_EQ(m.planningCenterCueSource(), QString());
    EXPECT_EQ(m.resiCueTitle(), u"resi"_s);
    EXPECT_EQ(m.planningCenterCueTitle(), u"planningcenter"_s);
    EXPECT_FALSE(m.editingSource());
    EXPECT_EQ(m.selected(), QString());
    EXPECT_EQ(m.port(), u"50001"_s);
    EXPECT_EQ(m.stageMessageFormat(), StageMessageText::Format::countdown);
    EXPECT_EQ(m.continuityError(), std::nullopt);
    EXPECT_EQ(m.stageSwitchError(), std::nullopt);
    EXPECT_EQ(m.slideCueStatus(), std::nullopt);
    EXPECT_FALSE(m.isStarted());

    // Inert: no connection, no listener, the store inactive, nothing held.
    EXPECT_EQ(connections.madeCount(), 0);
    EXPECT_FALSE(m.store().isActive());
    EXPECT_TRUE(stageOverlay().starts.isEmpty());
    EXPECT_EQ(stageOverlay().stops, 0);
    EXPECT_FALSE(stageOverlay().snapshot);
    EXPECT_TRUE(keepAwake.begins.isEmpty());
    EXPECT_EQ(m.output().state(), StageMessagePublisher::State::idle);
    // Of the stage settings only the access key is written.
    for (const QString &key : stageKeys)
        EXPECT_FALSE(defaults.contains(key)) << key.toStdString();
}

// Each case writes one value, makes a new model and checks what it read. Values that cannot be
// used fall back to the default instead of failing the launch.
TEST_F(ModelSettings, EachStoredValueIsReadBack)
{
    // Both fields differ from the default style, so a model that fell back to the default could
    // not pass the comparison.
    StageOverlayStyle style;
    style.lowTimeSeconds = 30;
    style.customCSS = u"body { color: red; }"_s;

    struct Case {
        const char *name;
        std::function<void(SettingsStore &)> store;
        std::function<bool(const VeltraneMacModel &)> holds;
    };
    // Output and format names must match exactly, letter case included: "HTML" gives Stage Message
    // and "NameOnly" gives the countdown format. A boolean stored as the text "1" is not converted
    // and reads as false. An empty cue title is a value of its own and is not replaced by "resi",
    // and the port is taken as typed, even when it could not be used for sending.
    const Case cases[] = {
        {"output html", [](SettingsStore &d) { d.setString(Keys::output, u"html"_s); },
            [](const VeltraneMacModel &m) { return m.stageOutputMode() == MacStageOutput::html; }},
        {"output in other letter case", [](SettingsStore &d) { d.setString(Keys::output, u"HTML"_s); },
            [](const VeltraneMacModel &m) { return m.stageOutputMode() == MacStageOutput::stageMessage; }},
        {"output unknown", [](SettingsStore &d) { d.setString(Keys::output, u"ndi"_s); },
            [](const VeltraneMacModel &m) { return m.stageOutputMode() == MacStageOutput::stageMessage; }},
        {"overlay style", [&](SettingsStore &d) { d.setData(Keys::overlayStyle, json::write(style.toJSON())); },
            [&](const VeltraneMacModel &m) { return m.stageOverlayStyle() == style; }},
        {"overlay style undecodable", [](SettingsStore &d) { d.setData(Keys::overlayStyle, "{\"layout\":1}"); },
            [](const VeltraneMacModel &m) { return m.stageOverlayStyle() == StageOverlayStyle(); }},
        {"network access", [](SettingsStore &d) { d.setBoolean(Keys::overlayNetworkAccess, true); },
            [](const VeltraneMacModel &m) { return m.overlayNetworkAccess(); }},
        {"follow slide cues", [](SettingsStore &d) { d.setBoolean(Keys::followSlideCues, true); },
            [](const VeltraneMacModel &m) { return m.followSlideCues(); }},
        {"follow stored as text reads false", [](SettingsStore &d) { d.setString(Keys::followSlideCues, u"1"_s); },
            [](const VeltraneMacModel &m) { return !m.followSlideCues(); }},
        {"Resi cue source", [](SettingsStore &d) { d.setString(Keys::resiCueSource, u"A"_s); },
            [](const VeltraneMacModel &m) { return m.resiCueSource() == u"A"_s; }},
        {"Planning Center cue source", [](SettingsStore &d) { d.setString(Keys::planningCenterCueSource, u"B"_s); },
            [](const VeltraneMacModel &m) { return m.planningCenterCueSource() == u"B"_s; }},
        {"Resi cue title", [](SettingsStore &d) { d.setString(Keys::resiCueTitle, u""_s); },
            [](const VeltraneMacModel &m) { return m.resiCueTitle().isEmpty(); }},
        {"Planning Center cue title", [](SettingsStore &d) { d.setString(Keys::planningCenterCueTitle, u"pc"_s); },
            [](const VeltraneMacModel &m) { return m.planningCenterCueTitle() == u"pc"_s; }},
        {"selected", [](SettingsStore &d) { d.setString(Keys::selected, u"any:thing"_s); },
            [](const VeltraneMacModel &m) { return m.selected() == u"any:thing"_s; }},
        {"port, unchecked", [](SettingsStore &d) { d.setString(Keys::port, u" 0x10"_s); },
            [](const VeltraneMacModel &m) { return m.port() == u" 0x10"_s; }},
        {"format", [](SettingsStore &d) { d.setString(Keys::messageFormat, u"nameOnly"_s); },
            [](const VeltraneMacModel &m) { return m.stageMessageFormat() == StageMessageText::Format::nameOnly; }},
        {"format unknown", [](SettingsStore &d) { d.setString(Keys::messageFormat, u"NameOnly"_s); },
            [](const VeltraneMacModel &m) { return m.stageMessageFormat() == StageMessageText::Format::countdown; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before stored, so that each model sees one setting and the defaults
        // for the rest.
        for (const QString &key : stageKeys)
            defaults.remove(key);
        c.store(defaults);
        EXPECT_TRUE(c.holds(makeModel()));
    }
}

TEST_F(ModelSettings, AnUndecodableStyleIsLeftStoredUntilTheStyleIsNextAssigned)
{
    defaults.setData(Keys::overlayStyle, "not json");
    // Neither reading the settings nor starting writes the default style over the bytes that could
    // not be read.
    makeModel().start();
    EXPECT_EQ(defaults.data(Keys::overlayStyle), QByteArray("not json"));

    StageOverlayStyle style;
    // One field is changed from the default so that the stored result can be told from a default
    // style.
    style.showTitle = false;
    model->setStageOverlayStyle(style);
    EXPECT_EQ(StageOverlayStyle::fromJSON(json::parse(*defaults.data(Keys::overlayStyle))), style);
}

// The key has two forms: upper case in the settings and lower case for the overlay. A stored
// lower-case UUID is therefore kept, but rewritten: "6f1c..." becomes "6F1C..." in the settings,
// while the overlay is given "6f1c...".
TEST_F(ModelSettings, TheOverlayAccessKeyIsKeptWhenItIsAUUIDAndStoredInUpperCase)
{
    const QString upper = u"6F1C2B3A-1111-4222-8333-944455556666"_s;
    struct Case {
        const char *name;
        std::optional<QString> stored;
        // The key kept; none: a new one.
        std::optional<QString> kept;
    };
    // Only the plain form counts as a UUID here. The same digits in braces are refused and
    // replaced by a new key, just like an empty or unreadable value.
    const Case cases[] = {
        {"absent", std::nullopt, std::nullopt},
        {"upper case", upper, upper},
        {"lower case", upper.toLower(), upper},
        {"braced", u'{' + upper + u'}', std::nullopt},
        {"not a UUID", u"overlay"_s, std::nullopt},
        {"empty", u""_s, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first because the model made for the case before has stored a key, which the
        // "absent" case would otherwise find.
        defaults.remove(Keys::overlayAccessKey);
        if (c.stored)
            defaults.setString(Keys::overlayAccessKey, *c.stored);
        makeModel();
        const QString stored = defaults.string(Keys::overlayAccessKey).value_or(QString());
        ASSERT_TRUE(parseUUID(stored));
        EXPECT_EQ(stored, stored.toUpper());
        EXPECT_EQ(stageOverlay().accessKey, stored.toLower());
        if (c.kept)
            EXPECT_EQ(stored, *c.kept);
        else
            EXPECT_NE(stored.toLower(), c.stored.value_or(QString()).toLower());

        // The next launch keeps it.
        makeModel();
        // A key that was just generated must survive a relaunch too; a new one at every start
        // would not match what the overlay was given before.
        EXPECT_EQ(defaults.string(Keys::overlayAccessKey), stored);
    }
}

TEST_F(ModelSettings, ASelectionOverTwoHundredFiftySixBytesIsKeptButNotStored)
{
    // "é" is two bytes in UTF-8.
    const struct {
        QString id;
        bool stored;
    } cases[] = {
        {QString(128, u'é'), true},
        {QString(128, u'é') + u"a"_s, false},
    };
    // The limit counts UTF-8 bytes, not characters, and includes 256 itself. 128 times "é" makes
    // 256 bytes and is stored; one more "a" makes 257 and is not.
    for (const auto &c : cases) {
        // A known earlier value shows that an ID which is too long leaves the setting untouched
        // and neither clears nor shortens it.
        defaults.setString(Keys::selected, u"before"_s);
        makeModel().setSelected(c.id);
        EXPECT_EQ(model->selected(), c.id);
        EXPECT_EQ(defaults.string(Keys::selected), c.stored ? c.id : u"before"_s);
        // After a relaunch the stored value comes back.
        EXPECT_EQ(makeModel().selected(), c.stored ? c.id : u"before"_s);
    }
}

// setPort() changes only the running model. A port typed but never used for sending is lost at the
// next launch, which goes back to the stored 50001.
TEST_F(ModelSettings, ATypedPortIsNotStoredUntilSendingStarts)
{
    defaults.setString(Keys::port, u"50001"_s);
    makeModel().setPort(u"50002"_s);
    EXPECT_EQ(model->port(), u"50002"_s);
    EXPECT_EQ(defaults.string(Keys::port), u"50001"_s);
    EXPECT_EQ(makeModel().port(), u"50001"_s);
}

TEST_F(ModelSettings, OutputModeAndNetworkAccessAreStoredOnlyOnAChangeAndAppliedOnlyOnceStarted)
{
    VeltraneMacModel &m = makeModel();
    // Both calls assign the value the model already has, so neither key may appear in the
    // settings.
    m.setStageOutputMode(MacStageOutput::stageMessage);
    m.setOverlayNetworkAccess(false);
    EXPECT_FALSE(defaults.contains(Keys::output));
    EXPECT_FALSE(defaults.contains(Keys::overlayNetworkAccess));

    m.setStageOutputMode(MacStageOutput::html);
    m.setOverlayNetworkAccess(true);
    EXPECT_EQ(defaults.string(Keys::output), u"html"_s);
    EXPECT_EQ(defaults.boolean(Keys::overlayNetworkAccess), true);
    EXPECT_TRUE(stageOverlay().starts.isEmpty()) << "not started";

    m.start();
    // The list holds the network access passed to each start of the overlay. The choices made
    // before start() are applied here in a single start.
    EXPECT_EQ(stageOverlay().starts, QList<bool> {true});
    m.setStageOutputMode(MacStageOutput::html);
    m.setOverlayNetworkAccess(true);
    EXPECT_EQ(stageOverlay().starts, QList<bool> {true}) << "the same value restarts nothing";
    // Changing the access while the overlay runs starts it again with the new value, so the list
    // grows from {true} to {true, false}.
    m.setOverlayNetworkAccess(false);
    EXPECT_EQ(stageOverlay().starts, (QList<bool> {true, false}));
    // Leaving HTML output stops the overlay, once, and adds no further start.
    m.setStageOutputMode(MacStageOutput::stageMessage);
    EXPECT_EQ(defaults.string(Keys::output), u"stageMessage"_s);
    EXPECT_EQ(stageOverlay().stops, 1);
}

// Unlike output mode and network access, these settings are written even when the new value equals
// the present one, so a key can appear without any visible change.
TEST_F(ModelSettings, EveryAssignmentOfTheOtherSettingsIsStored)
{
    VeltraneMacModel &m = makeModel();
    int changes = 0;
    QObject::connect(&m, &VeltraneMacModel::changed, &m, [&] { ++changes; });

    // Several of the values below are the defaults: cues off, the title "resi", the countdown
    // format and the plain style. Their keys can only come from these assignments.
    m.setFollowSlideCues(false);
    m.setResiCueSource(u"R"_s);
    m.setPlanningCenterCueSource(u"P"_s);
    m.setResiCueTitle(u"resi"_s);
    m.setPlanningCenterCueTitle(u"live"_s);
    m.setStageMessageFormat(StageMessageText::Format::countdown);
    m.setStageOverlayStyle(StageOverlayStyle());
    EXPECT_EQ(defaults.boolean(Keys::followSlideCues), false);
    EXPECT_EQ(defaults.string(Keys::resiCueSource), u"R"_s);
    EXPECT_EQ(defaults.string(Keys::planningCenterCueSource), u"P"_s);
    EXPECT_EQ(defaults.string(Keys::resiCueTitle), u"resi"_s);
    EXPECT_EQ(defaults.string(Keys::planningCenterCueTitle), u"live"_s);
    EXPECT_EQ(defaults.string(Keys::messageFormat), u"countdown"_s);
    EXPECT_TRUE(defaults.contains(Keys::overlayStyle));
    // One signal for each of the seven setters, including those that assigned the value already
    // held.
    EXPECT_EQ(changes, 7);
}

// A first start writes nothing before its window shows: the generated overlay key and the
// migration's flag go with the settings' next write, and reach the file.
TEST(FirstStartSettings, WaitForTheNextWriteAndReachTheFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(u"Veltrane.conf"_s);
    VirtualClock clock;
    QString key;
    {
        // Nothing in this block asks for a write, so the file can only come from the store's own
        // end at the closing brace. The second store must not be opened before that.
        FileSettingsStore defaults(path, clock);
        migrateToUpcomingPlans(defaults);
        // Making the settings object generates the missing key. The object is a temporary, and the
        // key is copied out to be compared with the file later.
        key = MacStageSettings(defaults).overlayAccessKey();
        EXPECT_FALSE(QFile::exists(path)) << "written on the main thread at start";
    }
    const FileSettingsStore reopened(path, clock);
    // Compared in upper case, the form in which the key is stored, whatever case the settings
    // object returned.
    EXPECT_EQ(reopened.string(Keys::overlayAccessKey), key.toUpper());
    EXPECT_EQ(reopened.boolean(upcomingPlansMigrationKey), true);
}

} // namespace
