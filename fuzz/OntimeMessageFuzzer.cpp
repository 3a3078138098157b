// A run of Ontime WebSocket messages applied in turn to one connection's state. A refused message
// leaves the state as it was; an accepted one gives valid readings of this source only, each
// timer id once, and exactly the readings that the merged state gives.

#include "FuzzCheck.h"
#include "FuzzInput.h"

#include "model/SharedTimerError.h"
#include "platform/Json.h"
#include "readers/OntimeMessage.h"

#include <QSet>

#include <cstddef>
#include <cstdint>

using namespace veltrane;

namespace {

const QUuid sourceID = QUuid::fromString(u"{0D9C8B7A-6F5E-4D3C-9B2A-1F0E9D8C7B6A}");
const Date now = Date::fromReferenceSeconds(760'000'000);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    OntimeTimerState state;
    for (const QByteArrayView message : fuzz::messagesOf(data, size)) {
        const OntimeTimerState before = state;
        std::optional<QList<SharedTimerReading>> readings;
        try {
            readings = applyOntimeMessage(message, sourceID, now, state);
        } catch (const SharedTimerError &error) {
            FUZZ_CHECK(error.code() == SharedTimerError::response);
            FUZZ_CHECK(state == before);
            continue;
        } catch (const json::DecodingError &) {
            FUZZ_CHECK(state == before);
            continue;
        }
        if (!readings)
            continue;
        QSet<QString> ids;
        for (const SharedTimerReading &reading : *readings) {
            FUZZ_CHECK(reading.isValid());
            FUZZ_CHECK(reading.sourceID == sourceID);
            ids.insert(reading.timerID);
        }
        FUZZ_CHECK(ids.size() == readings->size());
        FUZZ_CHECK(ontimeReadings(state.runtime, sourceID, now) == *readings);
    }
    return 0;
}
