/*
 * Turns a countdown snapshot into the text for the stage. makeText first rules out the cases that
 * have a message instead of a time, then takes the clock text from countdownText and, for the
 * formats with a name, the cleaned title from itemName. storedFormat and label serve the choice of
 * format and take no part in building the text.
 */
#include "stage/StageMessageText.h"

#include "model/ClockText.h"

#include <QStringList>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

const QString timingUnavailable = u"Timing unavailable"_s;

} // namespace

StageMessageText::Format StageMessageText::storedFormat(const std::optional<QString> &stored)
{
    if (!stored)
        return Format::countdown;
    return fromRawValue<Format>(*stored).value_or(Format::countdown);
}

QString StageMessageText::label(Format format)
{
    switch (format) {
    case Format::countdown:
        return u"Countdown only"_s;
    case Format::nameAndCountdown:
        return u"Item name and countdown"_s;
    case Format::nameOnly:
        return u"Item name only"_s;
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return u"Countdown only"_s;
}

QString StageMessageText::makeText(const std::optional<WatchTimerSnapshot> &snapshot, Date now, Format format)
{
    if (!snapshot || !snapshot->isValid())
        return timingUnavailable;
    // Must come before the test for seconds: a snapshot that has no seconds but does have a no-cue
    // text would otherwise read "Timing unavailable". It also wins over "Disconnected".
    if (const std::optional<QString> noCue = snapshot->noUpcomingCueText(now))
        return *noCue;
    if (!snapshot->seconds)
        return timingUnavailable;
    if (!snapshot->isFresh(now))
        return u"Disconnected"_s;

    // This can itself be "Timing unavailable" when the state is unknown. With the name "Song",
    // nameAndCountdown then gives "Song", a line break and "Timing unavailable", while nameOnly
    // gives just "Song".
    const QString countdown = countdownText(*snapshot, now);
    switch (format) {
    case Format::countdown:
        return countdown;
    case Format::nameOnly: {
        const QString name = itemName(snapshot->name);
        return name.isEmpty() ? u"Item name unavailable"_s : name;
    }
    case Format::nameAndCountdown: {
        const QString name = itemName(snapshot->name);
        return name.isEmpty() ? countdown : name + u'\n' + countdown;
    }
    }
    return countdown;
}

QString StageMessageText::countdownText(const WatchTimerSnapshot &snapshot, Date now)
{
    const QString clock = formatClockText(snapshot.estimatedSeconds(now));
    // Waiting is tested before the state, so a snapshot that is both waiting and paused reads
    // "Starts in". A missing flag counts as not waiting.
    if (snapshot.waitingForStart.value_or(false))
        return u"Starts in \u00B7 "_s + clock;
    if (snapshot.state == u"paused")
        return u"Paused \u00B7 "_s + clock;
    if (snapshot.state == u"stopped")
        return u"Stopped \u00B7 "_s + clock;
    if (snapshot.state == u"unknown") {
        // Only CueTimer's remaining time is worth showing without a known state.
        if (snapshot.provider == u"cueTimer" && snapshot.metric == u"remaining")
            return u"Reported \u00B7 "_s + clock;
        return timingUnavailable;
    }
    return clock;
}

QString StageMessageText::itemName(QStringView name)
{
    // Split at white-space code points, not at clusters: a cluster such as U+0600 followed by a
    // blank starts with a non-blank yet holds one. Every white-space character is in the BMP, so
    // testing code units is enough.
    QStringList words;
    qsizetype index = 0;
    while (index < name.size()) {
        while (index < name.size() && name[index].isSpace())
            ++index;
        const qsizetype start = index;
        while (index < name.size() && !name[index].isSpace())
            ++index;
        // White space at the end leaves start and index both at the size. Without this test an
        // empty word would be added and join would put a blank after the name. For " A  B " the
        // words are "A" and "B", and the last pass adds nothing.
        if (index > start)
            words.append(name.sliced(start, index - start).toString());
    }
    return words.join(u' ');
}

} // namespace veltrane
