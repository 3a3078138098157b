/*
 * Holds what the streaming providers share and chooses the provider for a source. The base class
 * keeps the source and the clock, builds API addresses from the endpoint and offers a refresh()
 * that does nothing. A source without a streaming provider gets one that throws as soon as its
 * open() is awaited.
 */
#include "readers/LiveTimerProvider.h"

#include "model/SharedTimerError.h"
#include "readers/CapacitimerLiveProvider.h"
#include "readers/CueTimerLiveProvider.h"
#include "readers/OntimeLiveProvider.h"
#include "readers/ReaderURL.h"
#include "readers/StagetimerLiveProvider.h"

#include <QStringList>

namespace veltrane {

namespace {

class UnsupportedLiveProvider final : public LiveTimerProvider {
public:
    using LiveTimerProvider::LiveTimerProvider;

    QCoro::Task<std::optional<LiveTimerStreamAddress>> open(LiveTimerRun) override
    {
        throw SharedTimerError(SharedTimerError::unsupported);
        // Never reached, but a co_return makes this a coroutine, so the error travels through the
        // task to whoever awaits it.
        co_return std::nullopt;
    }
    QCoro::Task<void> step(LiveTimerRun, QByteArray) override
    {
        throw SharedTimerError(SharedTimerError::unsupported);
        co_return;
    }
};

} // namespace

LiveTimerProvider::LiveTimerProvider(SharedTimerSource source, Clock &clock)
    : m_source(std::move(source))
    , m_clock(clock)
{
}

QCoro::Task<void> LiveTimerProvider::refresh(LiveTimerRun)
{
    co_return;
}

URL LiveTimerProvider::apiURL(const QString &path, const QList<std::pair<QString, QString>> &extraItems) const
{
    URLParts parts = appendingPathComponent(m_source.endpoint, path).parts();
    // Without extra items the query is left as it is; with them it is replaced, not extended.
    if (!extraItems.isEmpty()) {
        // Encoded whole, so a value holding "&", "=" or "#" cannot add or cut query items.
        QStringList pairs;
        // A value "a&b" becomes "a%26b", so the only plain "&" and "=" are the ones added here.
        for (const auto &[name, value] : extraItems) {
            pairs.append(QString::fromLatin1(QUrl::toPercentEncoding(name)) + u'='
                + QString::fromLatin1(QUrl::toPercentEncoding(value)));
        }
        parts.query = pairs.join(u'&');
    }
    return URL::fromParts(parts);
}

// Each provider gets only what its constructor takes: the secrets go to Stagetimer alone, the HTTP
// client to Stagetimer and Capacitimer.
std::shared_ptr<LiveTimerProvider> makeLiveTimerProvider(
    const SharedTimerSource &source, TimerSecretStoring *secrets, std::shared_ptr<TimerHTTP> http, Clock &clock)
{
    switch (source.provider) {
    case SharedTimerProvider::ontime:
        return std::make_shared<OntimeLiveProvider>(source, clock);
    case SharedTimerProvider::cueTimer:
        return std::make_shared<CueTimerLiveProvider>(source, clock);
    case SharedTimerProvider::stagetimer:
        return std::make_shared<StagetimerLiveProvider>(source, secrets, std::move(http), clock);
    case SharedTimerProvider::capacitimer:
        return std::make_shared<CapacitimerLiveProvider>(source, std::move(http), clock);
    default:
        return std::make_shared<UnsupportedLiveProvider>(source, clock);
    }
}

} // namespace veltrane
