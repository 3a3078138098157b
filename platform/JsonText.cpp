/*
 * Appends compact JSON text straight to a byte array, going through QJsonValue only for rare
 * numbers. ObjectText builds an object piece by piece: the constructor writes the brace, and
 * member writes the comma, key and colon, then returns the buffer. The caller must append that
 * member's value before asking for the next.
 */
#include "platform/JsonText.h"

#include "platform/Json.h"

#include <QJsonValue>

#include <algorithm>
#include <charconv>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace veltrane::json {

namespace {

// The mask keeps only the lowest four bits, so callers can pass a shifted value as it is.
char hexDigit(uint value)
{
    return "0123456789abcdef"[value & 0xf];
}

char *writeEscapedUnit(char *cursor, char16_t unit)
{
    *cursor++ = '\\';
    *cursor++ = 'u';
    *cursor++ = hexDigit(unit >> 12);
    *cursor++ = hexDigit(unit >> 8);
    *cursor++ = hexDigit(unit >> 4);
    *cursor++ = hexDigit(unit);
    return cursor;
}

} // namespace

void appendString(QByteArray &out, QStringView text)
{
    // At most six bytes per UTF-16 unit ("\u001f"), plus the quotes.
    const qsizetype start = out.size();
    // Sizing for the worst case first lets the loop write through a plain pointer without checking
    // for room. The pointer would dangle if out were resized inside the loop; the final resize
    // cuts off what was not used.
    out.resize(start + 6 * text.size() + 2);
    char *cursor = out.data() + start;
    *cursor++ = '"';
    const char16_t *unit = text.utf16();
    const char16_t *const end = unit + text.size();
    while (unit != end) {
        const char16_t u = *unit++;
        if (u < 0x80) {
            if (u >= 0x20 && u != '"' && u != '\\') {
                *cursor++ = char(u);
                continue;
            }
            *cursor++ = '\\';
            switch (u) {
            case '"':
                *cursor++ = '"';
                break;
            case '\\':
                *cursor++ = '\\';
                break;
            case '\b':
                *cursor++ = 'b';
                break;
            case '\f':
                *cursor++ = 'f';
                break;
            case '\n':
                *cursor++ = 'n';
                break;
            case '\r':
                *cursor++ = 'r';
                break;
            case '\t':
                *cursor++ = 't';
                break;
            default:
                *cursor++ = 'u';
                *cursor++ = '0';
                *cursor++ = '0';
                *cursor++ = hexDigit(u >> 4);
                *cursor++ = hexDigit(u);
            }
        } else if (u < 0x800) {
            *cursor++ = char(0xc0 | (u >> 6));
            *cursor++ = char(0x80 | (u & 0x3f));
        } else if (!QChar::isSurrogate(u)) {
            *cursor++ = char(0xe0 | (u >> 12));
            *cursor++ = char(0x80 | ((u >> 6) & 0x3f));
            *cursor++ = char(0x80 | (u & 0x3f));
        } else if (QChar::isHighSurrogate(u) && unit != end && QChar::isLowSurrogate(*unit)) {
            // Takes the low half as well, so the pair becomes one four-byte character: D83D DE00
            // is U+1F600 and gives F0 9F 98 80.
            const char32_t c = QChar::surrogateToUcs4(u, *unit++);
            *cursor++ = char(0xf0 | (c >> 18));
            *cursor++ = char(0x80 | ((c >> 12) & 0x3f));
            *cursor++ = char(0x80 | ((c >> 6) & 0x3f));
            *cursor++ = char(0x80 | (c & 0x3f));
        } else {
            // A lone surrogate has no UTF-8 form; Qt writes it escaped.
            cursor = writeEscapedUnit(cursor, u);
        }
    }
    *cursor++ = '"';
    out.resize(cursor - out.constData());
}

void appendString(QByteArray &out, std::string_view text)
{
    // Bytes that pass are the same in UTF-8 and in JSON and can be copied as a block. Otherwise
    // the text is decoded to UTF-16 and the other overload does the escaping.
    const bool plain = std::all_of(
        text.cbegin(), text.cend(), [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
    if (!plain)
        return appendString(out, QString::fromUtf8(text.data(), qsizetype(text.size())));
    out += '"';
    out.append(text.data(), qsizetype(text.size()));
    out += '"';
}

void appendNumber(QByteArray &out, double number)
{
    // Thrown before anything is appended, so out is unchanged on failure.
    if (!std::isfinite(number))
        throw EncodingError(u"a number is not finite"_s);
    // Qt keeps an integral value within 2^53 as an integer; the common case needs no allocation.
    constexpr double exactLimit = 0x1p53;
    if (std::trunc(number) == number && std::abs(number) <= exactLimit && !(number == 0 && std::signbit(number))) {
        appendInteger(out, qint64(number));
        return;
    }
    // A fraction such as 0.1 gets the fewest digits that still read back as the same double.
    if (std::abs(number) < exactLimit) {
        out += QByteArray::number(number, 'g', QLocale::FloatingPointShortest);
        return;
    }
    // Rare forms (negative zero, huge values) take Qt's own path, whatever rule it applies.
    out += write(QJsonValue(number));
}

void appendInteger(QByteArray &out, qint64 number)
{
    // The longest qint64, -9223372036854775808, takes 20 characters, so to_chars has room for any
    // value.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, number);
    out.append(digits, result.ptr - digits);
}

void appendBoolean(QByteArray &out, bool value)
{
    out += value ? QByteArrayView("true") : QByteArrayView("false");
}

ObjectText::ObjectText(QByteArray &out)
    : m_out(out)
{
    m_out += '{';
}

// The first call leaves out the comma and clears the flag for later ones. Keys are escaped like
// any string but not checked for duplicates.
QByteArray &ObjectText::member(QStringView key)
{
    if (!m_first)
        m_out += ',';
    m_first = false;
    appendString(m_out, key);
    m_out += ':';
    return m_out;
}

} // namespace veltrane::json
