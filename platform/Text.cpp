#include "platform/Text.h"

#include <QTextBoundaryFinder>

#include <limits>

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

// Offset just past the first `count` grapheme clusters, or the length of `text`.
qsizetype graphemeBoundary(QStringView text, qsizetype count)
{
    if (count <= 0 || text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype end = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        end = next;
    }
    return end;
}

} // namespace

qsizetype graphemeCount(QStringView text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype count = 0;
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

QString graphemePrefix(QStringView text, qsizetype count)
{
    return text.first(graphemeBoundary(text, count)).toString();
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

std::optional<qint64> parseDecimalInteger(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;

    // Accumulate the magnitude unsigned so that int64's minimum, whose magnitude is one more
    // than its maximum, still fits.
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    quint64 magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const quint64 digit = c - u'0';
        if (magnitude > (limit - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (negative)
        return magnitude == limit ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
    return qint64(magnitude);
}

} // namespace veltrane
