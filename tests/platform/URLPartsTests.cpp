/*
 * Checks that splitting a URL keeps each part exactly as typed and that joining the parts gives
 * the text back. Small builders make the expected parts, starting from a scheme and host and
 * adding port, path, user info or query; table rows pair them with a text, and one parameterised
 * body checks every row. Texts that must not split at all are listed separately. The last tests
 * change or build parts by hand, to show how the port number, its typed spelling and the flags
 * together decide what is written.
 */
#include "platform/URLParts.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace veltrane;
using namespace Qt::StringLiterals;

namespace veltrane {
// Readable failures: every part, with absent ones marked.
void PrintTo(const URLParts &parts, std::ostream *out)
{
    const auto opt = [](const std::optional<QString> &value) {
        return value ? '"' + value->toStdString() + '"' : std::string("(absent)");
    };
    *out << "{scheme \"" << parts.scheme.toStdString() << "\" authority " << parts.hasAuthority << " user "
         << opt(parts.user) << " password " << opt(parts.password) << " host \"" << parts.host.toStdString()
         << "\" ipv6 " << parts.isIPv6Literal << " portDelimiter " << parts.hasPortDelimiter << " portText \""
         << parts.portText.toStdString() << "\" port "
         << (parts.port ? std::to_string(*parts.port) : std::string("(absent)")) << " path \""
         << parts.path.toStdString() << "\" query " << opt(parts.query) << " fragment " << opt(parts.fragment) << '}';
}
} // namespace veltrane

namespace {

// An authority-form URL with just scheme and host set; rows adjust the rest.
URLParts withHost(const char *scheme, const char *host)
{
    URLParts parts;
    parts.scheme = QString::fromUtf8(scheme);
    parts.hasAuthority = true;
    parts.host = QString::fromUtf8(host);
    return parts;
}

// Takes the parts by value so that calls can be nested. Spelling and number are given separately
// because one does not settle the other: `host:08` has the text "08" and the port 8, and `host:`
// has an empty text and no port.
URLParts withPort(URLParts parts, const char *portText, std::optional<int> port)
{
    parts.hasPortDelimiter = true;
    parts.portText = QString::fromUtf8(portText);
    parts.port = port;
    return parts;
}

URLParts withPath(URLParts parts, const char *path)
{
    parts.path = QString::fromUtf8(path);
    return parts;
}

struct SplitCase {
    const char *text;
    URLParts expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SplitCase.
void PrintTo(const SplitCase &row, std::ostream *out)
{
    *out << row.text;
}

class URLPartsSplit : public testing::TestWithParam<SplitCase> { };

TEST_P(URLPartsSplit, keepsEveryPartAsTypedAndJoinsBackToTheSameText)
{
    const QString text = QString::fromUtf8(GetParam().text);
    const std::optional<URLParts> parts = splitURL(text);
    ASSERT_TRUE(parts.has_value()) << GetParam().text;
    // Comparing the parts catches a piece that landed in the wrong field, which the join below
    // could hide by putting it back in the same place.
    EXPECT_EQ(*parts, GetParam().expected) << GetParam().text;
    EXPECT_EQ(parts->text(), text);
}

URLParts full()
{
    URLParts parts = withPath(withPort(withHost("HTTP", "192.168.001.5"), "80", 80), "/x");
    parts.query = u"y"_s;
    parts.fragment = u"z"_s;
    return parts;
}

// The user is set even when empty, while a missing password differs from an empty one:
// `user:@host` has the password "", `@host` has an empty user and no password.
URLParts userInfo(const char *user, std::optional<const char *> password, const char *host)
{
    URLParts parts = withHost("http", host);
    parts.user = QString::fromUtf8(user);
    if (password)
        parts.password = QString::fromUtf8(*password);
    return parts;
}

// The host is given without brackets; the flag is what makes text() write them again.
URLParts ipv6(const char *host)
{
    URLParts parts = withHost("http", host);
    parts.isIPv6Literal = true;
    return parts;
}

// Without "//" after the colon, everything behind it is path, so `localhost:80` has the scheme
// "localhost" and the path "80", not a host and a port.
URLParts noAuthority(const char *scheme, const char *path)
{
    URLParts parts;
    parts.scheme = QString::fromUtf8(scheme);
    parts.path = QString::fromUtf8(path);
    return parts;
}

URLParts queryAndFragment(
    std::optional<const char *> query, std::optional<const char *> fragment, const char *path = "")
{
    URLParts parts = withPath(withHost("http", "host"), path);
    if (query)
        parts.query = QString::fromUtf8(*query);
    if (fragment)
        parts.fragment = QString::fromUtf8(*fragment);
    return parts;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(URLTable, URLPartsSplit,
    testing::Values(
        // No case folding and no address normalisation, unlike QUrl.
        SplitCase {"HTTP://192.168.001.5:80/x?y#z", full()},
        SplitCase {"http://0x7f.1", withHost("http", "0x7f.1")},
        SplitCase {"http://HOST%41/a%20b", withPath(withHost("http", "HOST%41"), "/a%20b")},
        SplitCase {"tcp://10.0.0.2:31601", withPort(withHost("tcp", "10.0.0.2"), "31601", 31601)},
        // Userinfo: first ":" splits user from password; the last "@" ends it.
        SplitCase {"http://user:pa:ss@host:1/p", withPath(withPort(userInfo("user", "pa:ss", "host"), "1", 1), "/p")},
        SplitCase {"http://a@b@host/p", withPath(userInfo("a@b", std::nullopt, "host"), "/p")},
        SplitCase {"http://user:@host", userInfo("user", "", "host")},
        SplitCase {"http://@host", userInfo("", std::nullopt, "host")},
        // An "@" after the first "/" is path.
        SplitCase {"http://host/a@b", withPath(withHost("http", "host"), "/a@b")},
        // IP literals lose their brackets and keep a zone as typed.
        SplitCase {"http://[fe80::1%25en0]:8080/", withPath(withPort(ipv6("fe80::1%25en0"), "8080", 8080), "/")},
        SplitCase {"http://[::1]", ipv6("::1")},
        // Ports: an empty one is kept visible; range and leading zeros are the caller's rule.
        SplitCase {"http://host:", withPort(withHost("http", "host"), "", std::nullopt)},
        SplitCase {"http://host:65536", withPort(withHost("http", "host"), "65536", 65536)},
        SplitCase {"http://host:08", withPort(withHost("http", "host"), "08", 8)},
        SplitCase {"http://:80", withPort(withHost("http", ""), "80", 80)},
        // Query and fragment: present-but-empty differs from absent; "?" and "#" nest as typed.
        SplitCase {"http://host", queryAndFragment(std::nullopt, std::nullopt)},
        SplitCase {"http://host?", queryAndFragment("", std::nullopt)},
        SplitCase {"http://host#", queryAndFragment(std::nullopt, "")},
        SplitCase {"http://host/p?q?r#f#g?h", queryAndFragment("q?r", "f#g?h", "/p")},
        SplitCase {"http://host#f@evil/x", queryAndFragment(std::nullopt, "f@evil/x")},
        // No authority.
        SplitCase {"mailto:x", noAuthority("mailto", "x")},
        SplitCase {"localhost:80", noAuthority("localhost", "80")},
        SplitCase {"x+y-z.9:/abs", noAuthority("x+y-z.9", "/abs")},
        SplitCase {"file:///etc/x", withPath(withHost("file", ""), "/etc/x")}),
    [](const testing::TestParamInfo<SplitCase> &info) { return std::to_string(info.index); });
// clang-format on

TEST(URLPartsRefuse, refusesWhatIsNotAnAbsoluteURL)
{
    // Port rows are refused for their form or for not fitting an int, not for being out of the
    // port range: 65536 is accepted in the table above.
    const char *const refused[] = {
        "",
        "no-colon",
        "://host",
        "192.168.1.5:80", // a scheme starts with a letter
        "1http://host",
        "ht_tp://host",
        "h\xC3\xA9:x", // non-ASCII in the scheme
        "/path:x",
        "http://host:8a",
        "http://host:-1",
        "http://host:+80",
        "http://host:\xEF\xBC\x98\xEF\xBC\x90", // full-width digits
        "http://host:1:2",
        "http://user:p/ss@host", // userinfo cannot hide a "/": the authority is "user:p"
        "http://host:99999999999", // does not fit an int
        "http://ho st",
        " http://host",
        "http://host/ ",
        "http://host/\t",
        "http://host/\n",
        "http://host/\x7F",
        "http://host/\xC2\x9B", // CSI, a C1 control
        "http://host/\xC2\xA0", // no-break space
        "http://host/\xE2\x80\xA8", // line separator
        "http://[fe80::1",
        "http://[fe80::1/x]",
        "http://[::1]x",
        "http://[::1]:x",
        "http://a]b",
        "http://a[b]",
    };
    for (const char *text : refused)
        EXPECT_EQ(splitURL(QString::fromUtf8(text)), std::nullopt) << text;
    EXPECT_EQ(splitURL(u"http://host/"_s + QChar(0)), std::nullopt);
}

TEST(URLPartsText, writesAChangedPortAndKeepsAnUnchangedSpelling)
{
    URLParts parts = *splitURL(u"http://h:08/p");
    EXPECT_EQ(parts.text(), u"http://h:08/p"_s);
    // Only the number changes; portText still holds "08". That spelling no longer matches 9000, so
    // the number is written instead.
    parts.port = 9000;
    EXPECT_EQ(parts.text(), u"http://h:9000/p"_s);
    parts.port.reset();
    parts.hasPortDelimiter = false;
    EXPECT_EQ(parts.text(), u"http://h/p"_s);
}

TEST(URLPartsText, buildsAnEndpointFromParts)
{
    URLParts parts;
    parts.scheme = u"http"_s;
    parts.host = u"::1"_s;
    parts.isIPv6Literal = true;
    // Neither hasAuthority nor hasPortDelimiter is set here: the host and the port number are
    // enough for text() to write "//" and ":8080".
    parts.port = 8080;
    parts.path = u"/"_s;
    EXPECT_EQ(parts.text(), u"http://[::1]:8080/"_s);
    // A value built from parts splits back to the same parts once the flags are filled in.
    const std::optional<URLParts> again = splitURL(parts.text());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->port, 8080);
    EXPECT_EQ(again->host, u"::1"_s);
    EXPECT_TRUE(again->hasAuthority && again->hasPortDelimiter && again->isIPv6Literal);
}

} // namespace
