/*
 * Checks a URL value that is defined by its text: it is refused or kept exactly as typed, compared
 * by that text, and read through accessors for its parts. A URL can also be built from parts, and
 * must then equal the one read from the same text. Conversion to QUrl is tested apart, because
 * there the result follows Qt's own spelling of the host.
 */
#include "platform/URL.h"

#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace veltrane;
using namespace Qt::StringLiterals;

TEST(URL, FromTextRefusesWhatIsNotAnAbsoluteURL)
{
    // The last row ends in the letter "o", so its port is not all digits.
    for (const char *text : {"", "192.168.1.5", "192.168.1.5:80", "/relative/path", "http://a b", "1http://host",
             "http://[fe80::1", "http://host:8o"}) {
        EXPECT_FALSE(URL::fromText(QString::fromUtf8(text)).has_value()) << text;
    }
}

TEST(URL, KeepsTheTextAsTyped)
{
    // QUrl would lower-case the scheme and rewrite both hosts into 192.168.1.5 and 127.0.0.1.
    for (const char *text : {"HTTP://192.168.001.5:080/x", "http://0x7f.1", "tcp://[FE80::1%25en0]:7788"}) {
        const std::optional<URL> url = URL::fromText(QString::fromUtf8(text));
        ASSERT_TRUE(url.has_value()) << text;
        EXPECT_EQ(url->absoluteString(), QString::fromUtf8(text));
    }
    const URL url = *URL::fromText(u"HTTP://192.168.001.5:080/x"_s);
    EXPECT_EQ(url.scheme(), u"HTTP"_s);
    EXPECT_EQ(url.host(), u"192.168.001.5"_s);
    // The port reads as the number 80, although the text keeps its "080".
    EXPECT_EQ(url.port(), 80);
    EXPECT_EQ(url.path(), u"/x"_s);
    EXPECT_FALSE(url.isEmpty());
}

TEST(URL, EqualityIsByText)
{
    EXPECT_EQ(*URL::fromText(u"http://192.168.1.5:80"_s), *URL::fromText(u"http://192.168.1.5:80"_s));
    // The same address to QUrl, different texts here.
    EXPECT_NE(*URL::fromText(u"http://192.168.1.5:80"_s), *URL::fromText(u"http://192.168.1.5"_s));
    EXPECT_NE(*URL::fromText(u"http://host"_s), *URL::fromText(u"HTTP://host"_s));
    EXPECT_TRUE(URL().isEmpty());
    EXPECT_EQ(URL(), URL());
}

TEST(URL, FromPartsWritesTheJoinedText)
{
    URLParts parts;
    parts.scheme = u"http"_s;
    parts.host = u"fe80::1%25en0"_s;
    parts.isIPv6Literal = true;
    parts.port = 1025;
    parts.path = u"/v1"_s;
    // The authority and port flags are left unset, yet the result equals the URL read from text,
    // where the split has set them.
    const URL url = URL::fromParts(parts);
    EXPECT_EQ(url.absoluteString(), u"http://[fe80::1%25en0]:1025/v1"_s);
    EXPECT_EQ(url, *URL::fromText(u"http://[fe80::1%25en0]:1025/v1"_s));
    EXPECT_EQ(url.host(), u"fe80::1%25en0"_s);
    EXPECT_EQ(url.port(), 1025);
}

TEST(URL, ToQUrlCarriesHostPortAndPathForRequests)
{
    const QUrl url = URL::fromText(u"http://192.168.1.20:1025/v1/timers"_s)->toQUrl();
    EXPECT_TRUE(url.isValid());
    EXPECT_EQ(url.host(), u"192.168.1.20"_s);
    EXPECT_EQ(url.port(), 1025);
    EXPECT_EQ(url.path(), u"/v1/timers"_s);
}

TEST(URL, ToQUrlKeepsAnIPv6Zone)
{
    const QUrl url = URL::fromText(u"http://[fe80::1%25en0]:1025"_s)->toQUrl();
    EXPECT_TRUE(url.isValid());
    // In the URL text "%25" is an escaped "%", so QUrl gives the zone back with a single "%".
    EXPECT_EQ(url.host(), u"fe80::1%en0"_s);
    EXPECT_EQ(url.port(), 1025);
}
