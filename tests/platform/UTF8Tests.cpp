#include "platform/UTF8.h"

#include <gtest/gtest.h>

#include <QList>

#include <cstdio>
#include <string>

using namespace veltrane;

namespace {

// "61 FFFD 1F600": readable in failure output.
std::string codePoints(const QString &text)
{
    std::string out;
    for (const uint c : text.toUcs4()) {
        if (!out.empty())
            out += ' ';
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%X", unsigned(c));
        out += buffer;
    }
    return out;
}

std::string decoded(QByteArrayView bytes)
{
    return codePoints(decodeUTF8Repairing(bytes));
}

} // namespace

TEST(UTF8Repairing, OneReplacementPerMaximalSubpart)
{
    const struct {
        QByteArray bytes;
        const char *expected;
    } cases[] = {
        // Unicode's own example of maximal subparts.
        {QByteArray::fromHex("61F18080E180C262806380BF64"), "61 FFFD FFFD FFFD 62 FFFD 63 FFFD FFFD 64"},
        // Overlongs: C0, C1 never start a sequence; E0 and F0 need A0.. / 90.. next.
        {QByteArray::fromHex("C0AF"), "FFFD FFFD"},
        {QByteArray::fromHex("C1BF"), "FFFD FFFD"},
        {QByteArray::fromHex("E08080"), "FFFD FFFD FFFD"},
        {QByteArray::fromHex("E09FBF"), "FFFD FFFD FFFD"},
        {QByteArray::fromHex("F0808080"), "FFFD FFFD FFFD FFFD"},
        {QByteArray::fromHex("F08FBFBF"), "FFFD FFFD FFFD FFFD"},
        // Surrogates.
        {QByteArray::fromHex("EDA080"), "FFFD FFFD FFFD"},
        {QByteArray::fromHex("EDBFBF"), "FFFD FFFD FFFD"},
        {QByteArray::fromHex("EDA0BDEDB880"), "FFFD FFFD FFFD FFFD FFFD FFFD"},
        // Past U+10FFFF.
        {QByteArray::fromHex("F4908080"), "FFFD FFFD FFFD FFFD"},
        {QByteArray::fromHex("F5808080"), "FFFD FFFD FFFD FFFD"},
        {QByteArray::fromHex("FF"), "FFFD"},
        {QByteArray::fromHex("FE41"), "FFFD 41"},
        // Truncated sequences: the valid prefix is one subpart.
        {QByteArray::fromHex("E282"), "FFFD"},
        {QByteArray::fromHex("41E282"), "41 FFFD"},
        {QByteArray::fromHex("E28241"), "FFFD 41"},
        {QByteArray::fromHex("F09F98"), "FFFD"},
        {QByteArray::fromHex("F09F9841"), "FFFD 41"},
        {QByteArray::fromHex("C2"), "FFFD"},
        // A lead byte cutting a sequence short starts its own sequence.
        {QByteArray::fromHex("E282E282AC"), "FFFD 20AC"},
        {QByteArray::fromHex("F09FC3A9"), "FFFD E9"},
        // Lone and extra continuation bytes.
        {QByteArray::fromHex("80"), "FFFD"},
        {QByteArray::fromHex("8080"), "FFFD FFFD"},
        {QByteArray::fromHex("C3A9A9"), "E9 FFFD"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes.toHex(' ').toStdString());
        EXPECT_EQ(decoded(c.bytes), c.expected);
        // Every case holds an ill-formed sequence: the strict decoder refuses it whole.
        EXPECT_EQ(decodeUTF8(c.bytes), std::nullopt);
    }
}

TEST(UTF8Repairing, DecodesWellFormedInputExactly)
{
    EXPECT_TRUE(decodeUTF8Repairing({}).isEmpty());
    EXPECT_EQ(decodeUTF8Repairing("Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"),
        QString::fromUtf8("Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
    EXPECT_EQ(decoded(QByteArray("a\0b", 3)), "61 0 62");
    // A byte order mark is content here.
    EXPECT_EQ(decoded(QByteArray::fromHex("EFBBBF41")), "FEFF 41");

    // The edges of every range of Table 3-7 decode to themselves.
    const char32_t edges[] = {0x7F, 0x80, 0x7FF, 0x800, 0xFFF, 0x1000, 0xCFFF, 0xD000, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF,
        0x10000, 0x3FFFF, 0x40000, 0xFFFFF, 0x100000, 0x10FFFF};
    for (const char32_t c : edges) {
        const QString text = QString::fromUcs4(&c, 1);
        SCOPED_TRACE(codePoints(text));
        EXPECT_EQ(decoded(text.toUtf8()), codePoints(text));
        EXPECT_EQ(decodeUTF8(text.toUtf8()), text);
    }
}
