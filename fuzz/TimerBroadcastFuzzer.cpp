// Another machine's shared feed, as a reader receives it. A feed that decodes must encode and
// decode to itself; turning it into readings either refuses the whole feed or gives one valid
// reading of the receiving source per clock, whether Resi previews are kept or left out.

#include "FuzzCheck.h"

#include "model/SharedTimerError.h"
#include "network/records/TimerBroadcast.h"
#include "platform/Json.h"

#include <QSet>

#include <cstddef>
#include <cstdint>

using namespace veltrane;

namespace {

const QUuid sourceID = QUuid::fromString(u"{6F1C2D3E-4A5B-4C6D-8E7F-1A2B3C4D5E6F}");
const Date now = Date::fromReferenceSeconds(760'000'000);

std::optional<QList<SharedTimerReading>> readingsOf(const TimerBroadcast &feed, bool includeResiPreviews)
{
    try {
        return feed.makeReadings(sourceID, now, includeResiPreviews, 0.05);
    } catch (const SharedTimerError &error) {
        FUZZ_CHECK(error.code() == SharedTimerError::response);
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TimerBroadcast feed;
    try {
        feed = TimerBroadcast::decode(QByteArrayView(data, qsizetype(size)));
    } catch (const json::DecodingError &) {
        return 0;
    }
    FUZZ_CHECK(TimerBroadcast::decode(feed.encoded()) == feed);

    const std::optional<QList<SharedTimerReading>> all = readingsOf(feed, true);
    const std::optional<QList<SharedTimerReading>> shown = readingsOf(feed, false);
    // Every clock is judged, the left-out previews too.
    FUZZ_CHECK(all.has_value() == shown.has_value());
    if (!all)
        return 0;

    FUZZ_CHECK(all->size() == feed.timers.size());
    QSet<QString> ids;
    qsizetype previews = 0;
    for (qsizetype i = 0; i < all->size(); ++i) {
        const SharedTimerReading &reading = all->at(i);
        FUZZ_CHECK(reading.isValid());
        FUZZ_CHECK(reading.sourceID == sourceID);
        FUZZ_CHECK_EQUAL(reading.timerID, feed.timers.at(i).id);
        FUZZ_CHECK(reading.sampledAt <= now);
        ids.insert(reading.id());
        if (feed.timers.at(i).resiPreview)
            ++previews;
    }
    FUZZ_CHECK(ids.size() == all->size());
    FUZZ_CHECK(shown->size() == all->size() - previews);
    return 0;
}
