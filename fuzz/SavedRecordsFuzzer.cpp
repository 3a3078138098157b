// The strict reads of what the library file holds: a saved source, a reading and the whole
// library. Whatever a read accepts must survive being written and read again unchanged, or a
// restart would silently alter (or refuse) the user's library.

#include "FuzzCheck.h"

#include "model/SavedTimers.h"
#include "model/SharedTimerReading.h"
#include "model/SharedTimerSource.h"
#include "platform/Json.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace veltrane;

namespace {

// Written out as the file is and read back.
QJsonValue reread(const QJsonObject &object)
{
    return json::parse(json::write(object));
}

template <typename Record> void checkRoundTrip(const QJsonValue &value)
{
    Record record;
    try {
        record = Record::fromJSON(value);
    } catch (const json::DecodingError &) {
        return;
    }
    const Record again = Record::fromJSON(reread(record.toJSON()));
    FUZZ_CHECK(again == record);
    FUZZ_CHECK_EQUAL(again.toJSON(), record.toJSON());
    FUZZ_CHECK(again.isValid() == record.isValid());
}

void checkLibrary(const QJsonValue &value)
{
    SavedTimers library;
    try {
        library = SavedTimers::fromJSON(value);
    } catch (const json::DecodingError &) {
        return;
    }
    const QJsonObject written = library.toJSON();
    // The store saves through the direct writer: it must give the very bytes Qt gives.
    std::vector<const SharedTimerReading *> readings;
    for (const SharedTimerReading &reading : library.readings)
        readings.push_back(&reading);
    FUZZ_CHECK(library.toJSONText(readings) == json::write(written));
    const SavedTimers again = SavedTimers::fromJSON(reread(written));
    FUZZ_CHECK_EQUAL(again.toJSON(), written);
    FUZZ_CHECK(again.isValid() == library.isValid());
    FUZZ_CHECK(again.sources == library.sources);
    FUZZ_CHECK(again.readings == library.readings);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QJsonValue value;
    try {
        value = json::parse(QByteArrayView(data, qsizetype(size)));
    } catch (const json::DecodingError &) {
        return 0;
    }
    checkRoundTrip<SharedTimerSource>(value);
    checkRoundTrip<SharedTimerReading>(value);
    checkLibrary(value);
    return 0;
}
