/*
 * Translates the errors of the providers into SharedTimerError, the type in which a connection
 * keeps its last error. mapToSharedTimerError rethrows the exception to learn its type and passes
 * the code of a Planning Center or Resi error to the matching switch. Several provider cases share
 * one result, so the original case cannot be recovered from it.
 */
#include "readers/ProviderErrorMapping.h"

namespace veltrane {

SharedTimerError::Case sharedTimerErrorCase(PlanningCenterError::Case code)
{
    switch (code) {
    case PlanningCenterError::setup:
    case PlanningCenterError::signedOut:
    case PlanningCenterError::accountChanged:
        return SharedTimerError::authentication;
    case PlanningCenterError::canceled:
    case PlanningCenterError::state:
    case PlanningCenterError::network:
        return SharedTimerError::connection;
    case PlanningCenterError::response:
        return SharedTimerError::response;
    case PlanningCenterError::denied:
        return SharedTimerError::permission;
    case PlanningCenterError::rateLimited:
        return SharedTimerError::rateLimited;
    }
    // Reached only by a value that no case names. Leaving out a default lets a compiler warn when
    // an enumerator is added but not mapped.
    return SharedTimerError::connection;
}

SharedTimerError::Case sharedTimerErrorCase(ResiStudioError::Case code)
{
    switch (code) {
    case ResiStudioError::signIn:
    case ResiStudioError::rejected:
    case ResiStudioError::account:
        return SharedTimerError::authentication;
    case ResiStudioError::response:
        return SharedTimerError::response;
    case ResiStudioError::network:
    case ResiStudioError::canceled:
        return SharedTimerError::connection;
    case ResiStudioError::denied:
        return SharedTimerError::permission;
    }
    return SharedTimerError::connection;
}

SharedTimerError mapToSharedTimerError(std::exception_ptr error)
{
    try {
        // The pointer must not be null, since rethrowing a null exception_ptr is undefined.
        std::rethrow_exception(error);
    } catch (const SharedTimerError &shared) {
        return shared;
    } catch (const PlanningCenterError &planning) {
        return SharedTimerError(sharedTimerErrorCase(planning.code()));
    } catch (const ResiStudioError &resi) {
        return SharedTimerError(sharedTimerErrorCase(resi.code()));
    } catch (...) {
        return SharedTimerError(SharedTimerError::connection);
    }
}

} // namespace veltrane
