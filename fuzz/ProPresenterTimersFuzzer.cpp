// ProPresenter's two timer answers (the catalogue, then the current values, split at the first
// NUL) read as one poll. Each body decodes strictly or not at all; a poll either fails as a whole
// or gives valid readings of this source, one per listed value at most, each of a defined timer.

#include "FuzzCheck.h"

#include "model/SharedTimerError.h"
#include "platform/Json.h"
#include "readers/ProPresenterTimerReading.h"

#include <QSet>

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace veltrane;

namespace {

const QUuid sourceID = QUuid::fromString(u"{4E6A8C0D-2B4F-4A61-9C3E-5D7F9A1B3C5E}");
const Date now = Date::fromReferenceSeconds(760'000'000);

template <typename Decode> auto decoded(QByteArrayView body, Decode decode) -> std::optional<decltype(decode(body))>
{
    try {
        auto result = decode(body);
        // Only what is JSON, and an array of as many elements.
        const QJsonValue value = json::parse(body);
        FUZZ_CHECK(value.isArray() && value.toArray().size() == result.size());
        return result;
    } catch (const json::DecodingError &) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto *bytes = reinterpret_cast<const char *>(data);
    const auto *nul = static_cast<const char *>(std::memchr(bytes, '\0', size));
    const QByteArrayView definitionsBody(bytes, nul ? nul - bytes : qsizetype(size));
    const QByteArrayView valuesBody = nul ? QByteArrayView(nul + 1, bytes + size - (nul + 1)) : QByteArrayView();

    const auto definitions = decoded(definitionsBody, decodeProTimerDefinitions);
    const auto values = decoded(valuesBody, decodeProTimerValues);

    QList<SharedTimerReading> readings;
    try {
        readings = readProPresenterTimers(definitionsBody, valuesBody, sourceID, now);
    } catch (const json::DecodingError &) {
        FUZZ_CHECK(!definitions || !values);
        return 0;
    } catch (const SharedTimerError &error) {
        FUZZ_CHECK(error.code() == SharedTimerError::response);
        return 0;
    }
    FUZZ_CHECK(definitions && values);
    FUZZ_CHECK(readings.size() <= values->size());

    QSet<QString> defined;
    for (const ProTimerDefinition &definition : *definitions)
        defined.insert(definition.id.uuid);
    QSet<QString> ids;
    for (const SharedTimerReading &reading : readings) {
        FUZZ_CHECK(reading.isValid());
        FUZZ_CHECK(reading.sourceID == sourceID);
        FUZZ_CHECK(defined.contains(reading.timerID));
        ids.insert(reading.id());
    }
    FUZZ_CHECK(ids.size() == readings.size());
    return 0;
}
