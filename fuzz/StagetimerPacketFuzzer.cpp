// A Stagetimer room as one connection sees it: the first message is the room's timer list (the
// "get_all_timers" answer), every further one a socket.io text packet of the stream, applied in
// turn. The room's state stays within its bounds whatever arrives, an event changes only what it
// names, and the room's readings are valid readings of this source.

#include "FuzzCheck.h"
#include "FuzzInput.h"

#include "model/SharedTimerError.h"
#include "model/SharedTimerSource.h"
#include "platform/Json.h"
#include "readers/StagetimerProtocol.h"
#include "readers/StagetimerReading.h"

#include <cstddef>
#include <cstdint>

using namespace veltrane;
using namespace Qt::StringLiterals;

namespace {

SharedTimerSource roomSource()
{
    SharedTimerSource source;
    source.id = QUuid::fromString(u"{2B4D6F80-1A3C-4E5F-8071-92A3B4C5D6E7}");
    source.provider = SharedTimerProvider::stagetimer;
    source.endpoint = *URL::fromText(u"http://192.168.77.9:3000/api/v1"_s);
    source.roomID = u"ROOM1"_s;
    return source;
}

// The assignment comes after both the parse and the catalogue read, so if either throws, the list
// stays empty and the later events run against an empty room. FUZZ_CHECK aborts rather than
// throws, so these handlers can't swallow a broken property.
void loadCatalog(QByteArrayView answer, StagetimerState &state)
{
    try {
        state.timers = stagetimerCatalog(json::parse(answer));
        FUZZ_CHECK(state.timers.size() <= stagetimerTimerLimit);
    } catch (const json::DecodingError &) {
    } catch (const SharedTimerError &error) {
        FUZZ_CHECK(error.code() == SharedTimerError::response);
    }
}

// Compares the state after the event with a copy taken before it, and lets the reported outcome
// decide which fields may differ. A packet that does not parse returns before the state is
// touched.
void applyEvent(QStringView packet, StagetimerState &state, Date now)
{
    StagetimerEvent event;
    try {
        event = parseStagetimerEvent(packet);
    } catch (const json::DecodingError &) {
        return;
    } catch (const SharedTimerError &error) {
        FUZZ_CHECK(error.code() == SharedTimerError::response);
        return;
    }

    const StagetimerState before = state;
    const StagetimerEventOutcome outcome = applyStagetimerEvent(event, state, now);
    FUZZ_CHECK(state.timers.size() <= stagetimerTimerLimit);
    switch (outcome) {
    case StagetimerEventOutcome::statusStored:
        FUZZ_CHECK(event.name == u"playback_status"_s);
        // toObject() gives an empty object for a payload that is no object, so such a status must
        // leave the playback empty.
        FUZZ_CHECK_EQUAL(state.playback, event.payload.toObject());
        FUZZ_CHECK(state.playbackSampledAt == now);
        FUZZ_CHECK(state.timers == before.timers);
        return;
    case StagetimerEventOutcome::staleDropped:
    case StagetimerEventOutcome::timersChanged:
        FUZZ_CHECK(state.timers == before.timers);
        FUZZ_CHECK_EQUAL(state.playback, before.playback);
        FUZZ_CHECK(state.playbackSampledAt == before.playbackSampledAt);
        return;
    case StagetimerEventOutcome::other:
        break;
    }
    // Only the outcome "other" gets here, since the other cases return. It may change the timer
    // list but never the playback.
    FUZZ_CHECK_EQUAL(state.playback, before.playback);
    const QJsonValue id = event.payload.toObject().value(u"_id"_s);
    if (event.name == u"current_timer"_s && event.payload.isObject() && id.isString()) {
        // The pushed timer stands once, last; the others keep their order.
        FUZZ_CHECK(!state.timers.isEmpty());
        FUZZ_CHECK_EQUAL(state.timers.last(), event.payload.toObject());
        // Counts the timers that must outlast the push. With A, B and C listed, pushing B keeps 2
        // and expects 3; pushing a new D keeps 3 and expects 4, unless the limit caps it.
        qsizetype kept = 0;
        for (const QJsonObject &timer : before.timers) {
            if (timer.value(u"_id"_s) != id)
                ++kept;
        }
        FUZZ_CHECK(state.timers.size() == std::min(kept + 1, stagetimerTimerLimit));
        // Stops before the last entry, which is the pushed timer itself and does carry this id.
        for (qsizetype i = 0; i + 1 < state.timers.size(); ++i)
            FUZZ_CHECK(state.timers.at(i).value(u"_id"_s) != id);
    } else {
        FUZZ_CHECK(state.timers == before.timers);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const SharedTimerSource source = roomSource();
    const QList<QByteArrayView> messages = fuzz::messagesOf(data, size);
    StagetimerState state;
    // first() needs a non-empty list; messagesOf gives one empty message even for empty input.
    loadCatalog(messages.first(), state);

    Date now = Date::fromReferenceSeconds(760'000'000);
    for (qsizetype i = 1; i < messages.size(); ++i) {
        // The clock moves on for every packet, ignored ones included, so a status stored now can
        // be told from an earlier one by its sample time.
        now += Duration(1);
        const QString packet = QString::fromUtf8(messages.at(i));
        switch (classifyStagetimerPacket(packet)) {
        case StagetimerPacket::ping:
            // Only the first character is replaced and the rest is echoed: "2abc" must be answered
            // with "3abc".
            FUZZ_CHECK_EQUAL(stagetimerPongPacket(packet), u'3' + packet.mid(1));
            break;
        case StagetimerPacket::event:
            FUZZ_CHECK(packet.startsWith(u"42"));
            applyEvent(packet, state, now);
            break;
        default:
            break;
        }
    }

    // Runs outside any try block, so an exception here ends the run as a crash: whatever state the
    // packets left must be readable.
    for (const SharedTimerReading &reading : readStagetimerTimers(source, now, state)) {
        FUZZ_CHECK(reading.isValid());
        FUZZ_CHECK(reading.sourceID == source.id);
    }
    return 0;
}
