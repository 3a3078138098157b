/*
 * Runs tables of slides through matchSlideCue and classifySlideLabel and compares the cue that
 * comes back with the expected one. Small builders make a slide, wrap slides into the groups of a
 * presentation and make the position that points into it. Builders for presentation and position
 * share one default identifier, so the two agree unless a case passes another. Results are
 * compared as words, so a failure prints the cue's name. The last tests check equality of
 * positions and how an index is counted when an arrangement reorders or repeats groups.
 */
#include "tests/support/QtPrinters.h"

#include "platform/UUIDText.h"
#include "stage/message/MatchSlideCue.h"

#include <gtest/gtest.h>

#include <optional>

using namespace veltrane;
using namespace Qt::Literals::StringLiterals;

namespace {

using Presentation = ProPresenterCuePresentationResponse::Presentation;
using Slide = Presentation::Group::Slide;

// The parse result is dereferenced unchecked, so this literal has to stay a well-formed UUID. It
// is written in upper case on purpose of use: the equality test parses the same digits in lower
// case and expects the same value.
const QUuid livePresentation = *parseUUID(u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const QUuid otherPresentation = *parseUUID(u"0B9E3C1D-7A52-4F0E-9D3A-5C1B2E4F6A70");

// Leaves the text unset, so whatever cue comes back was decided by the label alone.
Slide labelled(const QString &label, bool enabled = true)
{
    return Slide {.label = label, .text = std::nullopt, .enabled = enabled};
}

// Leaves the label unset, so the match has to come from the lines of the text.
Slide withText(const QString &text)
{
    return Slide {.label = std::nullopt, .text = text, .enabled = true};
}

// A slide that cues nothing: "Welcome" equals none of the titles the tables pass in. It fills
// places before a cue slide so that an index has something to count over.
Slide plain()
{
    return Slide {.label = std::nullopt, .text = u"Welcome"_s, .enabled = true};
}

// Groups are taken by value so that each slide list can be moved into its group. The groups get no
// id and the presentation no arrangement here; a test that needs them sets them on the returned
// value. An empty list gives a presentation without groups.
Presentation presentationOf(QList<QList<Slide>> groups, QUuid id = livePresentation)
{
    Presentation presentation;
    presentation.id.uuid = id;
    for (auto &slides : groups)
        presentation.groups.append(Presentation::Group {.id = std::nullopt, .slides = std::move(slides)});
    return presentation;
}

// One slide alone, live at index 0.
Presentation single(Slide slide)
{
    return presentationOf({{std::move(slide)}});
}

// Does not check the index against any presentation, so cases can ask for -1 or a place past the
// last slide.
ProPresenterSlidePosition at(qint64 index, QUuid id = livePresentation)
{
    return ProPresenterSlidePosition {.index = index, .presentationID = {id}};
}

// Turns an absent cue into a word of its own, so that "no cue" and a wrong cue read differently in
// a failure. Every value other than resi prints as planningCenter, so a further cue kind would
// need its own branch here.
std::string describe(std::optional<SlideCue> cue)
{
    if (!cue)
        return "none";
    return *cue == SlideCue::resi ? "resi" : "planningCenter";
}

} // namespace

// Each row is one presentation, position and pair of titles. The rows go from finding the slide,
// through the fixed labels, label against title and text lines, to titles that are equal or empty.
// In the grouped presentation the first group takes indexes 0 to 2 and the second 3 to 6, so index
// 5 is 5 - 3 = 2 within the second group, its third slide, and index 7 is the first one past the
// end.
TEST(MatchSlideCue, FindsTheLiveSlideAndDecidesItsCue)
{
    constexpr auto resi = SlideCue::resi;
    constexpr auto planningCenter = SlideCue::planningCenter;
    const std::nullopt_t none = std::nullopt;
    // Groups of 3 and 4 slides; only the third slide of the second group (overall index 5) cues
    // Resi, its neighbours cue Planning Center, so a walk that is off by one shows.
    const Presentation grouped = presentationOf({
        {plain(), plain(), labelled(u"planningcenter"_s)},
        {labelled(u"planningcenter"_s), labelled(u"planningcenter"_s), labelled(u"resi"_s),
            labelled(u"planningcenter"_s)},
    });

    const struct {
        const char *name;
        // Held by value, so each row has its own presentation and the rows do not affect each
        // other.
        Presentation presentation;
        ProPresenterSlidePosition position;
        // Titles are expected to be compared in the same normalised form as labels: "  Resi\t"
        // matches "resi", and an e followed by U+0301 matches the single character U+00E9. The
        // whole string has to match, so "res" does not name "resi". An empty title matches
        // nothing, not even an empty label.
        QString resiTitle;
        // When both titles are the same word once normalised, as with "cue" and "CUE", that word
        // cannot tell the cues apart and no cue is expected. The fixed labels do not depend on the
        // titles, so "Timer: Resi" still decides with identical titles.
        QString planningCenterTitle;
        // An empty value stands for several different reasons: no such slide, another
        // presentation, a disabled slide, no match, or a text naming both titles on separate
        // lines.
        std::optional<SlideCue> expected;
    } cases[] = {
        {"index 5 is the third slide of the second group", grouped, at(5), u"resi"_s, u"planningcenter"_s, resi},
        {"index 4 is the second slide of the second group", grouped, at(4), u"resi"_s, u"planningcenter"_s,
            planningCenter},
        {"index 2 is the last slide of the first group", grouped, at(2), u"resi"_s, u"planningcenter"_s,
            planningCenter},
        {"index 7 lies past the last group", grouped, at(7), u"resi"_s, u"planningcenter"_s, none},
        {"a negative index", grouped, at(-1), u"resi"_s, u"planningcenter"_s, none},
        {"a presentation without groups", presentationOf({}), at(0), u"resi"_s, u"planningcenter"_s, none},
        {"empty groups are skipped", presentationOf({{}, {}, {labelled(u"resi"_s)}}), at(0), u"resi"_s,
            u"planningcenter"_s, resi},
        {"another presentation is live", presentationOf({{labelled(u"resi"_s)}}, otherPresentation), at(0), u"resi"_s,
            u"planningcenter"_s, none},

        {"a disabled slide labelled timer: resi", single(labelled(u"timer: resi"_s, false)), at(0), u"resi"_s,
            u"planningcenter"_s, none},
        {"the fixed Planning Center label in capitals with blanks, any titles",
            single(labelled(u"  TIMER: PLANNING CENTER \n"_s)), at(0), u"x"_s, u"y"_s, planningCenter},
        {"the fixed label wins over identical titles", single(labelled(u"Timer: Resi"_s)), at(0), u"cue"_s, u"cue"_s,
            resi},
        {"the fixed label with empty titles", single(labelled(u"timer: planning center"_s)), at(0), QString(),
            QString(), planningCenter},

        {"label equal to the Resi title in another case", single(labelled(u"ReSI"_s)), at(0), u"resi"_s,
            u"planningcenter"_s, resi},
        {"label equal to the Planning Center title", single(labelled(u"PlanningCenter"_s)), at(0), u"resi"_s,
            u"planningcenter"_s, planningCenter},
        {"titles are trimmed and lower-cased too", single(labelled(u"resi"_s)), at(0), u"  Resi\t"_s,
            u"planningcenter"_s, resi},
        {"Unicode blanks around the label", single(labelled(u"\u3000resi\u00A0"_s)), at(0), u"resi"_s,
            u"planningcenter"_s, resi},
        {"canonically equivalent label and title", single(labelled(u"Cafe\u0301"_s)), at(0), u"caf\u00E9"_s,
            u"planningcenter"_s, resi},
        {"a label that is only part of a title", single(labelled(u"res"_s)), at(0), u"resi"_s, u"planningcenter"_s,
            none},

        {"a text line reading the Planning Center title with blanks",
            single(withText(u"Welcome\n   PLANNINGCENTER  \nThanks"_s)), at(0), u"resi"_s, u"planningcenter"_s,
            planningCenter},
        {"a text with both titles as lines", single(withText(u"resi\nplanningcenter"_s)), at(0), u"resi"_s,
            u"planningcenter"_s, none},
        {"a title inside a longer line", single(withText(u"resi countdown"_s)), at(0), u"resi"_s, u"planningcenter"_s,
            none},
        {"lines split at CR LF", single(withText(u"intro\r\nresi\r\n"_s)), at(0), u"resi"_s, u"planningcenter"_s, resi},
        {"lines split at U+2028", single(withText(u"intro\u2028resi"_s)), at(0), u"resi"_s, u"planningcenter"_s, resi},
        {"lines split at U+0085", single(withText(u"intro\u0085planningcenter"_s)), at(0), u"resi"_s,
            u"planningcenter"_s, planningCenter},
        {"lines split at form feed and U+2029", single(withText(u"a\fb\u2029resi"_s)), at(0), u"resi"_s,
            u"planningcenter"_s, resi},
        {"a label naming neither title falls back to the text",
            single(Slide {.label = u"Countdown"_s, .text = u"resi"_s, .enabled = true}), at(0), u"resi"_s,
            u"planningcenter"_s, resi},
        {"an empty label falls back to the text",
            single(Slide {.label = QString(), .text = u"planningcenter"_s, .enabled = true}), at(0), u"resi"_s,
            u"planningcenter"_s, planningCenter},
        {"the label decides before the text",
            single(Slide {.label = u"resi"_s, .text = u"planningcenter"_s, .enabled = true}), at(0), u"resi"_s,
            u"planningcenter"_s, resi},
        {"a disabled slide whose text holds a title",
            single(Slide {.label = std::nullopt, .text = u"resi"_s, .enabled = false}), at(0), u"resi"_s,
            u"planningcenter"_s, none},

        {"identical titles and a label of that word", single(labelled(u"Cue"_s)), at(0), u"cue"_s, u"CUE"_s, none},
        {"identical titles and a text of only that word", single(withText(u"cue"_s)), at(0), u"cue"_s, u"cue"_s, none},
        {"an empty title never matches an empty label or blank lines",
            single(Slide {.label = QString(), .text = u"\n  \n"_s, .enabled = true}), at(0), QString(),
            u"planningcenter"_s, none},
        {"an empty Resi title leaves the other title working", single(withText(u"\nplanningcenter\n"_s)), at(0),
            QString(), u"planningcenter"_s, planningCenter},
        {"a slide with neither label nor text", single(Slide {}), at(0), u"resi"_s, u"planningcenter"_s, none},
    };
    for (const auto &c : cases) {
        // Many rows expect the same result, so the name is what tells which row failed.
        SCOPED_TRACE(c.name);
        const auto cue = matchSlideCue(c.presentation, c.position, c.resiTitle, c.planningCenterTitle);
        // EXPECT rather than ASSERT, so one failing row does not hide the results of those after
        // it.
        EXPECT_EQ(describe(cue), describe(c.expected));
    }
}

// Calls the label classifier directly, without titles. Case and blanks around the label do not
// matter, and the blanks include the separators U+2028 and U+2029. The inside has to match
// exactly: a missing blank after the colon, a doubled blank between the words or an added word
// gives no cue, and neither does a plain title such as "resi".
TEST(MatchSlideCue, ClassifiesOnlyTheTwoFixedLabels)
{
    const struct {
        QString label;
        std::optional<SlideCue> expected;
    } cases[] = {
        {u"timer: resi"_s, SlideCue::resi},
        {u" \tTimer: RESI\r\n"_s, SlideCue::resi},
        {u"TIMER: PLANNING CENTER"_s, SlideCue::planningCenter},
        {u"\u2028timer: planning center\u2029"_s, SlideCue::planningCenter},
        {u"timer:resi"_s, std::nullopt},
        {u"timer: planning  center"_s, std::nullopt},
        {u"timer: planningcenter"_s, std::nullopt},
        {u"timer: resi cue"_s, std::nullopt},
        {u"resi"_s, std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto &c : cases) {
        // The label serves as the row's name here; for the last row, with its null string, the
        // trace is empty.
        SCOPED_TRACE(c.label.toStdString());
        EXPECT_EQ(describe(classifySlideLabel(c.label)), describe(c.expected));
    }
}

// Equality has to hold on the parsed identifier and not on its spelling, and each of the two
// fields has to be able to break it.
TEST(MatchSlideCue, PositionsAreEqualByIndexAndPresentationValue)
{
    // The same presentation written in lower case is the same identifier.
    const QUuid lowerCase = *parseUUID(u"e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    // The left side uses the default identifier, parsed from the upper-case literal.
    EXPECT_EQ(at(3), at(3, lowerCase));
    // The two inequalities change one field at a time, so a comparison that left out either field
    // would fail one of them.
    EXPECT_NE(at(3), at(4));
    EXPECT_NE(at(3), at(3, otherPresentation));
}

// The index counts slides in the order shown, which can differ from the order in which the groups
// are listed. The rows cover a repeated group, the choice between two arrangements, and the
// fallback to the listed groups when the current arrangement is absent or not in the list.
TEST(MatchSlideCue, CountsTheIndexAlongTheCurrentArrangement)
{
    using Arrangement = Presentation::Arrangement;
    constexpr auto resi = SlideCue::resi;
    const std::nullopt_t none = std::nullopt;
    // Random identifiers, new on each run: only their being distinct matters. No group is given
    // the id in lacking, so an arrangement can name a group that the presentation does not have.
    const QUuid verse1 = QUuid::createUuid(), chorus = QUuid::createUuid(), verse2 = QUuid::createUuid(),
                countdown = QUuid::createUuid(), lacking = QUuid::createUuid();
    // No arrangement is built with the id in unlisted, which makes it a current arrangement that
    // cannot be found.
    const QUuid shown = QUuid::createUuid(), other = QUuid::createUuid(), unlisted = QUuid::createUuid();

    // A song lists each group once: Verse 1 (2 slides), Chorus (1), Verse 2 (2), Countdown (1, a
    // Resi cue). Shown in the order Verse 1, Chorus, Verse 2, Chorus, Countdown, the Countdown is
    // slide 6; counted along the listed groups, slide 5 would be.
    const auto song = [&](std::optional<QUuid> current, QList<Arrangement> arrangements) {
        Presentation presentation
            = presentationOf({{plain(), plain()}, {plain()}, {plain(), plain()}, {labelled(u"timer: resi"_s)}});
        // Same order and same number as the groups built above. The loop indexes this array by
        // group, so adding a group there needs an id here.
        const QUuid ids[] = {verse1, chorus, verse2, countdown};
        for (qsizetype i = 0; i < presentation.groups.size(); ++i)
            presentation.groups[i].id = ids[i];
        presentation.arrangements = std::move(arrangements);
        // Set independently of the list, so a row can name an arrangement that is not in it, or
        // none.
        presentation.currentArrangement = current;
        return presentation;
    };
    // By index: Verse 1 is 0 and 1, Chorus 2, Verse 2 is 3 and 4, Chorus again 5, Countdown 6.
    // That makes seven slides, so 7 is past the end.
    const Arrangement showOrder {shown, {verse1, chorus, verse2, chorus, countdown}};
    // Here the Countdown is slide 0 and the whole arrangement has three slides. It stands first in
    // the lists that hold both, so taking the first arrangement instead of the current one would
    // find nothing at index 6.
    const Arrangement countdownFirst {other, {countdown, verse1}};

    // Further counts: in Countdown, Verse 1, Countdown the cue is at 0 and again at 0 + 1 + 2 = 3.
    // A missing group adds nothing, so the Countdown after it is at 0. Along the listed groups 2 +
    // 1 + 2 slides come first, which puts the Countdown at 5.
    const struct {
        const char *name;
        Presentation presentation;
        qint64 index;
        std::optional<SlideCue> expected;
    } cases[] = {
        {"the Countdown after the repeated Chorus", song(shown, {countdownFirst, showOrder}), 6, resi},
        {"the repeated Chorus is no cue", song(shown, {countdownFirst, showOrder}), 5, none},
        {"past the end of the arrangement", song(shown, {countdownFirst, showOrder}), 7, none},
        {"another listed arrangement is current", song(other, {countdownFirst, showOrder}), 0, resi},
        {"a cue group shown twice is found at its second place", song(shown, {{shown, {countdown, verse1, countdown}}}),
            3, resi},
        {"a current arrangement that is not listed: the listed groups", song(unlisted, {showOrder}), 5, resi},
        {"a current arrangement that is not listed: 6 is past the groups", song(unlisted, {showOrder}), 6, none},
        {"no current arrangement: the listed groups", song(std::nullopt, {showOrder}), 5, resi},
        {"no arrangements at all: the listed groups", song(shown, {}), 5, resi},
        {"a group the presentation lacks adds no slides", song(shown, {{shown, {lacking, countdown}}}), 0, resi},
        {"an empty current arrangement shows no slide", song(shown, {{shown, {}}}), 0, none},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The Countdown carries the fixed label "timer: resi", so the titles passed here do not
        // affect the result.
        const auto cue = matchSlideCue(c.presentation, at(c.index), u"resi"_s, u"planningcenter"_s);
        EXPECT_EQ(describe(cue), describe(c.expected));
    }
}
