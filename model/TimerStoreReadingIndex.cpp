// The store's index of its saved readings: their ids and the order of the ids, made again from the
// previous index when a batch changes values but not which timers there are.

#include "model/TimerStore.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace veltrane {

namespace {

bool sameTimer(const SharedTimerReading &a, const SharedTimerReading &b)
{
    // An unchanged reading is a copy: its text is shared, not compared.
    return a.sourceID == b.sourceID && (a.timerID.isSharedWith(b.timerID) || a.timerID == b.timerID);
}

} // namespace

QList<qsizetype> TimerStore::matchReadings(
    const QList<SharedTimerReading> &before, const QList<SharedTimerReading> &now, const QList<qsizetype> *copied)
{
    // A source's readings keep their order, and a batch moves its source's readings to the end:
    // each reading is looked for first right after the last one found, and the rest by key.
    // A copy is found already; the others are of the batches' sources, never of a copy's.
    QList<qsizetype> matched = copied ? *copied : QList<qsizetype>(now.size(), -1);
    std::optional<QHash<std::pair<QUuid, QString>, qsizetype>> byKey;
    qsizetype next = 0;
    for (qsizetype i = 0; i < now.size(); ++i) {
        const SharedTimerReading &reading = now.at(i);
        if (matched.at(i) >= 0) {
            next = matched.at(i) + 1;
            continue;
        }
        if (next < before.size() && sameTimer(before.at(next), reading)) {
            matched[i] = next++;
            continue;
        }
        if (!byKey) {
            std::vector<bool> taken(std::size_t(before.size()), false);
            if (copied) {
                for (const qsizetype position : *copied) {
                    if (position >= 0)
                        taken[std::size_t(position)] = true;
                }
            }
            byKey.emplace();
            byKey->reserve(before.size());
            // From the end, so that a repeated key keeps its first position.
            for (qsizetype j = before.size() - 1; j >= 0; --j) {
                if (!taken[std::size_t(j)])
                    byKey->insert({before.at(j).sourceID, before.at(j).timerID}, j);
            }
        }
        const auto found = byKey->constFind({reading.sourceID, reading.timerID});
        if (found != byKey->cend()) {
            matched[i] = *found;
            next = *found + 1;
        }
    }
    return matched;
}

const TimerStore::ReadingIndex &TimerStore::readingIndex() const
{
    const QList<SharedTimerReading> &readings = m_saved.readings;
    if (m_readingIndex && m_readingIndex->readings.constData() == readings.constData()
        && m_readingIndex->readings.size() == readings.size())
        return *m_readingIndex;
    ReadingIndex index;
    index.readings = readings;
    index.version = m_readingIndex ? m_readingIndex->version + 1 : 0;
    const qsizetype count = readings.size();
    // A push changes values, seldom which timers there are: a timer found in the previous index
    // keeps its id, and when every timer is found once (the list only reordered) the order of
    // the ids follows from the previous one without normalising and sorting them again.
    const QList<qsizetype> *copied = nullptr;
    if (m_readingIndex && m_readingCopies && m_readingCopies->indexVersion == m_readingIndex->version
        && m_readingCopies->after.constData() == readings.constData() && m_readingCopies->after.size() == count)
        copied = &m_readingCopies->from;
    const QList<qsizetype> matched
        = m_readingIndex ? matchReadings(m_readingIndex->readings, readings, copied) : QList<qsizetype>(count, -1);
    if (copied) {
        index.untouched.resize(count);
        std::transform(copied->cbegin(), copied->cend(), index.untouched.begin(),
            [](qsizetype position) { return position >= 0; });
    }
    // Used up: the next batches count from this index.
    m_readingCopies.reset();
    if (m_readingIndex && m_readingIndex->readings.size() == count) {
        qsizetype i = 0;
        while (i < count && matched.at(i) == i)
            ++i;
        if (i == count) {
            index.matched.reset();
            index.ids = std::move(m_readingIndex->ids);
            index.idOrder = std::move(m_readingIndex->idOrder);
            index.hasTies = m_readingIndex->hasTies;
            m_readingIndex = std::move(index);
            return *m_readingIndex;
        }
    }
    index.matched = matched;
    bool reordered = m_readingIndex && !m_readingIndex->hasTies && m_readingIndex->readings.size() == count;
    index.ids.reserve(count);
    std::vector<qsizetype> newPosition(m_readingIndex ? std::size_t(m_readingIndex->readings.size()) : 0, -1);
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype before = matched.at(i);
        if (before < 0) {
            index.ids.append(readings.at(i).id());
            reordered = false;
            continue;
        }
        index.ids.append(m_readingIndex->ids.at(before));
        if (newPosition[std::size_t(before)] >= 0)
            reordered = false;
        newPosition[std::size_t(before)] = i;
    }
    if (reordered) {
        index.idOrder.reserve(count);
        for (const qsizetype before : std::as_const(m_readingIndex->idOrder))
            index.idOrder.append(newPosition[std::size_t(before)]);
        m_readingIndex = std::move(index);
        return *m_readingIndex;
    }
    // Code points of the NFC form: compareText's order, without normalising per comparison.
    std::vector<std::u32string> sortKeys;
    sortKeys.reserve(std::size_t(count));
    for (const QString &id : std::as_const(index.ids))
        sortKeys.push_back(id.normalized(QString::NormalizationForm_C).toStdU32String());
    index.idOrder.resize(count);
    std::iota(index.idOrder.begin(), index.idOrder.end(), 0);
    const auto byKey = [&](qsizetype a, qsizetype b) { return sortKeys[std::size_t(a)] < sortKeys[std::size_t(b)]; };
    std::stable_sort(index.idOrder.begin(), index.idOrder.end(), byKey);
    index.hasTies = std::adjacent_find(index.idOrder.cbegin(), index.idOrder.cend(), [&](qsizetype a, qsizetype b) {
        return !byKey(a, b);
    }) != index.idOrder.cend();
    m_readingIndex = std::move(index);
    return *m_readingIndex;
}

void TimerStore::noteReadingCopies(const QList<SharedTimerReading> &before, QList<qsizetype> from)
{
    const auto holds = [&](const QList<SharedTimerReading> &list) {
        return list.constData() == before.constData() && list.size() == before.size();
    };
    if (!m_readingIndex) {
        m_readingCopies.reset();
    } else if (holds(m_readingIndex->readings)) {
        m_readingCopies = ReadingCopies {m_saved.readings, std::move(from), m_readingIndex->version};
    } else if (m_readingCopies && m_readingCopies->indexVersion == m_readingIndex->version
        && holds(m_readingCopies->after)) {
        // A batch since the index: a copy of a copy is a copy of the index's reading.
        for (qsizetype &position : from) {
            if (position >= 0)
                position = m_readingCopies->from.at(position);
        }
        m_readingCopies = ReadingCopies {m_saved.readings, std::move(from), m_readingIndex->version};
    } else {
        m_readingCopies.reset();
    }
}

} // namespace veltrane
