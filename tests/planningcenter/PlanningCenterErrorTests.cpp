/*
 * Pins the sentence shown for each listed error case and the way the error behaves as a value. The
 * table test reads each sentence through the instance, the static lookup and what(), so a changed
 * wording has to be changed in the table too. The other test covers equality, hashing and catching
 * through the base type.
 */
#include "planningcenter/records/PlanningCenterError.h"

#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace veltrane;
using namespace Qt::Literals::StringLiterals;

TEST(PlanningCenterError, DescriptionsAreTheInterfaceTexts)
{
    const std::pair<PlanningCenterError::Case, QString> cases[] = {
        {PlanningCenterError::setup, u"Planning Center sign-in has not been configured for this build."_s},
        {PlanningCenterError::signedOut, u"Sign in to Planning Center to refresh this clock."_s},
        {PlanningCenterError::canceled, u"Planning Center sign-in was canceled."_s},
        {PlanningCenterError::state, u"The sign-in response could not be verified. Start sign-in again."_s},
        {PlanningCenterError::response, u"Planning Center returned incomplete or unsupported timing data."_s},
        {PlanningCenterError::denied,
            u"This account cannot read this Services plan. Check its Planning Center permissions."_s},
        {PlanningCenterError::network, u"Planning Center could not be reached. Showing the last reading."_s},
        {PlanningCenterError::rateLimited, u"Planning Center asked us to slow down. Wait before refreshing again."_s},
        {PlanningCenterError::accountChanged,
            u"This timer belongs to another Planning Center organization. Sign into that organization "
            u"or choose a new plan."_s},
    };
    for (const auto &[code, text] : cases) {
        const PlanningCenterError error(code);
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(error.errorDescription(), text);
        EXPECT_EQ(PlanningCenterError::description(code), text);
        // what() has to carry the same sentence encoded as UTF-8; the temporary byte array lives
        // until the comparison has ended.
        EXPECT_STREQ(error.what(), text.toUtf8().constData());
    }
}

TEST(PlanningCenterError, ComparesAndHashesByCase)
{
    EXPECT_EQ(PlanningCenterError(PlanningCenterError::denied), PlanningCenterError(PlanningCenterError::denied));
    EXPECT_NE(PlanningCenterError(PlanningCenterError::denied), PlanningCenterError(PlanningCenterError::network));

    // Three entries go in, state twice and setup once, so a set that hashes and compares by case
    // holds 2.
    const QSet<PlanningCenterError::Case> codes {
        PlanningCenterError::state, PlanningCenterError::state, PlanningCenterError::setup};
    EXPECT_EQ(codes.size(), 2);

    // The handler names the base type, so the sentence has to be reachable through it; an
    // exception that missed the handler would escape and fail the test.
    try {
        throw PlanningCenterError(PlanningCenterError::accountChanged);
    } catch (const DescribedError &error) {
        EXPECT_EQ(error.errorDescription(), PlanningCenterError::description(PlanningCenterError::accountChanged));
    }
}
