/*
 * Checks how a stored Planning Center selection is read from JSON, written back, validated and
 * turned into a fingerprint. The cases start from one sample selection or its bare JSON object and
 * change a single part, so a failure points to that part. Decoding and validation are separate
 * steps: decoding rejects wrong types and unknown mode texts, while isValidSelection judges the
 * characters and length of identifiers and the combination of modes. A selection can therefore
 * survive a round trip and still be invalid.
 */
#include "planningcenter/records/PlanningCenterSelection.h"
#include "platform/Json.h"
#include "platform/Text.h"

#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonArray>

using namespace veltrane;
using namespace Qt::Literals::StringLiterals;

namespace {

// The four identifiers differ, so two swapped fields would be noticed. The modes and the name keep
// the defaults of the type, which is why decoding identifiersOnly() must give an equal value.
PlanningCenterSelection sampleSelection()
{
    PlanningCenterSelection selection;
    selection.organizationID = u"12"_s;
    selection.serviceTypeID = u"34"_s;
    selection.planID = u"56"_s;
    selection.planTimeID = u"78"_s;
    return selection;
}

// Identifiers only, as libraries stored them before the modes and the name existed.
QJsonObject identifiersOnly()
{
    return QJsonObject {{u"organizationID"_s, u"12"_s}, {u"serviceTypeID"_s, u"34"_s}, {u"planID"_s, u"56"_s},
        {u"planTimeID"_s, u"78"_s}};
}

// Takes the object by value, so the caller's object stays as it was. An existing key is replaced,
// which lets the tests overwrite an identifier as well as add a mode.
QJsonObject with(QJsonObject object, const QString &key, const QJsonValue &value)
{
    object.insert(key, value);
    return object;
}

PlanningCenterSelection decode(const QJsonObject &object)
{
    // Through the text form, as the library is stored.
    return PlanningCenterSelection::fromJSON(json::parse(json::write(object)));
}

// A family of four: one character, eleven UTF-16 units.
const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"_s;

} // namespace

// A missing key and an explicit null must mean the same for the modes and the name. Otherwise a
// library stored before these keys existed could not be read.
TEST(PlanningCenterSelection, MissingOrNullModesTakeTheirDefaults)
{
    QJsonObject nulls = identifiersOnly();
    for (const QString &key : {u"countdownMode"_s, u"serviceTimeMode"_s, u"planMode"_s, u"serviceTypeName"_s})
        nulls.insert(key, QJsonValue::Null);

    for (const QJsonObject &object : {identifiersOnly(), nulls}) {
        const PlanningCenterSelection selection = decode(object);
        EXPECT_EQ(selection, sampleSelection());
        EXPECT_EQ(selection.countdownMode, PlanningCenterCountdownMode::endItemOnTime);
        EXPECT_EQ(selection.serviceTimeMode, PlanningCenterServiceTimeMode::automatic);
        EXPECT_EQ(selection.planMode, PlanningCenterPlanMode::fixed);
        EXPECT_FALSE(selection.serviceTypeName.has_value());
    }
}

// Going through allCases means that a mode added later is tested too, and fails here if its raw
// value cannot be decoded.
TEST(PlanningCenterSelection, DecodesEveryModeText)
{
    for (const PlanningCenterCountdownMode mode : allCases<PlanningCenterCountdownMode>())
        EXPECT_EQ(decode(with(identifiersOnly(), u"countdownMode"_s, rawValue(mode))).countdownMode, mode);
    for (const PlanningCenterServiceTimeMode mode : allCases<PlanningCenterServiceTimeMode>())
        EXPECT_EQ(decode(with(identifiersOnly(), u"serviceTimeMode"_s, rawValue(mode))).serviceTimeMode, mode);
    for (const PlanningCenterPlanMode mode : allCases<PlanningCenterPlanMode>())
        EXPECT_EQ(decode(with(identifiersOnly(), u"planMode"_s, rawValue(mode))).planMode, mode);
}

TEST(PlanningCenterSelection, AModeThatIsNotExactlyARawValueFailsTheWholeSelection)
{
    // None of these is a raw value of any of the three modes. Case and blanks count, so neither
    // "FIXED" nor "fullLength " is repaired, and a present but wrong value does not fall back to
    // the default as null does.
    const QJsonValue badValues[] = {u"fullLength "_s, u"FullLength"_s, u"FIXED"_s, u"Automatic"_s, u"sometimes"_s,
        u""_s, 1, true, QJsonArray {}, QJsonObject {}};
    for (const QString &key : {u"countdownMode"_s, u"serviceTimeMode"_s, u"planMode"_s}) {
        for (const QJsonValue &value : badValues) {
            SCOPED_TRACE(key.toStdString() + " = " + testing::PrintToString(value));
            EXPECT_THROW(decode(with(identifiersOnly(), key, value)), json::DecodingError);
        }
    }
}

TEST(PlanningCenterSelection, EachIdentifierMustBeAString)
{
    // Identifiers have no default, so missing and null fail here although they are accepted for
    // modes. The number 12 is not converted to the text "12" either.
    for (const QString &key : {u"organizationID"_s, u"serviceTypeID"_s, u"planID"_s, u"planTimeID"_s}) {
        SCOPED_TRACE(key.toStdString());
        QJsonObject missing = identifiersOnly();
        missing.remove(key);
        EXPECT_THROW(decode(missing), json::DecodingError);
        EXPECT_THROW(decode(with(identifiersOnly(), key, QJsonValue::Null)), json::DecodingError);
        EXPECT_THROW(decode(with(identifiersOnly(), key, 12)), json::DecodingError);
    }
    // The root itself must be an object; a bare array or string fails in the same way.
    EXPECT_THROW(PlanningCenterSelection::fromJSON(QJsonArray {}), json::DecodingError);
    EXPECT_THROW(PlanningCenterSelection::fromJSON(u"12"_s), json::DecodingError);
}

// The name is optional, so an unusable value only drops it and never fails the selection, unlike a
// wrong mode. Blanks are removed from both ends but kept inside, then the text is cut to 240
// visible characters, and a text with nothing left counts as no name.
TEST(PlanningCenterSelection, ServiceTypeNameIsTrimmedCutOrDropped)
{
    const QString longName = u"a"_s.repeated(300);
    // These are 250 characters but 2,750 UTF-16 units. A cut at 240 units would keep 21 families
    // and 9 units of a broken one, whereas the right cut keeps 240 families, or 2,640 units. The
    // case "cut after trimming" fixes the order of the steps: cutting first would leave only 238
    // letters.
    const QString longFamilies = family.repeated(250);
    const struct {
        const char *name;
        QJsonValue stored;
        std::optional<QString> expected;
    } cases[] = {
        {"plain", u"Sunday Services"_s, u"Sunday Services"_s},
        {"blanks around a word", u"  \tSunday\n "_s, u"Sunday"_s},
        {"blanks inside stay", u" Sunday  AM "_s, u"Sunday  AM"_s},
        {"unicode spaces around", u"\u00A0\u3000Sunday\u2028\u0085"_s, u"Sunday"_s},
        {"blanks only", u"   \n\t "_s, std::nullopt},
        {"empty", u""_s, std::nullopt},
        {"number", 42, std::nullopt},
        {"boolean", false, std::nullopt},
        {"array", QJsonArray {u"Sunday"_s}, std::nullopt},
        {"object", QJsonObject {}, std::nullopt},
        {"300 characters", longName, longName.left(240)},
        {"exactly 240", longName.left(240), longName.left(240)},
        {"250 multi-unit characters", longFamilies, family.repeated(240)},
        {"cut after trimming", u"  "_s + longName, longName.left(240)},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        const PlanningCenterSelection selection = decode(with(identifiersOnly(), u"serviceTypeName"_s, test.stored));
        EXPECT_EQ(selection.serviceTypeName, test.expected);
    }
    // Counts the characters independently of the repeated text that the table compares with.
    EXPECT_EQ(graphemeCount(*decode(with(identifiersOnly(), u"serviceTypeName"_s, longFamilies)).serviceTypeName), 240);
}

TEST(PlanningCenterSelection, EncodesValuesAsTheyAreAndDecodesThemBack)
{
    PlanningCenterSelection selection = sampleSelection();
    selection.countdownMode = PlanningCenterCountdownMode::endServiceOnTime;
    selection.serviceTimeMode = PlanningCenterServiceTimeMode::fixed;
    // An automatic plan with a fixed service time is the one refused combination of modes. It must
    // still pass through encoding and decoding unchanged, and only isValidSelection reports it.
    selection.planMode = PlanningCenterPlanMode::automatic; // not valid, but stored unchanged
    selection.serviceTypeName = u"Sunday"_s;

    const QJsonObject object = selection.toJSON();
    EXPECT_EQ(object,
        (QJsonObject {{u"organizationID"_s, u"12"_s}, {u"serviceTypeID"_s, u"34"_s}, {u"planID"_s, u"56"_s},
            {u"planTimeID"_s, u"78"_s}, {u"countdownMode"_s, u"endServiceOnTime"_s}, {u"serviceTimeMode"_s, u"fixed"_s},
            {u"planMode"_s, u"automatic"_s}, {u"serviceTypeName"_s, u"Sunday"_s}}));
    EXPECT_EQ(decode(object), selection);
    EXPECT_FALSE(isValidSelection(decode(object)));

    // Encoding neither validates nor trims.
    PlanningCenterSelection raw = sampleSelection();
    raw.planID = u"5.6"_s;
    raw.serviceTypeName = u" Sunday "_s;
    EXPECT_EQ(raw.toJSON().value(u"planID"_s), u"5.6"_s);
    EXPECT_EQ(raw.toJSON().value(u"serviceTypeName"_s), u" Sunday "_s);

    // An absent name writes no key at all, not null.
    EXPECT_FALSE(sampleSelection().toJSON().contains(u"serviceTypeName"_s));
    // Four identifiers and three modes make seven keys. The modes are written even when they hold
    // their defaults.
    EXPECT_EQ(sampleSelection().toJSON().size(), 7);
}

// An identifier has 1 to 100 characters out of ASCII letters, digits, underscore and hyphen. The
// colon matters beyond that, because the fingerprint uses it as separator, and an identifier
// containing one could make two selections look alike. The forty accented letters take only 80
// bytes, so they are refused for their characters and not for their length.
TEST(PlanningCenterSelection, ValidityOfIdentifiers)
{
    const QString hundred = u"a"_s.repeated(100);
    const struct {
        const char *name;
        QString identifier;
        bool valid;
    } cases[] = {
        {"digits", u"12345"_s, true},
        {"every allowed character", u"AZaz09_-"_s, true},
        {"exactly 100 bytes", hundred, true},
        {"101 bytes", hundred + u'a', false},
        {"empty", u""_s, false},
        {"full stop", u"12.5"_s, false},
        {"space", u"12 5"_s, false},
        {"surrounding blank", u" 12"_s, false},
        {"slash", u"12/5"_s, false},
        {"colon", u"12:5"_s, false},
        {"40 two-byte characters (80 bytes)", u"\u00E9"_s.repeated(40), false},
        {"one non-ASCII letter", u"pl\u00E4n"_s, false},
        {"fullwidth digit", u"1\uFF12"_s, false},
        {"NUL", QString(QChar(0)) + u"1"_s, false},
    };
    for (const auto &test : cases) {
        // Each text is put into each identifier in turn while the other three stay valid, so a
        // field left out of the check would be found.
        for (QString PlanningCenterSelection::*field :
            {&PlanningCenterSelection::organizationID, &PlanningCenterSelection::serviceTypeID,
                &PlanningCenterSelection::planID, &PlanningCenterSelection::planTimeID}) {
            SCOPED_TRACE(test.name);
            PlanningCenterSelection selection = sampleSelection();
            selection.*field = test.identifier;
            EXPECT_EQ(isValidSelection(selection), test.valid);
        }
    }
}

// Tries each combination of the three modes. The countdown mode has no influence, and the name
// with its surrounding blanks shows that names are not validated.
TEST(PlanningCenterSelection, AutomaticPlanModeNeedsAutomaticServiceTime)
{
    for (const PlanningCenterCountdownMode countdown : allCases<PlanningCenterCountdownMode>()) {
        for (const PlanningCenterServiceTimeMode serviceTime : allCases<PlanningCenterServiceTimeMode>()) {
            for (const PlanningCenterPlanMode plan : allCases<PlanningCenterPlanMode>()) {
                PlanningCenterSelection selection = sampleSelection();
                selection.countdownMode = countdown;
                selection.serviceTimeMode = serviceTime;
                selection.planMode = plan;
                selection.serviceTypeName = u"  not checked  "_s;
                const bool refused
                    = plan == PlanningCenterPlanMode::automatic && serviceTime == PlanningCenterServiceTimeMode::fixed;
                // A failure prints the fingerprint, which spells out the modes of the failing
                // combination.
                EXPECT_EQ(isValidSelection(selection), !refused) << selectionFingerprint(selection).toStdString();
            }
        }
    }
}

// The order is organization, service type, plan, plan time, countdown mode, service time mode and
// plan mode. The second text has "automatic" twice at its end; changing the service time mode
// alone then shows which of the two places belongs to it.
TEST(PlanningCenterSelection, FingerprintJoinsIdentifiersAndModes)
{
    EXPECT_EQ(selectionFingerprint(sampleSelection()), u"12:34:56:78:endItemOnTime:automatic:fixed"_s);

    PlanningCenterSelection changed = sampleSelection();
    changed.countdownMode = PlanningCenterCountdownMode::fullLength;
    changed.planMode = PlanningCenterPlanMode::automatic;
    EXPECT_EQ(selectionFingerprint(changed), u"12:34:56:78:fullLength:automatic:automatic"_s);
    changed.serviceTimeMode = PlanningCenterServiceTimeMode::fixed;
    EXPECT_EQ(selectionFingerprint(changed), u"12:34:56:78:fullLength:fixed:automatic"_s);
}

// Renaming a service type changes the stored value, so equality must see it, but it does not
// change what is counted, so the fingerprint must stay the same. Code that compares fingerprints
// will not notice a new name.
TEST(PlanningCenterSelection, NameTakesPartInEqualityButNotInTheFingerprint)
{
    PlanningCenterSelection named = sampleSelection();
    named.serviceTypeName = u"Sunday"_s;
    PlanningCenterSelection otherName = sampleSelection();
    otherName.serviceTypeName = u"Saturday"_s;

    EXPECT_EQ(selectionFingerprint(named), selectionFingerprint(sampleSelection()));
    EXPECT_EQ(selectionFingerprint(named), selectionFingerprint(otherName));
    EXPECT_NE(named, sampleSelection());
    EXPECT_NE(named, otherName);
    EXPECT_EQ(sampleSelection(), sampleSelection());
    PlanningCenterSelection sameName = sampleSelection();
    sameName.serviceTypeName = u"Sunday"_s;
    EXPECT_EQ(named, sameName);

    PlanningCenterSelection otherPlan = sampleSelection();
    otherPlan.planID = u"57"_s;
    EXPECT_NE(otherPlan, sampleSelection());
    PlanningCenterSelection otherMode = sampleSelection();
    otherMode.countdownMode = PlanningCenterCountdownMode::fullLength;
    EXPECT_NE(otherMode, sampleSelection());
}
