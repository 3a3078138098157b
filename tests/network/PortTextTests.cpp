/*
 * Checks isValidPortText against a table of texts, blank ones among them.
 */
#include "network/PortText.h"

#include <QString>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {
namespace {

TEST(PortText, AcceptsNoPortOrADecimalPortInRange)
{
    // Blank text passes as no port. The value counts, not the length: 000080 is 80 and passes,
    // while 65536 is one too many. Digits must be ASCII.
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

} // namespace
} // namespace veltrane
