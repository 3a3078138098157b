#include "network/PortText.h"
#include "network/TimerSourceDiscovery.h"
#include "platform/MemorySettingsStore.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {
namespace {

TEST(PortText, AcceptsNoPortOrADecimalPortInRange)
{
    const struct {
        QString text;
        bool valid;
    } cases[] = {
        {u""_s, true}, {u" \n\t"_s, true}, {u"1"_s, true}, {u"65535"_s, true}, {u" 50001\n"_s, true},
        {u"000080"_s, true}, {u"0"_s, false}, {u"65536"_s, false}, {u"99999999999999999999999"_s, false},
        {u"+80"_s, false}, {u"-1"_s, false}, {u"80 81"_s, false}, {u"8o"_s, false},
        {u"\u0665\u0660"_s, false}, // Arabic-Indic digits
        {u"\uff18\uff10"_s, false}, // full-width digits
    };
    for (const auto &c : cases)
        EXPECT_EQ(isValidPortText(c.text), c.valid) << c.text.toStdString();
}

TEST(TimerSourceDiscovery, KeepsTheProPresenterPortAndEndsEverySearchAtOnce)
{
    MemorySettingsStore defaults;
    defaults.setInteger(TimerSourceDiscovery::proPresenterPortKey, 70000);
    EXPECT_EQ(TimerSourceDiscovery(defaults).proPresenterPort(), std::nullopt);

    TimerSourceDiscovery discovery(defaults);
    discovery.refreshIfNeeded({}, std::nullopt);
    EXPECT_TRUE(discovery.completed());
    EXPECT_FALSE(discovery.searching());
    EXPECT_TRUE(discovery.matches().isEmpty());

    discovery.setProPresenterPort(u"x"_s, {}, std::nullopt);
    EXPECT_EQ(discovery.proPresenterPort(), std::nullopt);
    discovery.setProPresenterPort(u" 1025 "_s, {}, std::nullopt);
    EXPECT_EQ(discovery.proPresenterPort(), 1025);
    EXPECT_EQ(TimerSourceDiscovery(defaults).proPresenterPort(), 1025);
    discovery.setProPresenterPort(u""_s, {}, std::nullopt);
    EXPECT_EQ(discovery.proPresenterPort(), std::nullopt);
    EXPECT_EQ(defaults.integer(TimerSourceDiscovery::proPresenterPortKey), std::nullopt);
}

} // namespace
} // namespace veltrane
