/*
 * Pairs each transport failure with a kind to branch on and a text for what(), both fixed at
 * construction.
 */
#include "platform/HTTPError.h"

namespace veltrane {

namespace {

QByteArray standardMessage(HTTPError::Kind kind)
{
    switch (kind) {
    case HTTPError::timedOut:
        return "the request timed out";
    case HTTPError::cannotConnect:
        return "could not connect to the server";
    case HTTPError::connectionLost:
        return "the network connection was lost";
    case HTTPError::bodyTooLarge:
        return "the response body is larger than allowed";
    case HTTPError::badURL:
        return "bad URL";
    case HTTPError::other:
        break;
    }
    return "the request failed";
}

} // namespace

// A null and an empty `message` count alike as not given, so what() has a text in either case.
HTTPError::HTTPError(Kind kind, QByteArray message)
    : m_kind(kind)
    , m_message(message.isEmpty() ? standardMessage(kind) : std::move(message))
{
}

} // namespace veltrane
