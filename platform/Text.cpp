#include "platform/Text.h"

#include <unicode/ubrk.h>

#include <limits>
#include <memory>

namespace veltrane {

namespace {

char32_t codePointAt(QStringView text, qsizetype &index)
{
    const QChar c = text[index++];
    if (c.isHighSurrogate() && index < text.size() && text[index].isLowSurrogate())
        return QChar::surrogateToUcs4(c, text[index++]);
    // A lone surrogate orders as its own value.
    return c.unicode();
}

struct BreakIteratorCloser {
    void operator()(UBreakIterator *iterator) const { ubrk_close(iterator); }
};

// ICU's character break iterator over `text`, or null when ICU cannot take it. Qt 6.4's own
// boundary finder breaks between the two halves of an emoji that stands beside Indic, Thai,
// Tibetan, Myanmar or Khmer text, so clusters come from ICU. One iterator per thread, opened
// once: opening one loads its rules.
UBreakIterator *characterBreaks(QStringView text)
{
    thread_local const std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator *opened = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        if (U_FAILURE(status)) {
            ubrk_close(opened);
            opened = nullptr;
        }
        return std::unique_ptr<UBreakIterator, BreakIteratorCloser>(opened);
    }();
    // ICU indexes text with int32_t.
    if (!iterator || text.size() > std::numeric_limits<int32_t>::max())
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    ubrk_setText(iterator.get(), text.utf16(), int32_t(text.size()), &status);
    return U_SUCCESS(status) ? iterator.get() : nullptr;
}

struct GraphemeWalk {
    qsizetype clusters = 0;
    qsizetype end = 0; // offset just past the last cluster passed
};

// Passes at most `limit` grapheme clusters from the start of `text`.
GraphemeWalk walkGraphemes(QStringView text, qsizetype limit)
{
    GraphemeWalk walk;
    if (limit <= 0 || text.isEmpty())
        return walk;
    UBreakIterator *breaks = characterBreaks(text);
    while (walk.clusters < limit && walk.end < text.size()) {
        qsizetype next = 0;
        if (breaks) {
            next = ubrk_next(breaks);
            if (next == UBRK_DONE)
                break;
        } else {
            // Without ICU, code points: still never half of a surrogate pair.
            next = walk.end;
            codePointAt(text, next);
        }
        walk = {walk.clusters + 1, next};
    }
    return walk;
}

} // namespace

qsizetype graphemeCount(QStringView text)
{
    return walkGraphemes(text, std::numeric_limits<qsizetype>::max()).clusters;
}

QString graphemePrefix(QStringView text, qsizetype count)
{
    // A cluster is at least one code unit: a text no longer than `count` units fits whole.
    if (count > 0 && text.size() <= count)
        return text.toString();
    return text.first(walkGraphemes(text, count).end).toString();
}

bool canonicallyEqual(QStringView a, QStringView b)
{
    if (a == b)
        return true;
    return a.toString().normalized(QString::NormalizationForm_D)
        == b.toString().normalized(QString::NormalizationForm_D);
}

int compareText(QStringView a, QStringView b)
{
    const QString left = a.toString().normalized(QString::NormalizationForm_C);
    const QString right = b.toString().normalized(QString::NormalizationForm_C);
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < left.size() && j < right.size()) {
        const char32_t x = codePointAt(left, i);
        const char32_t y = codePointAt(right, j);
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (i < left.size())
        return 1;
    if (j < right.size())
        return -1;
    return 0;
}

QString trimmedWhitespaceAndNewlines(QStringView text)
{
    // QChar::isSpace is exactly U+0009..U+000D, U+0085 and the Z categories (Zs, Zl, Zp); every
    // such character is in the BMP, so checking single code units is enough.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].isSpace())
        ++begin;
    while (end > begin && text[end - 1].isSpace())
        --end;
    return text.sliced(begin, end - begin).toString();
}

std::optional<quint64> parseDigits(QStringView text, quint64 minimum, quint64 maximum)
{
    if (text.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const quint64 digit = c.unicode() - u'0';
        // value * 10 + digit <= maximum, written so that it cannot overflow.
        if (digit > maximum || value > (maximum - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (value < minimum)
        return std::nullopt;
    return value;
}

std::optional<qint64> parseDecimalInteger(QStringView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        text = text.sliced(1);
    }
    // Int64's minimum has a magnitude one more than its maximum.
    const quint64 largest = quint64(std::numeric_limits<qint64>::max());
    const std::optional<quint64> magnitude = parseDigits(text, 0, negative ? largest + 1 : largest);
    if (!magnitude)
        return std::nullopt;
    if (negative)
        return *magnitude > largest ? std::numeric_limits<qint64>::min() : -qint64(*magnitude);
    return qint64(*magnitude);
}

} // namespace veltrane
