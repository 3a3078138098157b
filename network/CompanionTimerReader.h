#pragma once

#include "model/LocalNetworkGuard.h"
#include "model/SharedTimerReading.h"
#include "model/SharedTimerSource.h"
#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "platform/URL.h"
#include "readers/CompanionReading.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace veltrane {

class TimerReadHTTP;

// Reads a Bitfocus Companion server: its custom variable "veltrane_countdown" and one timer
// variable of each enabled, healthy connection that runs a supported module. Companion reports
// bare values, so every reading has the state unknown and is not extrapolated.
//
// Only the manifest must answer: after it a failed or unreadable value, list or variable just
// drops the readings that depend on it. No request carries a token. Keeps no state between
// reads; main thread only.
class CompanionTimerReader final : public CompanionReading {
public:
    // One entry of Companion's connection list ("api/connections").
    struct Connection {
        struct Status {
            std::optional<QString> level;
            bool operator==(const Status &) const = default;
        };

        QString id;
        QString label;
        QString moduleId;
        bool enabled = false;
        std::optional<Status> status;

        bool operator==(const Connection &) const = default;
    };

    static constexpr qsizetype valueBodyLimit = 256'000;
    static constexpr qsizetype connectionListLimit = 256;
    static constexpr qsizetype connectionIDLengthLimit = 64;
    static constexpr qsizetype concurrentConnectionLimit = 8;
    static constexpr qsizetype connectionReadingLimit = 63;
    static constexpr qsizetype proPresenterTimerLimit = 128;
    static constexpr qsizetype titleLengthLimit = 150;

    // Every request goes through `http`. `clock` dates the readings and times name resolution;
    // `resolver` resolves ".local" hosts for the local-network rule.
    CompanionTimerReader(
        std::shared_ptr<TimerReadHTTP> http, Clock &clock, AddressResolver resolver = resolveWithSystem);

    // The readings of a companion source, at most 64, the custom countdown first. The endpoint
    // must already be in the form the address rules give it (else SharedTimerError::address) and
    // on the local network ("127.0.0.1" needs no test); the manifest must name Bitfocus Companion
    // (else SharedTimerError::response); the manifest request's own errors pass unchanged. A
    // cancelled read throws Cancelled, never partial readings.
    QCoro::Task<QList<SharedTimerReading>> read(SharedTimerSource source, CancellationToken token) override;

    // The body of a GET of `url`, or none when the request fails in any way or the body is over
    // valueBodyLimit bytes. Never throws.
    QCoro::Task<std::optional<QByteArray>> fetchValue(URL url, CancellationToken token);

    // The eligible connections at `endpoint`, in the server's order. Never throws.
    QCoro::Task<QList<Connection>> readConnections(URL endpoint, CancellationToken token);

    // The readings of one eligible connection of `source`, possibly none. Never throws.
    QCoro::Task<QList<SharedTimerReading>> readConnectionTimers(
        Connection connection, SharedTimerSource source, CancellationToken token);

private:
    std::shared_ptr<TimerReadHTTP> m_http;
    Clock &m_clock;
    AddressResolver m_resolver;
};

// The seconds a Companion variable's value stands for: at most 64 bytes of UTF-8, a JSON string
// unwrapped, trimmed, then a C-syntax number divided by `divisor` or (with divisor 1 only) a
// clock text; finite and at most a year in magnitude. None otherwise.
std::optional<double> parseCompanionValue(QByteArrayView value, double divisor);

// A connection's id or label fit to stand in a URL path: 1 to 100 characters, each an ASCII
// letter or digit or one of " _.-!", and neither "." nor "..".
bool isValidCompanionName(QStringView text);

// Makes the polled connections' Companion reader, on `clock`.
CompanionReaderFactory companionReaderFactory(Clock &clock);

} // namespace veltrane
