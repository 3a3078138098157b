#include "platform/CompactJSON.h"

#include "platform/UTF8.h"

#include <QList>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <cmath>
#include <optional>

namespace veltrane {

namespace {

// Deeper nesting is left to the parse, which has a limit of its own.
constexpr int deepestNesting = 64;
// Whole numbers of at most this many digits are exact as a 64-bit integer and as a double.
constexpr int longestInteger = 15;

// Reads one value of Qt's compact form, or gives up.
class CompactReader {
public:
    explicit CompactReader(QByteArrayView text)
        : m_text(text)
    {
    }

    bool wholeValue() { return value(0) && m_at == m_text.size(); }

private:
    bool atEnd() const { return m_at >= m_text.size(); }
    uchar current() const { return uchar(m_text[m_at]); }
    bool take(char c)
    {
        if (atEnd() || current() != uchar(c))
            return false;
        ++m_at;
        return true;
    }
    bool takeWord(QByteArrayView word)
    {
        if (!m_text.sliced(m_at).startsWith(word))
            return false;
        m_at += word.size();
        return true;
    }

    bool value(int depth)
    {
        if (atEnd())
            return false;
        switch (current()) {
        case '{':
            return depth < deepestNesting && object(depth + 1);
        case '[':
            return depth < deepestNesting && array(depth + 1);
        case '"':
            return string(nullptr);
        case 't':
            return takeWord("true");
        case 'f':
            return takeWord("false");
        case 'n':
            return takeWord("null");
        default:
            return number();
        }
    }

    // Qt keeps an object's members in key order and writes each key once; for keys of plain ASCII
    // that order is the bytes' order.
    bool object(int depth)
    {
        ++m_at;
        if (take('}'))
            return true;
        QByteArrayView previous;
        for (bool first = true;; first = false) {
            bool plain = true;
            const qsizetype start = m_at;
            if (!string(&plain) || !plain)
                return false;
            const QByteArrayView key = m_text.sliced(start, m_at - start);
            if (!first && !(previous < key))
                return false;
            previous = key;
            if (!take(':') || !value(depth))
                return false;
            if (take('}'))
                return true;
            if (!take(','))
                return false;
        }
    }

    bool array(int depth)
    {
        ++m_at;
        if (take(']'))
            return true;
        while (value(depth)) {
            if (take(']'))
                return true;
            if (!take(','))
                return false;
        }
        return false;
    }

    // Qt writes printable ASCII and DEL as they are, other text as UTF-8, and escapes only '"',
    // '\' and the control characters: the short forms where there is one, else "\u00xx".
    // `plain` (when given) is cleared unless the string is printable ASCII without escapes.
    bool string(bool *plain)
    {
        if (!take('"'))
            return false;
        const qsizetype start = m_at;
        bool ascii = true;
        while (!atEnd()) {
            const uchar c = current();
            if (c == '"') {
                ++m_at;
                return ascii || isKeptText(m_text.sliced(start, m_at - 1 - start));
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (plain)
                    *plain = false;
                if (!escape())
                    return false;
            } else {
                if (c >= 0x80) {
                    ascii = false;
                    if (plain)
                        *plain = false;
                }
                ++m_at;
            }
        }
        return false;
    }

    bool escape()
    {
        ++m_at;
        if (atEnd())
            return false;
        const uchar c = current();
        ++m_at;
        if (c == '"' || c == '\\' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't')
            return true;
        if (c != 'u' || m_text.size() - m_at < 4 || !takeWord("00"))
            return false;
        const auto lowerHex = [](uchar h) { return (h >= '0' && h <= '9') || (h >= 'a' && h <= 'f'); };
        const uchar high = current();
        const uchar low = uchar(m_text[m_at + 1]);
        if ((high != '0' && high != '1') || !lowerHex(low))
            return false;
        m_at += 2;
        const int unit = (high - '0') * 16 + (low <= '9' ? low - '0' : low - 'a' + 10);
        return unit != 0x08 && unit != 0x09 && unit != 0x0a && unit != 0x0c && unit != 0x0d;
    }

    // Well-formed UTF-8 without a noncharacter or U+FEFF (Qt's parser drops one that begins a
    // string).
    static bool isKeptText(QByteArrayView utf8)
    {
        const std::optional<QString> text = decodeUTF8(utf8);
        if (!text)
            return false;
        const QList<uint> characters = text->toUcs4();
        return std::none_of(
            characters.cbegin(), characters.cend(), [](uint c) { return c == 0xFEFF || QChar::isNonCharacter(c); });
    }

    // A whole number Qt keeps exact and writes back the same, or a fraction whose shortest text it
    // is.
    bool number()
    {
        const qsizetype start = m_at;
        take('-');
        const qsizetype digitsStart = m_at;
        while (!atEnd() && current() >= '0' && current() <= '9')
            ++m_at;
        const qsizetype digits = m_at - digitsStart;
        if (digits == 0 || (digits > 1 && m_text[digitsStart] == '0'))
            return false;
        if (atEnd() || (current() != '.' && current() != 'e' && current() != 'E')) {
            const QByteArrayView text = m_text.sliced(start, m_at - start);
            return digits <= longestInteger && text != "-0";
        }
        while (!atEnd() && QByteArrayView("0123456789.eE+-").contains(char(current())))
            ++m_at;
        const QByteArray text = m_text.sliced(start, m_at - start).toByteArray();
        bool ok = false;
        const double number = text.toDouble(&ok);
        return ok && std::isfinite(number) && number != std::trunc(number)
            && QByteArray::number(number, 'g', QLocale::FloatingPointShortest) == text;
    }

    QByteArrayView m_text;
    qsizetype m_at = 0;
};

void appendIndent(QByteArray &out, int level)
{
    out.append(4 * level, ' ');
}

} // namespace

bool isSurelyQtCompactJSON(QByteArrayView text)
{
    if (!text.startsWith('{') && !text.startsWith('['))
        return false;
    return CompactReader(text).wholeValue();
}

void appendIndentedJSON(QByteArrayView compact, int depth, QByteArray &out)
{
    out.reserve(out.size() + compact.size() * 2);
    int level = depth;
    const qsizetype size = compact.size();
    for (qsizetype at = 0; at < size; ++at) {
        const char c = compact[at];
        switch (c) {
        case '{':
        case '[':
            out.append(c);
            out.append('\n');
            // An empty object or array closes on the next line, at its own depth.
            if (at + 1 < size && (compact[at + 1] == '}' || compact[at + 1] == ']')) {
                appendIndent(out, level);
                out.append(compact[++at]);
            } else {
                appendIndent(out, ++level);
            }
            break;
        case '}':
        case ']':
            out.append('\n');
            appendIndent(out, --level);
            out.append(c);
            break;
        case ',':
            out.append(",\n");
            appendIndent(out, level);
            break;
        case ':':
            out.append(": ");
            break;
        case '"': {
            // Strings are copied whole: their text is the same in both forms.
            qsizetype end = at + 1;
            while (end < size && compact[end] != '"')
                end += compact[end] == '\\' ? 2 : 1;
            out.append(compact.sliced(at, std::min(end + 1, size) - at));
            at = end;
            break;
        }
        default: {
            qsizetype end = at + 1;
            while (end < size && !QByteArrayView("{}[],:\"").contains(compact[end]))
                ++end;
            out.append(compact.sliced(at, end - at));
            at = end - 1;
            break;
        }
        }
    }
}

} // namespace veltrane
