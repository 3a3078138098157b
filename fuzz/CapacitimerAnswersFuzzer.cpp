// What a Capacitimer server sends: a run of pushed WebSocket messages applied in turn, each also
// read as the server status answer that names the WebSocket port. A refused message changes
// nothing; the timer read from the state is either refused as a whole or storable as it is.

#include "FuzzCheck.h"
#include "FuzzInput.h"

#include "model/SharedTimerError.h"
#include "platform/Json.h"
#include "readers/CapacitimerReading.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

using namespace veltrane;
using namespace Qt::StringLiterals;

namespace {

const QUuid sourceID = QUuid::fromString(u"{7C1E5A3B-9D2F-4B6A-8C0E-3F5A7B9C1D2E}");
const Date now = Date::fromReferenceSeconds(760'000'000);

void checkPort(QByteArrayView answer)
{
    std::optional<QJsonValue> status;
    try {
        status = json::parse(answer);
    } catch (const json::DecodingError &) {
    }
    const qint64 port = capacitimerWebSocketPort(std::nullopt, status);
    if (port != 3001) {
        // Only a whole number the status really holds.
        FUZZ_CHECK(status && status->isObject());
        FUZZ_CHECK(status->toObject().value(u"wsPort"_s).toDouble() == double(port));
    }
    FUZZ_CHECK(capacitimerWebSocketPort(8080, status) == 8080);

    static const URL endpoint = *URL::fromText(u"http://192.168.77.3:3000"_s);
    try {
        const QUrl url = capacitimerSocketURL(endpoint, port);
        FUZZ_CHECK(port >= 1 && port <= 65535);
        FUZZ_CHECK(url.port() == port);
        FUZZ_CHECK_EQUAL(url.host(), u"192.168.77.3"_s);
    } catch (const SharedTimerError &error) {
        FUZZ_CHECK(error.code() == SharedTimerError::address);
        FUZZ_CHECK(port < 1 || port > 65535);
    }
}

void checkReading(const CapacitimerState &state)
{
    SharedTimerReading reading;
    try {
        reading = readCapacitimerTimer(sourceID, now, state.settings, state.timer);
    } catch (const SharedTimerError &error) {
        FUZZ_CHECK(error.code() == SharedTimerError::response);
        return;
    }
    FUZZ_CHECK(reading.sourceID == sourceID);
    FUZZ_CHECK(reading.seconds && std::isfinite(*reading.seconds));
    FUZZ_CHECK(SharedTimerReading::fromJSON(json::parse(json::write(reading.toJSON()))) == reading);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CapacitimerState state;
    for (const QByteArrayView message : fuzz::messagesOf(data, size)) {
        checkPort(message);

        const CapacitimerState before = state;
        std::optional<CapacitimerUpdate> update;
        try {
            update = applyCapacitimerMessage(message, state);
        } catch (const SharedTimerError &error) {
            FUZZ_CHECK(error.code() == SharedTimerError::response);
            update = std::nullopt;
        } catch (const json::DecodingError &) {
            update = std::nullopt;
        }
        if (update != CapacitimerUpdate::timer)
            FUZZ_CHECK_EQUAL(state.timer, before.timer);
        if (update != CapacitimerUpdate::settings)
            FUZZ_CHECK_EQUAL(state.settings, before.settings);
        checkReading(state);
    }
    return 0;
}
