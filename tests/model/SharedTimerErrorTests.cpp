/*
 * Pins the wording shown for each listed error case and checks that the static lookup, the
 * instance and the exception text agree on it. A table pairs every tested case with its full text,
 * and a loop sends each pair through all the routes. The second test shows that the case alone
 * decides equality, and that the error can be caught through its base type.
 */
#include "model/SharedTimerError.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace veltrane;
using namespace Qt::Literals::StringLiterals;

TEST(SharedTimerError, DescriptionsAreTheInterfaceTexts)
{
    const std::pair<SharedTimerError::Case, QString> cases[] = {
        {SharedTimerError::address,
            u"Check the provider\u2019s private IP or .local address and port. Stagetimer also supports "
            u"its official HTTPS cloud API."_s},
        {SharedTimerError::response, u"The provider returned incomplete or unsupported timer data."_s},
        {SharedTimerError::connection,
            u"The source could not be reached. Check its API settings and this computer\u2019s network, "
            u"then reconnect."_s},
        {SharedTimerError::authentication, u"Sign in or check this source\u2019s API key and room."_s},
        {SharedTimerError::unsupported,
            u"This information or control is unavailable through the verified interface."_s},
        {SharedTimerError::storage,
            u"Secure credentials could not be saved. Try again once the keyring is unlocked."_s},
        {SharedTimerError::rateLimited, u"The provider asked us to slow down. Wait a moment before reconnecting."_s},
        {SharedTimerError::permission,
            u"This account cannot read the selected timer source. Check its provider permissions."_s},
        {SharedTimerError::stale, u"Wait for fresh source data before sending a control."_s},
    };
    // Each pair is checked four ways, so a text changed in only one place still fails here.
    for (const auto &[code, text] : cases) {
        const SharedTimerError error(code);
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(error.errorDescription(), text);
        EXPECT_EQ(SharedTimerError::description(code), text);
        // The text holds non-ASCII quotes, so what() has to return UTF-8 bytes; a Latin-1
        // conversion would not match.
        EXPECT_STREQ(error.what(), text.toUtf8().constData());
    }
    // The apostrophe is the typographic one, never U+0027.
    EXPECT_FALSE(SharedTimerError(SharedTimerError::authentication).errorDescription().contains(u'\''));
}

TEST(SharedTimerError, ComparesAndHashesByCase)
{
    EXPECT_EQ(SharedTimerError(SharedTimerError::stale), SharedTimerError(SharedTimerError::stale));
    EXPECT_NE(SharedTimerError(SharedTimerError::stale), SharedTimerError(SharedTimerError::storage));

    const QSet<SharedTimerError::Case> codes {
        SharedTimerError::address, SharedTimerError::address, SharedTimerError::permission};
    // Three values go in, but address appears twice and collapses, leaving two.
    EXPECT_EQ(codes.size(), 2);

    try {
        // Thrown as the concrete type and caught as its base by reference, so the description must
        // survive without slicing.
        throw SharedTimerError(SharedTimerError::rateLimited);
    } catch (const DescribedError &error) {
        EXPECT_EQ(error.errorDescription(), SharedTimerError::description(SharedTimerError::rateLimited));
    }
}
