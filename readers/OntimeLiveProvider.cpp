#include "readers/OntimeLiveProvider.h"

#include "readers/OntimeMessage.h"
#include "readers/ReaderURL.h"

using namespace Qt::StringLiterals;

namespace veltrane {

// Neither step awaits, so each is done with the provider before it returns.

QCoro::Task<std::optional<LiveTimerStreamAddress>> OntimeLiveProvider::open(LiveTimerRun)
{
    co_return webSocketURL(source().endpoint, std::nullopt, u"/ws"_s);
}

QCoro::Task<void> OntimeLiveProvider::step(LiveTimerRun run, QByteArray message)
{
    if (const auto readings = applyOntimeMessage(message, source().id, clock().now(), m_state))
        run.report(*readings);
    co_return;
}

} // namespace veltrane
