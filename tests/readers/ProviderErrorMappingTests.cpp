/*
 * Checks how mapToSharedTimerError turns an exception of any type into the one SharedTimerError a
 * connection reports. Two tables cover the Planning Center and Resi errors case by case; the last
 * test covers errors that keep their code and those that fall back to connection. Errors go in as
 * exception_ptr, so nothing has to be thrown here.
 */
#include "model/SharedTimerError.h"
#include "platform/Cancellation.h"
#include "platform/HTTPError.h"
#include "platform/Json.h"
#include "readers/ProviderErrorMapping.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace veltrane;

// Setup, signed-out and changed-account errors all become authentication, while denied stays apart
// as permission. A cancellation has no code of its own and counts as connection.
TEST(ProviderErrorMapping, PlanningCenterErrorsMapByCase)
{
    const std::pair<PlanningCenterError::Case, SharedTimerError::Case> table[] = {
        {PlanningCenterError::setup, SharedTimerError::authentication},
        {PlanningCenterError::signedOut, SharedTimerError::authentication},
        {PlanningCenterError::canceled, SharedTimerError::connection},
        {PlanningCenterError::state, SharedTimerError::connection},
        {PlanningCenterError::response, SharedTimerError::response},
        {PlanningCenterError::denied, SharedTimerError::permission},
        {PlanningCenterError::network, SharedTimerError::connection},
        {PlanningCenterError::rateLimited, SharedTimerError::rateLimited},
        {PlanningCenterError::accountChanged, SharedTimerError::authentication},
    };
    for (const auto &[from, to] : table) {
        // The trace prints the source case as a number, which tells the rows apart when one fails.
        SCOPED_TRACE(int(from));
        EXPECT_EQ(mapToSharedTimerError(std::make_exception_ptr(PlanningCenterError(from))).code(), to);
    }
}

// Both signIn and rejected give authentication, as does account; denied again maps to permission.
TEST(ProviderErrorMapping, ResiStudioErrorsMapByCase)
{
    const std::pair<ResiStudioError::Case, SharedTimerError::Case> table[] = {
        {ResiStudioError::signIn, SharedTimerError::authentication},
        {ResiStudioError::rejected, SharedTimerError::authentication},
        {ResiStudioError::response, SharedTimerError::response},
        {ResiStudioError::network, SharedTimerError::connection},
        {ResiStudioError::denied, SharedTimerError::permission},
        {ResiStudioError::account, SharedTimerError::authentication},
        {ResiStudioError::canceled, SharedTimerError::connection},
    };
    for (const auto &[from, to] : table) {
        SCOPED_TRACE(int(from));
        EXPECT_EQ(mapToSharedTimerError(std::make_exception_ptr(ResiStudioError(from))).code(), to);
    }
}

TEST(ProviderErrorMapping, SharedErrorsPassThroughAndEverythingElseIsConnection)
{
    // Four codes that neither table above produces, so they can only come out by being passed
    // through unchanged.
    for (const SharedTimerError::Case code : {SharedTimerError::address, SharedTimerError::unsupported,
             SharedTimerError::storage, SharedTimerError::stale}) {
        EXPECT_EQ(mapToSharedTimerError(std::make_exception_ptr(SharedTimerError(code))).code(), code);
    }
    // The int is not derived from std::exception, so the fallback has to catch everything. The
    // DecodingError row agrees with the feed test that expects connection for a body that is not
    // JSON.
    const std::exception_ptr others[] = {
        std::make_exception_ptr(HTTPError(HTTPError::cannotConnect)),
        std::make_exception_ptr(json::DecodingError(QStringLiteral("bad"))),
        std::make_exception_ptr(Cancelled()),
        std::make_exception_ptr(std::runtime_error("other")),
        std::make_exception_ptr(42),
    };
    for (const auto &error : others)
        EXPECT_EQ(mapToSharedTimerError(error).code(), SharedTimerError::connection);
}
