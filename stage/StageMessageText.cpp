#include "stage/StageMessageText.h"

#include "model/ClockText.h"

#include <QStringList>
#include <QTextBoundaryFinder>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

const QString timingUnavailable = u"Timing unavailable"_s;

// A user-perceived character is white space when its first code point is: a blank followed by a
// combining mark is one character, and it separates words like the blank alone.
bool isWhiteSpaceCharacter(QStringView character)
{
    const QChar first = character.front();
    if (first.isHighSurrogate() && character.size() > 1)
        return QChar::isSpace(QChar::surrogateToUcs4(first, character[1]));
    return first.isSpace();
}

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
    return u"Countdown only"_s;
}

QString StageMessageText::makeText(const std::optional<WatchTimerSnapshot> &snapshot, Date now, Format format)
{
    if (!snapshot || !snapshot->isValid())
        return timingUnavailable;
    if (const std::optional<QString> noCue = snapshot->noUpcomingCueText(now))
        return *noCue;
    if (!snapshot->seconds)
        return timingUnavailable;
    if (!snapshot->isFresh(now))
        return u"Disconnected"_s;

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
    QStringList words;
    QString word;
    if (!name.isEmpty()) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name.data(), name.size());
        qsizetype start = 0;
        for (qsizetype end = finder.toNextBoundary(); end > start; start = end, end = finder.toNextBoundary()) {
            const QStringView character = name.sliced(start, end - start);
            if (!isWhiteSpaceCharacter(character)) {
                word += character;
            } else if (!word.isEmpty()) {
                words.append(word);
                word.clear();
            }
        }
    }
    if (!word.isEmpty())
        words.append(word);
    return words.join(u' ');
}

} // namespace veltrane
