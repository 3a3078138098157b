/*
 * Checks how a display name is chosen from a pretty name, a host name and a fixed fallback, and
 * how the pretty name is read from machine-info text.
 */
#include "platform/ComputerName.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {
namespace {

TEST(ComputerName, TakesThePrettyNameThenTheHostNameThenTheFallback)
{
    // Outer spaces are trimmed, and a name made only of spaces counts as missing, so the next
    // choice takes over.
    EXPECT_EQ(computerName(u" Booth Mac "_s, u"booth"_s), u"Booth Mac"_s);
    EXPECT_EQ(computerName(u"  "_s, u"booth"_s), u"booth"_s);
    EXPECT_EQ(computerName(std::nullopt, u""_s), u"Veltrane Mac"_s);
    // 81 family emoji (several code units each) cut to 80 whole ones.
    const QString family = u"👨‍👩‍👧"_s;
    EXPECT_EQ(computerName(family.repeated(81), u"x"_s), family.repeated(80));
}

TEST(ComputerName, ReadsPrettyHostnameFromMachineInfo)
{
    // An empty quoted value gives nullopt, just like a commented-out or absent key.
    const struct {
        const char *text;
        std::optional<QString> name;
    } cases[] = {
        {"PRETTY_HOSTNAME=\"Front of House\"\nCHASSIS=desktop\n", u"Front of House"_s},
        {"CHASSIS=laptop\nPRETTY_HOSTNAME='Booth'\n", u"Booth"_s},
        {"PRETTY_HOSTNAME=Stage\n", u"Stage"_s},
        {"PRETTY_HOSTNAME=\"\"\n", std::nullopt},
        {"#PRETTY_HOSTNAME=x\nICON_NAME=computer\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(prettyHostNameFromMachineInfo(c.text), c.name) << c.text;
}

} // namespace
} // namespace veltrane
