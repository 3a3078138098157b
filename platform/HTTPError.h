#pragma once

#include <QByteArray>

#include <exception>

namespace veltrane {

// A transport failure of HTTPSession: the exchange ended without a complete answer. An HTTP
// status is never one of these, and neither is cancellation (that is Cancelled).
class HTTPError : public std::exception {
public:
    enum class Kind { timedOut, cannotConnect, connectionLost, bodyTooLarge, badURL, other };
    using enum Kind;

    // `message` replaces the kind's standard text when given.
    explicit HTTPError(Kind kind, QByteArray message = {});

    Kind kind() const { return m_kind; }
    const char *what() const noexcept override { return m_message.constData(); }

private:
    Kind m_kind;
    QByteArray m_message;
};

} // namespace veltrane
