/*
 * Checks the text form of a QUuid in both directions: uuidText writes it, parseUUID reads it back
 * into an optional. The sample is built from numbers rather than parsed, so writer and reader are
 * each judged against a value neither of them produced.
 */
#include "platform/UUIDText.h"

#include <gtest/gtest.h>

using namespace veltrane;

namespace {

const QUuid sample(0xE621E1F8, 0xC36C, 0x495A, 0x93, 0xFC, 0x0C, 0x24, 0x7A, 0x3E, 0x6E, 0x5F);

} // namespace

TEST(UUIDText, WritesUpperCaseWithoutBraces)
{
    EXPECT_EQ(uuidText(sample).toStdString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(uuidText(QUuid()).toStdString(), "00000000-0000-0000-0000-000000000000");
}

TEST(UUIDText, ParsesEitherCase)
{
    EXPECT_EQ(parseUUID(u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), sample);
    EXPECT_EQ(parseUUID(u"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), sample);
    EXPECT_EQ(parseUUID(u"e621E1F8-c36C-495a-93Fc-0C247a3E6e5F"), sample);
    // The all-zero text is a present value, the null QUuid, and not the empty optional that a
    // refusal gives.
    EXPECT_EQ(parseUUID(u"00000000-0000-0000-0000-000000000000"), QUuid());
}

TEST(UUIDText, RoundTrips)
{
    for (int i = 0; i < 20; ++i) {
        const QUuid uuid = QUuid::createUuid();
        EXPECT_EQ(parseUUID(uuidText(uuid)), uuid);
    }
}

TEST(UUIDText, RefusesAnyOtherShape)
{
    // The 36-character entries (moved hyphen, G, full-width F, space for a hyphen) would pass a
    // length check, so the parser has to judge each position, and accept ASCII hex digits alone
    // rather than whatever Unicode folds to one.
    const QStringView cases[] = {
        u"",
        u"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
        u"E621E1F8C36C495A93FC0C247A3E6E5F", // no hyphens
        u"E621E1F8-C36C-495A-93FC0C247A3E6E5F", // 35: one hyphen missing
        u"E621E1F8-C36C-495A-93FC-0C247A3E6E5", // 35
        u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F0", // 37
        u"E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", // 37
        u"E621E1F8C-36C-495A-93FC-0C247A3E6E5F", // hyphen moved
        u"E621E1F8-C36C-495A-93FC-0C247A3E6E5G", // not hex
        u"E621E1F8-C36C-495A-93FC-0C247A3E6E5\uFF26", // full-width F
        u" E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F ",
        u"E621E1F8 C36C-495A-93FC-0C247A3E6E5F",
        u"(E621E1F8-C36C-495A-93FC-0C247A3E6E5)",
        u"urn:uuid:E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
    };
    for (const auto &text : cases) {
        SCOPED_TRACE(text.toString().toStdString());
        EXPECT_FALSE(parseUUID(text).has_value());
    }
}
