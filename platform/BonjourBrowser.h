#pragma once

#include "platform/Date.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

class Clock;

// One service a Bonjour browser reports, its three parts exactly as reported (a type or domain
// may carry a trailing dot).
struct BonjourService {
    QString name;
    QString type;
    QString domain;

    bool operator==(const BonjourService &) const = default;
};

// What resolving a service gave: its host's name as reported ("studio.local." with the dot), its
// port (none when the reply had none) and the host's addresses as numeric texts ("192.168.1.20",
// "fe80::1%eth0"), those that could not be rendered left out.
struct BonjourResolution {
    QString hostName;
    std::optional<int> port;
    QStringList addresses;
};

// A running browse or resolution. Destroying it stops it: its handler is not called any more,
// not even for something already under way. A handler may destroy its own operation.
class BonjourOperation {
public:
    virtual ~BonjourOperation() = default;
};

// Bonjour browsing and resolution. Main thread only; handlers run on the main thread from the
// event loop, never inside the call that started the operation.
class BonjourBrowser {
public:
    using ResultsHandler = std::function<void(const QList<BonjourService> &)>;
    using ResolutionHandler = std::function<void(std::optional<BonjourResolution>)>;

    virtual ~BonjourBrowser() = default;

    // Browses `type` in `domain`; after every change `handler` gets the whole current result
    // set, in the order the services were first reported.
    virtual std::unique_ptr<BonjourOperation> browse(const QString &type, const QString &domain, ResultsHandler handler)
        = 0;

    // Resolves `service` to its host, port and addresses; `handler` is called once: with the
    // resolution, or with none when it failed or did not finish within `limit`.
    virtual std::unique_ptr<BonjourOperation> resolve(
        const BonjourService &service, Duration limit, ResolutionHandler handler)
        = 0;
};

// Makes a browser; each discovery search has its own.
using BonjourBrowserFactory = std::function<std::unique_ptr<BonjourBrowser>()>;

} // namespace veltrane
