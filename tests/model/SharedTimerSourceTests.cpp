/*
 * Checks how a timer source is stored, compared, named, fingerprinted and validated. Small
 * builders produce a plain source, a Planning Center source and one with every field filled, and
 * the tests vary these one aspect at a time. Decoding only requires well-typed values and fills in
 * defaults; isValid then decides whether the endpoint, selection and lengths suit the provider.
 * The fingerprint covers what identifies the connection, so renaming a source must leave it
 * unchanged.
 */
#include "model/SharedTimerSource.h"

#include "BuildSettings.h"
#include "platform/Json.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <functional>

using namespace veltrane;
using namespace Qt::StringLiterals;

namespace {

using P = SharedTimerProvider;

const QUuid sourceUUID(0xE621E1F8, 0xC36C, 0x495A, 0x93, 0xFC, 0x0C, 0x24, 0x7A, 0x3E, 0x6E, 0x5F);
const QString customer = u"0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B"_s;
const QString venue = u"9A8B7C6D-5E4F-4A3B-9C2D-1E0F9A8B7C6D"_s;

// Dereferences the parse result unchecked, so pass only text that URL::fromText accepts.
URL url(const QString &text)
{
    return *URL::fromText(text);
}

// Reads the base from the build settings, so the tests follow the configured value instead of
// repeating it.
URL planningCenterBase()
{
    return url(QString::fromUtf8(build::planningCenterAPIBase));
}

// The valid baseline for most tests. The endpoint spells out its port because validation demands
// the canonical text, and the room, WebSocket port and both selections stay unset.
SharedTimerSource proPresenterSource()
{
    SharedTimerSource source;
    source.id = sourceUUID;
    source.endpoint = url(u"http://192.168.1.20:1025"_s);
    source.name = u"Main Hall"_s;
    source.provider = P::proPresenter;
    source.includeVideo = true;
    return source;
}

// A fixed plan with a fixed service time is an accepted combination, so these values pass
// validation as they are. The service type name is optional and affects the display name but not
// the fingerprint.
PlanningCenterSelection selection(std::optional<QString> serviceTypeName = std::nullopt)
{
    PlanningCenterSelection value;
    value.organizationID = u"12345"_s;
    value.serviceTypeID = u"678"_s;
    value.planID = u"9012"_s;
    value.planTimeID = u"3456"_s;
    value.countdownMode = PlanningCenterCountdownMode::endServiceOnTime;
    value.serviceTimeMode = PlanningCenterServiceTimeMode::fixed;
    value.planMode = PlanningCenterPlanMode::fixed;
    value.serviceTypeName = std::move(serviceTypeName);
    return value;
}

SharedTimerSource planningCenterSource(const QString &name, std::optional<QString> serviceTypeName)
{
    SharedTimerSource source;
    source.id = sourceUUID;
    source.endpoint = planningCenterBase();
    source.name = name;
    source.provider = P::planningCenter;
    source.planningCenter = selection(std::move(serviceTypeName));
    return source;
}

// Every field set, so a round trip or a comparison that forgets one shows.
SharedTimerSource fullSource()
{
    SharedTimerSource source = proPresenterSource();
    source.roomID = u"ROOM1"_s;
    source.webSocketPort = 3001;
    source.planningCenter = selection(u"Sunday"_s);
    // Both selections are filled although the provider uses neither. That is fine for comparing
    // and storing, which do not depend on the provider.
    source.resiStudio = ResiStudioSelection {customer, venue};
    return source;
}

// Takes raw text so that a test controls the exact spelling, nulls and missing keys that a builder
// could not produce.
SharedTimerSource decode(const char *json)
{
    return SharedTimerSource::fromJSON(json::parse(QByteArray(json)));
}

} // namespace

TEST(SharedTimerSourceJSON, RoundTripsEveryField)
{
    // The plain source covers absent optionals and the full one covers present ones; on failure
    // the written JSON is printed.
    for (const SharedTimerSource &source : {fullSource(), proPresenterSource()}) {
        const QByteArray text = json::write(source.toJSON());
        EXPECT_EQ(SharedTimerSource::fromJSON(json::parse(text)), source) << text.toStdString();
    }
    const QJsonObject object = fullSource().toJSON();
    EXPECT_EQ(object.value(u"id"_s).toString(), u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s);
    EXPECT_EQ(object.value(u"endpoint"_s).toString(), u"http://192.168.1.20:1025"_s);
    EXPECT_EQ(object.value(u"provider"_s).toString(), u"proPresenter"_s);
    EXPECT_EQ(object.value(u"webSocketPort"_s).toInteger(), 3001);

    // Absent optional fields are left out; the others are always written.
    const QJsonObject plain = proPresenterSource().toJSON();
    // QJsonObject returns its keys sorted, so the expected list is alphabetical and not in field
    // order. roomID is listed although it is empty, because it is a plain string and not an
    // optional.
    EXPECT_EQ(
        plain.keys(), (QStringList {u"endpoint"_s, u"id"_s, u"includeVideo"_s, u"name"_s, u"provider"_s, u"roomID"_s}));
}

TEST(SharedTimerSourceJSON, ReadingFillsInDefaults)
{
    // Holds just the three required keys plus an unknown one, which is ignored. The lower-case id
    // must parse to the same UUID as the upper-case one below.
    const char *minimal = R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","endpoint":"http://192.168.1.5:4001",
                              "name":"","extra":1})";
    // An explicit null in these fields means the same as a missing key, so both texts must yield
    // identical defaults.
    const char *nulls = R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","endpoint":"http://192.168.1.5:4001",
                            "name":"","provider":null,"roomID":null,"includeVideo":null,"webSocketPort":null,
                            "planningCenter":null,"resiStudio":null})";
    for (const char *json : {minimal, nulls}) {
        const SharedTimerSource source = decode(json);
        EXPECT_EQ(source.id, sourceUUID);
        EXPECT_EQ(source.provider, P::ontime);
        EXPECT_EQ(source.roomID, QString());
        EXPECT_FALSE(source.includeVideo);
        EXPECT_EQ(source.webSocketPort, std::nullopt);
        EXPECT_FALSE(source.planningCenter.has_value());
        EXPECT_FALSE(source.resiStudio.has_value());
        EXPECT_TRUE(source.isValid());
    }
    // Reading keeps the endpoint text as stored; isValid judges it.
    EXPECT_EQ(decode(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","endpoint":"HTTP://192.168.001.5","name":""})")
                  .endpoint.absoluteString(),
        u"HTTP://192.168.001.5"_s);
}

TEST(SharedTimerSourceJSON, RefusesMissingRequiredOrMistypedValues)
{
    // Required keys may be neither missing nor null, and an endpoint needs a scheme. Provider
    // names are case-sensitive. For the port, text and fractions are refused, and so is
    // 4294967297: it is 2^32 + 1, which would wrap to the valid port 1 if it were narrowed to 32
    // bits before the check. A partial or mistyped selection fails the whole source instead of
    // being dropped.
    const char *refused[] = {
        R"({"endpoint":"http://192.168.1.5:4001","name":""})",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":""})",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","endpoint":"http://192.168.1.5:4001"})",
        R"({"id":"E621E1F8","endpoint":"http://192.168.1.5:4001","name":""})",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","endpoint":"","name":""})",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","endpoint":"192.168.1.5:4001","name":""})",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","endpoint":42,"name":""})",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","endpoint":"http://192.168.1.5:4001","name":null})",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","endpoint":"http://192.168.1.5:4001","name":"",
            "provider":"vmix"})",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","endpoint":"http://192.168.1.5:4001","name":"",
            "provider":"ProPresenter"})",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","endpoint":"http://192.168.1.5:4001","name":"",
            "includeVideo":1})",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","endpoint":"http://192.168.1.5:4001","name":"",
            "webSocketPort":"3001"})",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","endpoint":"http://192.168.1.5:4001","name":"",
            "webSocketPort":3001.5})",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","endpoint":"http://192.168.1.5:4001","name":"",
            "webSocketPort":4294967297})",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","endpoint":"http://192.168.1.5:4001","name":"",
            "resiStudio":{"customerID":"x"}})",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","endpoint":"http://192.168.1.5:4001","name":"",
            "planningCenter":"12345"})",
        R"([])",
    };
    for (const char *json : refused)
        EXPECT_THROW(decode(json), json::DecodingError) << json;
}

TEST(SharedTimerSource, EqualityCoversEveryField)
{
    // Some rows reach into the selections through the optionals, so the starting value has to be
    // the full source; on the plain one those accesses would be undefined behaviour.
    const std::function<void(SharedTimerSource &)> changes[] = {
        [](SharedTimerSource &s) { s.id = QUuid::createUuid(); },
        [](SharedTimerSource &s) { s.endpoint = url(u"http://192.168.1.21:1025"_s); },
        [](SharedTimerSource &s) { s.name = u"Chapel"_s; },
        [](SharedTimerSource &s) { s.provider = P::companion; },
        [](SharedTimerSource &s) { s.roomID = u"ROOM2"_s; },
        [](SharedTimerSource &s) { s.includeVideo = false; },
        [](SharedTimerSource &s) { s.webSocketPort.reset(); },
        [](SharedTimerSource &s) { s.planningCenter->serviceTypeName = u"Monday"_s; },
        [](SharedTimerSource &s) { s.planningCenter.reset(); },
        [](SharedTimerSource &s) { s.resiStudio->venueID = customer; },
        [](SharedTimerSource &s) { s.resiStudio.reset(); },
    };
    EXPECT_EQ(fullSource(), fullSource());
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        SharedTimerSource changed = fullSource();
        changes[i](changed);
        EXPECT_FALSE(changed == fullSource()) << "change " << i;
    }
}

TEST(SharedTimerSource, DisplayName)
{
    struct Case {
        SharedTimerSource source;
        QString expected;
    };
    // Clearing the name forces the fallback to the provider's own label.
    SharedTimerSource unnamedStagetimer = proPresenterSource();
    unnamedStagetimer.provider = P::stagetimer;
    unnamedStagetimer.name.clear();
    // Copied after the name was cleared, so only the provider differs from the Stagetimer row.
    SharedTimerSource unnamedResi = unnamedStagetimer;
    unnamedResi.provider = P::resi;
    SharedTimerSource noSelection = planningCenterSource(QString(), std::nullopt);
    noSelection.planningCenter.reset();

    // A given name normally wins, and an empty one falls back to the provider label. With a
    // Planning Center service type, a name that merely repeats the label, the type or the combined
    // form, ignoring case, gives "Planning Center · Sunday"; a distinct name such as "Early" gives
    // "Sunday · Early". The É row shows that case is ignored beyond ASCII too, and that the output
    // keeps the spelling of the service type.
    const Case cases[] = {
        {proPresenterSource(), u"Main Hall"_s},
        {unnamedStagetimer, QString::fromUtf8(build::stagetimerDisplayName)},
        {unnamedResi, u"Resi Studio Preview"_s},
        {planningCenterSource(u"planning CENTER"_s, u"Sunday"_s), u"Planning Center \u00B7 Sunday"_s},
        {planningCenterSource(QString(), u"Sunday"_s), u"Planning Center \u00B7 Sunday"_s},
        {planningCenterSource(u"SUNDAY"_s, u"Sunday"_s), u"Planning Center \u00B7 Sunday"_s},
        {planningCenterSource(u"planning center \u00B7 sunday"_s, u"Sunday"_s), u"Planning Center \u00B7 Sunday"_s},
        {planningCenterSource(u"Early"_s, u"Sunday"_s), u"Sunday \u00B7 Early"_s},
        {planningCenterSource(u"\u00C9glise"_s, u"\u00E9glise"_s), u"Planning Center \u00B7 \u00E9glise"_s},
        {planningCenterSource(u"Early"_s, std::nullopt), u"Early"_s},
        {planningCenterSource(QString(), std::nullopt), u"Planning Center"_s},
        {noSelection, u"Planning Center"_s},
    };
    for (const Case &row : cases)
        EXPECT_EQ(row.source.displayName(), row.expected) << row.source.name.toStdString();
}

TEST(SharedTimerSource, FingerprintIsTheConnectionNotTheName)
{
    // The parts are joined with bars in a fixed order: provider, endpoint, room, plan selection,
    // Resi selection, port. Inside a selection the values are joined with colons.
    EXPECT_EQ(fullSource().fingerprint(),
        u"proPresenter|http://192.168.1.20:1025|ROOM1|12345:678:9012:3456:endServiceOnTime:fixed:fixed|"_s + customer
            + u':' + venue + u"|3001"_s);
    // Absent parts leave their slots empty, which gives four bars in a row, and an absent port
    // becomes 0. No valid source can clash with that, since validation refuses an explicit port of
    // 0.
    EXPECT_EQ(proPresenterSource().fingerprint(), u"proPresenter|http://192.168.1.20:1025||||0"_s);

    // These four fields can change without the source pointing at a different connection, so the
    // fingerprint has to stay the same.
    SharedTimerSource renamed = fullSource();
    renamed.name = u"Chapel"_s;
    renamed.includeVideo = false;
    renamed.planningCenter->serviceTypeName = u"Other"_s;
    renamed.id = QUuid::createUuid();
    EXPECT_EQ(renamed.fingerprint(), fullSource().fingerprint());

    SharedTimerSource otherRoom = fullSource();
    otherRoom.roomID = u"ROOM2"_s;
    EXPECT_NE(otherRoom.fingerprint(), fullSource().fingerprint());
}

TEST(SharedTimerSource, Validity)
{
    struct Case {
        const char *name;
        std::function<void(SharedTimerSource &)> change;
        bool valid;
    };
    // Leaves the selection unset, which makes the result invalid by itself; rows that need a valid
    // cloud source add one afterwards.
    const auto resiCloud = [](SharedTimerSource &s) {
        s.provider = P::resi;
        s.endpoint = url(QString::fromUtf8(build::resiCentralAPIBase));
    };
    // Gives a complete, valid setup that later rows spoil in one place. They capture this lambda
    // by reference, so it has to outlive the table.
    const auto planningCenter = [](SharedTimerSource &s) {
        s.provider = P::planningCenter;
        s.endpoint = planningCenterBase();
        s.planningCenter = selection();
    };
    // Lengths count visible characters: 256 copies of e plus a combining accent are 512 UTF-16
    // units and still fit the name limit of 256. The room limit is 128, and a port must lie
    // between 1 and 65535.
    const Case cases[] = {
        {"canonical ProPresenter", [](SharedTimerSource &) {}, true},
        {"name 256", [](SharedTimerSource &s) { s.name = QString(256, u'n'); }, true},
        {"name 257", [](SharedTimerSource &s) { s.name = QString(257, u'n'); }, false},
        {"name 256 combined characters", [](SharedTimerSource &s) { s.name = u"e\u0301"_s.repeated(256); }, true},
        {"roomID 128", [](SharedTimerSource &s) { s.roomID = QString(128, u'r'); }, true},
        {"roomID 129", [](SharedTimerSource &s) { s.roomID = QString(129, u'r'); }, false},
        {"webSocketPort 0", [](SharedTimerSource &s) { s.webSocketPort = 0; }, false},
        {"webSocketPort 1", [](SharedTimerSource &s) { s.webSocketPort = 1; }, true},
        {"webSocketPort 65535", [](SharedTimerSource &s) { s.webSocketPort = 65535; }, true},
        {"webSocketPort 65536", [](SharedTimerSource &s) { s.webSocketPort = 65536; }, false},
        // Re-validation writes the default port in, so the stored text is not canonical.
        {"endpoint without port", [](SharedTimerSource &s) { s.endpoint = url(u"http://192.168.1.20"_s); }, false},
        {"endpoint upper-case scheme", [](SharedTimerSource &s) { s.endpoint = url(u"HTTP://192.168.1.20:1025"_s); },
            false},
        {"endpoint public", [](SharedTimerSource &s) { s.endpoint = url(u"http://8.8.8.8:1025"_s); }, false},
        {"endpoint empty", [](SharedTimerSource &s) { s.endpoint = URL(); }, false},
        {"loopback ProPresenter", [](SharedTimerSource &s) { s.endpoint = url(u"http://127.0.0.1:1025"_s); }, true},
        {"loopback Ontime",
            [](SharedTimerSource &s) {
                // The same loopback host passes for ProPresenter in the row above but not for this
                // provider, so address rules depend on the provider.
                s.provider = P::ontime;
                s.endpoint = url(u"http://127.0.0.1:4001"_s);
            },
            false},
        {"Stagetimer cloud",
            [](SharedTimerSource &s) {
                // A cloud base is no private address, yet it is accepted for the provider it
                // belongs to.
                s.provider = P::stagetimer;
                s.endpoint = url(QString::fromUtf8(build::stagetimerCloudAPIBase));
            },
            true},
        {"Planning Center with a valid selection", planningCenter, true},
        {"Planning Center without a selection",
            [&](SharedTimerSource &s) {
                planningCenter(s);
                // The endpoint alone does not say what to read, so this provider needs a
                // selection.
                s.planningCenter.reset();
            },
            false},
        {"Planning Center with a bad identifier",
            [&](SharedTimerSource &s) {
                planningCenter(s);
                // A space inside an identifier is enough to refuse the selection.
                s.planningCenter->planID = u"90 12"_s;
            },
            false},
        {"Planning Center following plans with a fixed service time",
            [&](SharedTimerSource &s) {
                planningCenter(s);
                // The base selection keeps its fixed service time, and that cannot be combined
                // with an automatic plan.
                s.planningCenter->planMode = PlanningCenterPlanMode::automatic;
            },
            false},
        {"Planning Center on a local address",
            [&](SharedTimerSource &s) {
                planningCenter(s);
                // A private address that suits ProPresenter is refused here, since this provider
                // is reached through its own API base.
                s.endpoint = url(u"http://192.168.1.20:1025"_s);
            },
            false},
        {"Resi decoder without a selection",
            [](SharedTimerSource &s) {
                s.provider = P::resi;
                // A decoder on the local network works without a selection, unlike the cloud
                // endpoint in the next row.
                s.endpoint = url(u"tcp://192.168.1.50:7788"_s);
            },
            true},
        {"Resi cloud without a selection", resiCloud, false},
        {"Resi cloud with a selection",
            [&](SharedTimerSource &s) {
                resiCloud(s);
                // The venue is in lower case here, so the case of the UUID text must not matter.
                s.resiStudio = ResiStudioSelection {customer, venue.toLower()};
            },
            true},
        {"Resi cloud with a braced venue",
            [&](SharedTimerSource &s) {
                resiCloud(s);
                // Braces are refused although QUuid would parse them, so the text form itself is
                // checked.
                s.resiStudio = ResiStudioSelection {customer, u'{' + venue + u'}'};
            },
            false},
        {"Resi decoder with a bad selection",
            [](SharedTimerSource &s) {
                s.provider = P::resi;
                s.endpoint = url(u"tcp://192.168.1.50:7788"_s);
                // A decoder may omit the selection, but one that is present must still hold
                // well-formed identifiers, and "customer" is not a UUID.
                s.resiStudio = ResiStudioSelection {u"customer"_s, venue};
            },
            false},
        {"selection on another provider is not examined",
            [](SharedTimerSource &s) { s.planningCenter = PlanningCenterSelection(); }, true},
    };
    for (const Case &row : cases) {
        // Rebuilt for each row, so one row's changes cannot leak into the next.
        SharedTimerSource source = proPresenterSource();
        row.change(source);
        EXPECT_EQ(source.isValid(), row.valid) << row.name;
    }
}
