/*
 * Holds the pulse to its wire form, one line of JSON that line() writes and readLine() reads back.
 * Reading takes the line without its line feed and gives an empty result for a line it refuses.
 * The tests go from the exact written bytes through tolerant reading to the refused lines, and end
 * at the limits on text and line length.
 */
#include "stage/message/StageMessagePulse.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {
namespace {

TEST(StageMessagePulse, LineIsCompactJsonWithOneLineFeedAndPendingOnlyWhenPresent)
{
    StageMessagePulse pulse;
    pulse.port = 4031;
    pulse.original = u"Hi \"there\""_s;
    pulse.owned = u"1:00\nnext"_s;
    EXPECT_EQ(pulse.line(),
        R"({"port":4031,"original":"Hi \"there\"","owned":"1:00\nnext","clean":false})"
        "\n");
    // Present but empty differs from absent: the key is now written with an empty text, where it
    // was left out above.
    pulse.pending = u""_s;
    pulse.clean = true;
    EXPECT_EQ(pulse.line(),
        R"({"port":4031,"original":"Hi \"there\"","owned":"1:00\nnext","pending":"","clean":true})"
        "\n");
    // The line feed inside owned is written escaped, so the one counted here is the terminator,
    // and a reader that splits on line feeds gets the pulse whole.
    EXPECT_EQ(pulse.line().count('\n'), 1);
    EXPECT_EQ(StageMessagePulse::readLine(pulse.line().chopped(1)), pulse);
}

TEST(StageMessagePulse, ReadingAcceptsAnyKeyOrderAndAMissingOrNullPending)
{
    // The unknown key extra is passed over whatever its type, and an empty original is a valid
    // text.
    const auto pulse = StageMessagePulse::readLine(
        R"({"clean":false,"pending":null,"owned":"é","extra":[1],"original":"","port":1})");
    ASSERT_TRUE(pulse);
    EXPECT_EQ(pulse->port, 1);
    EXPECT_EQ(pulse->owned, u"é"_s);
    EXPECT_FALSE(pulse->pending);
    // 65535 is the highest port taken. This line has no pending key at all, where the one above
    // has it as null.
    EXPECT_TRUE(StageMessagePulse::readLine(R"({"port":65535,"original":"","owned":"","clean":true})"));
}

TEST(StageMessagePulse, LinesThatAreSkipped)
{
    // Apart from the plain garbage, each case departs from this line in one respect. The assertion
    // before the loop shows that the line itself is accepted, so a refusal comes from that
    // departure.
    const QByteArray valid = R"({"port":4031,"original":"","owned":"x","clean":false})";
    const struct {
        const char *name;
        QByteArray line;
    } cases[] = {
        {"garbage", "garbage"},
        {"no clean", R"({"port":4031,"original":"","owned":"x"})"},
        {"no owned", R"({"port":4031,"original":"","clean":false})"},
        {"null original", R"({"port":4031,"original":null,"owned":"x","clean":false})"},
        {"port as text", R"({"port":"4031","original":"","owned":"x","clean":false})"},
        {"fractional port", R"({"port":4031.5,"original":"","owned":"x","clean":false})"},
        {"port 0", R"({"port":0,"original":"","owned":"x","clean":false})"},
        {"port 70000", R"({"port":70000,"original":"","owned":"x","clean":false})"},
        {"clean as number", R"({"port":4031,"original":"","owned":"x","clean":0})"},
        {"pending as number", R"({"port":4031,"original":"","owned":"x","pending":1,"clean":false})"},
        {"array", "[" + valid + "]"},
        {"trailing garbage", valid + "x"},
    };
    ASSERT_TRUE(StageMessagePulse::readLine(valid));
    for (const auto &c : cases)
        EXPECT_FALSE(StageMessagePulse::readLine(c.line)) << c.name;
}

TEST(StageMessagePulse, LimitsOfTextsAndLine)
{
    const auto readBack = [](QString original, QString owned, std::optional<QString> pending) {
        const StageMessagePulse pulse {
            .port = 4031, .original = original, .owned = owned, .pending = pending, .clean = false};
        return StageMessagePulse::readLine(pulse.line().chopped(1)).has_value();
    };
    // Counted in user-perceived characters: "e" + combining acute is one.
    const QString e = u"e\u0301"_s;
    // Each of these characters takes three bytes in UTF-8, so 8192 of them make 24576 bytes and
    // two such texts 49152. That stays below the line limit of 65535, so the refusals below come
    // from the limit on a text.
    const QString longest = e.repeated(8192);
    const QString over = e.repeated(8193);
    EXPECT_TRUE(readBack(longest, {}, std::nullopt));
    EXPECT_TRUE(readBack({}, longest, longest));
    EXPECT_FALSE(readBack({}, over, std::nullopt));
    EXPECT_FALSE(readBack(over, {}, std::nullopt));
    EXPECT_FALSE(readBack({}, {}, over));

    // A line of exactly 65535 bytes is decoded; one byte more is not. Padding by white space.
    const QByteArray base = R"({"port":4031,"original":"","owned":"x","clean":false})";
    // White space after the object is legal JSON, so the padding changes the length and nothing
    // else.
    const QByteArray exact = base + QByteArray(65535 - base.size(), ' ');
    ASSERT_EQ(exact.size(), 65535);
    EXPECT_TRUE(StageMessagePulse::readLine(exact));
    EXPECT_FALSE(StageMessagePulse::readLine(exact + ' '));
}

} // namespace
} // namespace veltrane
