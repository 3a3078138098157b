#include "platform/CompactJSON.h"

#include "platform/UTF8.h"

#include <QList>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>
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
            // Without its quotes: a closing quote sorts after ' ' and '!', so "a" would seem to
            // come after "a!".
            const QByteArrayView key = m_text.sliced(start + 1, m_at - start - 2);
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
        const auto isNumberByte = [](uchar c) {
            return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
        };
        while (!atEnd() && isNumberByte(current()))
            ++m_at;
        const QByteArrayView text = m_text.sliced(start, m_at - start);
        bool ok = false;
        const double number = text.toDouble(&ok);
        return ok && std::isfinite(number) && number != std::trunc(number)
            && QByteArray::number(number, 'g', QLocale::FloatingPointShortest) == text;
    }

    QByteArrayView m_text;
    qsizetype m_at = 0;
};

// The bytes that end a run of a number or a word (true, false, null) in compact text.
constexpr bool isStructural(char c)
{
    return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':' || c == '"';
}

// Where the string whose text begins at `from` ends: its closing quote, or at or past the end.
// Most strings hold no escape, and their end is one search away.
qsizetype stringEnd(QByteArrayView text, qsizetype from)
{
    const qsizetype size = text.size();
    const auto *quote = static_cast<const char *>(std::memchr(text.data() + from, '"', std::size_t(size - from)));
    const qsizetype end = quote ? quote - text.data() : size;
    if (!std::memchr(text.data() + from, '\\', std::size_t(end - from)))
        return end;
    qsizetype at = from;
    while (at < size && text[at] != '"')
        at += text[at] == '\\' ? 2 : 1;
    return at;
}

// Writes into the buffer of `out` from its end, growing it as it goes, and cuts it to what was
// written when done: one write per token instead of an append per byte.
class IndentedWriter {
public:
    explicit IndentedWriter(QByteArray &out, qsizetype expected)
        : m_out(out)
        , m_used(out.size())
    {
        m_out.resize(m_used + expected);
    }
    ~IndentedWriter() { m_out.truncate(m_used); }
    IndentedWriter(const IndentedWriter &) = delete;
    IndentedWriter &operator=(const IndentedWriter &) = delete;

    void put(char c) { *room(1) = c; }
    void put(QByteArrayView text)
    {
        char *at = room(text.size());
        if (!text.isEmpty())
            std::memcpy(at, text.data(), std::size_t(text.size()));
    }
    // A line break and the indentation of `level`; none below the top.
    void newLine(int level)
    {
        const qsizetype blanks = 4 * qsizetype(std::max(level, 0));
        char *at = room(1 + blanks);
        *at = '\n';
        std::memset(at + 1, ' ', std::size_t(blanks));
    }

private:
    char *room(qsizetype count)
    {
        if (m_used + count > m_out.size())
            m_out.resize(std::max(m_used + count, 2 * m_out.size()));
        char *at = m_out.data() + m_used;
        m_used += count;
        return at;
    }

    QByteArray &m_out;
    qsizetype m_used;
};

} // namespace

bool isSurelyQtCompactJSON(QByteArrayView text)
{
    if (!text.startsWith('{') && !text.startsWith('['))
        return false;
    return CompactReader(text).wholeValue();
}

void appendIndentedJSON(QByteArrayView compact, int depth, QByteArray &out)
{
    IndentedWriter writer(out, compact.size() * 3);
    int level = depth;
    const char *const text = compact.data();
    const qsizetype size = compact.size();
    for (qsizetype at = 0; at < size; ++at) {
        const char c = text[at];
        switch (c) {
        case '{':
        case '[':
            writer.put(c);
            // An empty object or array closes on the next line, at its own depth.
            if (at + 1 < size && (text[at + 1] == '}' || text[at + 1] == ']')) {
                writer.newLine(level);
                writer.put(text[++at]);
            } else {
                writer.newLine(++level);
            }
            break;
        case '}':
        case ']':
            writer.newLine(--level);
            writer.put(c);
            break;
        case ',':
            writer.put(',');
            writer.newLine(level);
            break;
        case ':':
            writer.put(": ");
            break;
        case '"': {
            // Strings are copied whole: their text is the same in both forms.
            const qsizetype end = stringEnd(compact, at + 1);
            writer.put(compact.sliced(at, std::min(end + 1, size) - at));
            at = end;
            break;
        }
        default: {
            qsizetype end = at + 1;
            while (end < size && !isStructural(text[end]))
                ++end;
            writer.put(compact.sliced(at, end - at));
            at = end - 1;
            break;
        }
        }
    }
}

} // namespace veltrane
