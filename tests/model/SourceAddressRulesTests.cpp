#include "model/SourceAddressRules.h"

#include "BuildSettings.h"
#include "model/SharedTimerError.h"
#include "tests/model/EndpointInputs.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <random>

using namespace veltrane;
using namespace Qt::StringLiterals;

namespace {

using P = SharedTimerProvider;

// Table texts name the cloud hosts by placeholder so that the build settings stay their one home:
// {pc}, {resi}, {st}, and {ST} for the Stagetimer host in upper case.
QString expand(const char *text)
{
    QString result = QString::fromUtf8(text);
    result.replace(u"{pc}"_s, QString::fromUtf8(build::planningCenterHost));
    result.replace(u"{resi}"_s, QString::fromUtf8(build::resiCentralHost));
    result.replace(u"{st}"_s, QString::fromUtf8(build::stagetimerCloudHost));
    result.replace(u"{ST}"_s, QString::fromUtf8(build::stagetimerCloudHost).toUpper());
    return result;
}

std::optional<QString> validated(const QString &text, SharedTimerProvider provider)
{
    try {
        return validateSourceEndpoint(text, provider).absoluteString();
    } catch (const SharedTimerError &error) {
        EXPECT_EQ(error.code(), SharedTimerError::address);
        return std::nullopt;
    }
}

struct AddressCase {
    const char *text;
    SharedTimerProvider provider;
    const char *expected; // nullptr: refused
};

const AddressCase addressCases[] = {
    // Default ports and schemes.
    {"192.168.1.20", P::proPresenter, "http://192.168.1.20:1025"},
    {"192.168.1.20", P::ontime, "http://192.168.1.20:4001"},
    {"192.168.1.20", P::cueTimer, "tcp://192.168.1.20:31601"},
    {"192.168.1.20", P::capacitimer, "http://192.168.1.20:80"},
    {"192.168.1.20", P::companion, "http://192.168.1.20:8000"},
    {"192.168.1.20", P::sharedTimers, "http://192.168.1.20:48920"},
    {"http://192.168.1.20", P::proPresenter, "http://192.168.1.20:1025"},
    {"  HTTP://Studio-Mac.Local:50001/ \n", P::proPresenter, "http://studio-mac.local:50001"},
    {"\u00A0192.168.1.5\u2028", P::proPresenter, "http://192.168.1.5:1025"},
    {"https://10.0.0.5", P::companion, "https://10.0.0.5:8000"},
    {"https://10.0.0.5:443", P::companion, "https://10.0.0.5:443"},
    // A typed 80 or 443 survives even though the cleaning drops it.
    {"http://10.0.0.5:80", P::ontime, "http://10.0.0.5:80"},
    {"http://10.0.0.5:080", P::ontime, "http://10.0.0.5:80"},
    {"https://10.0.0.5:80", P::ontime, "https://10.0.0.5:80"},
    // An empty port is no port.
    {"192.168.1.5:", P::proPresenter, "http://192.168.1.5:1025"},
    {"192.168.1.5.", P::proPresenter, "http://192.168.1.5:1025"},
    {"192.168.1.5/", P::proPresenter, "http://192.168.1.5:1025"},

    // Schemes.
    {"ftp://192.168.1.5", P::proPresenter, nullptr},
    {"tcp://192.168.1.5", P::proPresenter, nullptr},
    {"http://192.168.1.5", P::cueTimer, nullptr},
    {"https://192.168.1.5", P::cueTimer, nullptr},
    {"TCP://192.168.1.5:4000", P::cueTimer, "tcp://192.168.1.5:4000"},

    // Private IPv4 ranges, canonical dotted form only.
    {"10.255.255.255", P::ontime, "http://10.255.255.255:4001"},
    {"172.16.0.1", P::ontime, "http://172.16.0.1:4001"},
    {"172.31.255.254", P::ontime, "http://172.31.255.254:4001"},
    {"169.254.10.1", P::ontime, "http://169.254.10.1:4001"},
    {"172.15.255.255", P::ontime, nullptr},
    {"172.32.0.1", P::ontime, nullptr},
    {"192.169.1.1", P::ontime, nullptr},
    {"8.8.8.8", P::ontime, nullptr},
    {"100.64.0.1", P::ontime, nullptr},
    {"192.168.001.5", P::ontime, nullptr},
    {"192.168.1.256", P::ontime, nullptr},
    {"192.168..5", P::ontime, nullptr},
    {"0x7f.1", P::proPresenter, nullptr},
    {"0xc0.0xa8.1.5", P::proPresenter, nullptr},
    {"2130706433", P::proPresenter, nullptr},
    {"studio", P::proPresenter, nullptr},

    // IPv6 literals: unique local and link-local only, bracketed, zone as "%25".
    {"[fe80::1]", P::proPresenter, "http://[fe80::1]:1025"},
    {"[FE80::1%25EN0]:1025", P::proPresenter, "http://[fe80::1%25en0]:1025"},
    {"http://[fe80::1%25en0]/", P::ontime, "http://[fe80::1%25en0]:4001"},
    {"[febf::1]", P::proPresenter, "http://[febf::1]:1025"},
    {"[fc00::1]", P::proPresenter, "http://[fc00::1]:1025"},
    {"[fd12:3456::1]:80", P::proPresenter, "http://[fd12:3456::1]:80"},
    {"[fbff::1]", P::proPresenter, nullptr},
    {"[fec0::1]", P::proPresenter, nullptr},
    {"[2001:db8::1]", P::proPresenter, nullptr},
    {"[::1]", P::proPresenter, nullptr},
    {"[::ffff:192.168.1.5]", P::proPresenter, nullptr},
    {"[fe80::1%en0]", P::proPresenter, nullptr},
    {"[fe80::1%25]", P::proPresenter, nullptr},
    // The zone is judged after the trailing dots are cleaned off.
    {"[fe80::1%25en0.]", P::proPresenter, "http://[fe80::1%25en0]:1025"},
    {"[fe80::1%25.]", P::proPresenter, nullptr},
    {"tcp://[fd12::5%25..]", P::resi, nullptr},
    // A zone's escapes are whole, and it is one a request URL can carry: "%25%25" is well-formed
    // but names "%", which the network layer refuses.
    {"http://[fe80::1%25%25]", P::proPresenter, nullptr},
    {"tcp://[fd12::5%25%25]", P::cueTimer, nullptr},
    {"[fe80::1%25%]", P::proPresenter, nullptr},
    {"[fe80::1%25%2]", P::proPresenter, nullptr},
    {"[fe80::1%25%zz]", P::proPresenter, nullptr},
    {"http://[fe80::1%25eth0]", P::ontime, "http://[fe80::1%25eth0]:4001"},
    {"[fe80::1%25en%30]", P::proPresenter, "http://[fe80::1%25en%30]:1025"},
    {"[fe80:::1]", P::proPresenter, nullptr},
    {"fe80::1", P::proPresenter, nullptr},
    {"[192.168.1.5]", P::proPresenter, nullptr},
    {"[studio.local]", P::proPresenter, nullptr},

    // ".local" names.
    {"studio-mac.local", P::companion, "http://studio-mac.local:8000"},
    {"Studio-Mac.LOCAL.", P::companion, "http://studio-mac.local:8000"},
    {"-studio.local", P::companion, nullptr},
    {"studio-.local", P::companion, nullptr},
    {"studio_mac.local", P::companion, nullptr},
    {"studio..local", P::companion, nullptr},
    {"local", P::companion, nullptr},
    {".local", P::companion, nullptr},
    {"studio.lan", P::companion, nullptr},
    {"st\u00FCdio.local", P::companion, nullptr},
    {"studio.loca\u212A", P::companion, nullptr}, // Kelvin sign, lower-cases to "k"

    // Ports.
    {"192.168.1.5:0", P::proPresenter, nullptr},
    {"192.168.1.5:1", P::proPresenter, "http://192.168.1.5:1"},
    {"192.168.1.5:65535", P::proPresenter, "http://192.168.1.5:65535"},
    {"192.168.1.5:65536", P::proPresenter, nullptr},
    {"192.168.1.5:70000", P::proPresenter, nullptr},
    {"192.168.1.5:-1", P::proPresenter, nullptr},
    {"192.168.1.5:+80", P::proPresenter, nullptr},
    {"192.168.1.5:99999999999", P::proPresenter, nullptr},

    // No user, password, query, fragment or path.
    {"http://admin@192.168.1.5", P::proPresenter, nullptr},
    {"http://admin:secret@192.168.1.5", P::proPresenter, nullptr},
    {"http://@192.168.1.5", P::proPresenter, nullptr},
    {"192.168.1.5?x=1", P::proPresenter, nullptr},
    {"192.168.1.5?", P::proPresenter, nullptr},
    {"192.168.1.5#top", P::proPresenter, nullptr},
    {"192.168.1.5/status", P::proPresenter, nullptr},
    {"192.168.1.5/v1", P::ontime, nullptr},
    {"http:192.168.1.5", P::proPresenter, nullptr},

    // Backslash and length come first.
    {"192.168.1.5\\", P::proPresenter, nullptr},
    {"http://192.168.1.5\\@8.8.8.8", P::proPresenter, nullptr},
    {"192.168 .1.5", P::proPresenter, nullptr},

    // Loopback: http, exactly 127.0.0.1, only for the providers that may run on this machine.
    {"127.0.0.1", P::proPresenter, "http://127.0.0.1:1025"},
    {"127.0.0.1", P::companion, "http://127.0.0.1:8000"},
    {"127.0.0.1", P::sharedTimers, "http://127.0.0.1:48920"},
    {"http://127.0.0.1:9/", P::proPresenter, "http://127.0.0.1:9"},
    {"http://127.0.0.1:01025", P::proPresenter, "http://127.0.0.1:1025"},
    {"127.0.0.1", P::ontime, nullptr},
    {"127.0.0.1", P::stagetimer, nullptr},
    {"127.0.0.1", P::cueTimer, nullptr},
    {"127.0.0.1", P::capacitimer, nullptr},
    {"tcp://127.0.0.1", P::resi, nullptr},
    {"127.0.0.1", P::planningCenter, nullptr},
    {"https://127.0.0.1", P::proPresenter, nullptr},
    {"HTTP://127.0.0.1", P::proPresenter, nullptr},
    {"127.0.0.1/status", P::proPresenter, nullptr},
    {"127.0.0.1:0", P::proPresenter, nullptr},
    {"127.0.0.1:65536", P::proPresenter, nullptr},
    {"127.0.0.1?x", P::proPresenter, nullptr},
    {"user@127.0.0.1", P::proPresenter, nullptr},
    {"127.0.0.1.", P::proPresenter, nullptr},
    {"127.0.0.2", P::proPresenter, nullptr},
    {"127.000.000.001", P::proPresenter, nullptr},
    {"http://[127.0.0.1]", P::proPresenter, nullptr},
    {"localhost", P::proPresenter, nullptr},
    {"localhost:1025", P::proPresenter, nullptr},
    {"localhost", P::ontime, nullptr},
    {"tcp://localhost", P::resi, nullptr},

    // Stagetimer: local paths and the cloud base.
    {"192.168.1.9", P::stagetimer, "http://192.168.1.9:3000/v1"},
    {"192.168.1.9/", P::stagetimer, "http://192.168.1.9:3000/v1"},
    {"192.168.1.9/v1/", P::stagetimer, "http://192.168.1.9:3000/v1"},
    {"https://192.168.1.9/api/v1", P::stagetimer, "https://192.168.1.9:3000/api/v1"},
    {"192.168.1.9:4000/api/v1/", P::stagetimer, "http://192.168.1.9:4000/api/v1"},
    {"192.168.1.9/api", P::stagetimer, nullptr},
    {"192.168.1.9/V1", P::stagetimer, nullptr},
    {"192.168.1.9/v2", P::stagetimer, nullptr},
    {"192.168.1.9/v1?room=1", P::stagetimer, nullptr},
    {"https://{st}", P::stagetimer, "https://{st}/v1"},
    {"https://{st}/", P::stagetimer, "https://{st}/v1"},
    {"https://{st}/v1", P::stagetimer, "https://{st}/v1"},
    {" https://{st}:443/v1/ ", P::stagetimer, "https://{st}/v1"},
    {"https://{st}:/v1", P::stagetimer, "https://{st}/v1"},
    {"{st}", P::stagetimer, nullptr},
    {"http://{st}/v1", P::stagetimer, nullptr},
    {"HTTPS://{st}/v1", P::stagetimer, nullptr},
    {"https://{ST}/v1", P::stagetimer, nullptr},
    {"https://{st}:8443/v1", P::stagetimer, nullptr},
    {"https://{st}/api/v1", P::stagetimer, nullptr},
    {"https://{st}/v1?x=1", P::stagetimer, nullptr},
    {"https://key@{st}/v1", P::stagetimer, nullptr},
    {"https://{st}/v1", P::ontime, nullptr},

    // Planning Center: its API base exactly, nothing else.
    {"https://{pc}/services/v2", P::planningCenter, "https://{pc}/services/v2"},
    {"\thttps://{pc}/services/v2\n", P::planningCenter, "https://{pc}/services/v2"},
    {"https://{pc}/services/v2/", P::planningCenter, nullptr},
    {"http://{pc}/services/v2", P::planningCenter, nullptr},
    {"https://{pc}:443/services/v2", P::planningCenter, nullptr},
    {"192.168.1.5", P::planningCenter, nullptr},
    {"https://{pc}/services/v2", P::proPresenter, nullptr},

    // Resi: the central API base exactly, or a local address typed with "tcp://".
    {"https://{resi}", P::resi, "https://{resi}"},
    {"https://{resi}/", P::resi, nullptr},
    {"tcp://192.168.1.50", P::resi, "tcp://192.168.1.50:7788"},
    {"tcp://192.168.1.50:9000/", P::resi, "tcp://192.168.1.50:9000"},
    {"tcp://Decoder.local", P::resi, "tcp://decoder.local:7788"},
    {"tcp://[fd12::5]", P::resi, "tcp://[fd12::5]:7788"},
    {"192.168.1.50", P::resi, nullptr},
    {"TCP://192.168.1.50", P::resi, nullptr},
    {"http://192.168.1.50", P::resi, nullptr},
    {"tcp://192.168.1.50/x", P::resi, nullptr},
    {"tcp://192.168.1.50:0", P::resi, nullptr},
    {"tcp://decoder", P::resi, nullptr},
};

// What every request is built from: the endpoint's text as the network layer reads it.
::testing::AssertionResult formsRequestURL(const QString &endpoint)
{
    const std::optional<URL> url = URL::fromText(endpoint);
    const QUrl request = url ? url->toQUrl() : QUrl();
    if (request.isValid() && !request.host().isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no request URL from " << endpoint.toStdString() << ": "
                                         << request.errorString().toStdString();
}

void PrintTo(const AddressCase &row, std::ostream *out)
{
    *out << rawValue(row.provider).toStdString() << " \"" << row.text << '"';
}

class SourceAddressRules : public ::testing::TestWithParam<AddressCase> { };

// Accepted rows are also fed their own result: stored endpoints are re-validated on every load
// and connect and must come back unchanged, and every request is built from them.
TEST_P(SourceAddressRules, givesTheCanonicalEndpointIdempotentlyOrRefuses)
{
    const AddressCase &row = GetParam();
    const std::optional<QString> result = validated(expand(row.text), row.provider);
    if (!row.expected) {
        EXPECT_EQ(result, std::nullopt);
        return;
    }
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, expand(row.expected));
    EXPECT_EQ(validated(*result, row.provider), result) << "not idempotent";
    EXPECT_TRUE(formsRequestURL(*result));
}

INSTANTIATE_TEST_SUITE_P(Table, SourceAddressRules, ::testing::ValuesIn(addressCases));

} // namespace

TEST(SourceAddressLength, refusesMoreThan512BytesAndResultsThatWouldGrowPastThem)
{
    // A ".local" name of `length` characters in labels of at most 63.
    const auto localName = [](qsizetype length) {
        QString name(length - 6, u'a');
        for (qsizetype i = 63; i < name.size() - 1; i += 64)
            name[i] = u'.';
        return name + u".local"_s;
    };
    // "http://" + name + ":1025" in exactly 512 bytes comes back unchanged.
    const QString exact = u"http://"_s + localName(512 - 7 - 5) + u":1025"_s;
    ASSERT_EQ(exact.toUtf8().size(), 512);
    EXPECT_EQ(validated(exact, P::proPresenter), exact);
    EXPECT_EQ(validated(u"http://"_s + localName(512 - 7 - 5 + 1) + u":1025"_s, P::proPresenter), std::nullopt);
    // White space around does not count.
    EXPECT_EQ(validated(u"  "_s + exact + u"\n"_s, P::proPresenter), exact);
    // 512 typed bytes whose canonical form adds scheme and port: accepting it would store an
    // endpoint that its own re-validation refuses.
    const QString bare = localName(512);
    ASSERT_EQ(bare.toUtf8().size(), 512);
    EXPECT_EQ(validated(bare, P::proPresenter), std::nullopt);
    EXPECT_EQ(validated(u"tcp://"_s + localName(512 - 6), P::resi), std::nullopt);
    EXPECT_EQ(validated(u"http://"_s + localName(512 - 7 - 5) + u":3000"_s, P::stagetimer), std::nullopt);
    const QString decoder = u"tcp://"_s + localName(512 - 6 - 5) + u":7788"_s;
    EXPECT_EQ(validated(decoder, P::resi), decoder);
}

// Every accepted endpoint must give a request URL; a DNS label of more than 63 characters gives none.
TEST(SourceAddressLength, refusesNameLabelsLongerThanDNSAllows)
{
    const QString label63(63, u'a');
    const QString label64(64, u'b');
    const struct {
        QString host;
        bool accepted;
    } hosts[] = {
        {label63 + u".local"_s, true},
        {u"studio."_s + label63 + u".local"_s, true},
        {label64 + u".local"_s, false},
        {u"studio."_s + label64 + u".local"_s, false},
        {label64.toUpper() + u".LOCAL."_s, false},
    };
    const struct {
        P provider;
        const char *scheme;
    } providers[] = {{P::proPresenter, "http://"}, {P::ontime, ""}, {P::stagetimer, "https://"},
        {P::cueTimer, "tcp://"}, {P::resi, "tcp://"}, {P::sharedTimers, ""}};
    for (const auto &host : hosts) {
        for (const auto &provider : providers) {
            const QString text = QString::fromUtf8(provider.scheme) + host.host;
            SCOPED_TRACE(rawValue(provider.provider).toStdString() + " " + text.toStdString());
            const std::optional<URL> url = [&]() -> std::optional<URL> {
                try {
                    return validateSourceEndpoint(text, provider.provider);
                } catch (const SharedTimerError &) {
                    return std::nullopt;
                }
            }();
            EXPECT_EQ(url.has_value(), host.accepted);
            if (url) {
                EXPECT_TRUE(url->toQUrl().isValid()) << url->absoluteString().toStdString();
            }
        }
        EXPECT_EQ(isLocalNetworkHost(cleanedHost(host.host)), host.accepted);
    }
}

TEST(NormalizeLocalEndpoint, cleansWithoutFillingInAPort)
{
    const QStringList http {u"http"_s, u"https"_s};
    const auto normalized = [](const QString &text, const QStringList &schemes) -> std::optional<QString> {
        try {
            return normalizeLocalEndpoint(text, schemes).absoluteString();
        } catch (const SharedTimerError &) {
            return std::nullopt;
        }
    };
    EXPECT_EQ(normalized(u"192.168.1.5"_s, http), u"http://192.168.1.5"_s);
    EXPECT_EQ(normalized(u"HTTP://192.168.1.5:80/"_s, http), u"http://192.168.1.5"_s);
    EXPECT_EQ(normalized(u"https://192.168.1.5:443"_s, http), u"https://192.168.1.5"_s);
    EXPECT_EQ(normalized(u"https://192.168.1.5:80"_s, http), u"https://192.168.1.5:80"_s);
    EXPECT_EQ(normalized(u"http://192.168.1.5:8080"_s, http), u"http://192.168.1.5:8080"_s);
    EXPECT_EQ(normalized(u"tcp://192.168.1.5:80"_s, {u"tcp"_s}), u"tcp://192.168.1.5:80"_s);
    // The looser host test: a single label and leading zeros pass here, the caller decides.
    EXPECT_EQ(normalized(u"Studio"_s, http), u"http://studio"_s);
    EXPECT_EQ(normalized(u"192.168.001.5"_s, http), u"http://192.168.001.5"_s);
    EXPECT_EQ(normalized(u"[FE80::1]"_s, http), u"http://[fe80::1]"_s);
    for (const char *text : {"", " \n ", "tcp://192.168.1.5", "http://192.168.1.5/x", "http://:80", "http://8.8.8.8",
             "http://192.168.1.5:0", "http://u@192.168.1.5", "localhost", "[fe80::1%25.]"}) {
        EXPECT_EQ(normalized(QString::fromUtf8(text), http), std::nullopt) << text;
    }
}

struct HostCase {
    const char *host;
    bool local;
    bool isPrivate;
};

TEST(HostTests, localIsLooserThanPrivate)
{
    const HostCase cases[] = {
        {"192.168.1.5", true, true},
        {"10.0.0.1", true, true},
        {"192.168.001.5", true, false},
        {"10.0.0.01", true, false},
        {"127.0.0.1", false, false},
        {"0.0.0.0", false, false},
        {"255.255.255.255", false, false},
        {"0x7f.1", false, false},
        {"fe80::1", true, true},
        {"FE80::1", true, true},
        {"fe80::1%en0", true, true},
        {"fe80::1%25en0", true, true},
        {"fc00::", true, true},
        {"fdff:ffff::1", true, true},
        {"fe80:::1", false, false},
        {"fec0::1", false, false},
        {"::1", false, false},
        {"::", false, false},
        {"studio.local", true, true},
        {"studio", true, false},
        {"123", false, false},
        {"localhost", false, false},
        {"studio.lan", false, false},
        {"a-.local", false, false},
        {"", false, false},
    };
    for (const HostCase &row : cases) {
        const QString host = QString::fromUtf8(row.host);
        EXPECT_EQ(isLocalNetworkHost(host), row.local) << row.host;
        EXPECT_EQ(isPrivateNetworkHost(host), row.isPrivate) << row.host;
    }
    // The private test cleans its host; the local one takes it as given.
    EXPECT_TRUE(isPrivateNetworkHost(u"[FE80::1]"_s));
    EXPECT_TRUE(isPrivateNetworkHost(u"Studio.Local."_s));
    EXPECT_FALSE(isLocalNetworkHost(u"studio.local."_s));
    // inet_pton reads a C string: what follows a NUL must not be ignored.
    EXPECT_FALSE(isLocalNetworkHost(u"fe80::1\0zz"_s));
}

namespace veltrane::testing {

QStringList endpointRoundTripInputs()
{
    QStringList inputs;
    for (const AddressCase &row : addressCases)
        inputs.append(expand(row.text));

    const std::vector<QString> schemes {
        u""_s, u"http://"_s, u"https://"_s, u"tcp://"_s, u"HTTP://"_s, u"Tcp://"_s, u"ftp://"_s, u"http:"_s};
    const std::vector<QString> users {u""_s, u""_s, u""_s, u"user@"_s, u"@"_s};
    const std::vector<QString> ipv4Prefixes {u"192.168"_s, u"10.0"_s, u"172.16"_s, u"172.31"_s, u"169.254"_s,
        u"172.32"_s, u"8.8"_s, u"127.0"_s, u"192.168.001"_s};
    const std::vector<QString> ipv4Parts {u"1"_s, u"5"_s, u"0"_s, u"01"_s, u"255"_s, u"256"_s, u""_s};
    const std::vector<QString> ipv6Addresses {u"fe80::1"_s, u"FE80::1"_s, u"fd12::5"_s, u"fc00::"_s, u"febf::1"_s,
        u"fec0::1"_s, u"2001:db8::1"_s, u"::1"_s, u"fe80:::1"_s, u"fd00::192.168.1.5"_s};
    const std::vector<QString> zoneStarts {u"%25"_s, u"%25"_s, u"%25"_s, u"%"_s, u""_s};
    const std::vector<QString> zonePieces {
        u"."_s, u"."_s, u"en0"_s, u"E"_s, u"-"_s, u"~"_s, u"_"_s, u"%2e"_s, u"%41"_s, u"%"_s, u"25"_s, u" "_s};
    const std::vector<QString> labels {u"studio"_s, u"Studio-Mac"_s, u"a"_s, u"-x"_s, u"x-"_s, u"local"_s, u"LOCAL"_s,
        u"localhost"_s, u"9"_s, expand("{st}"), expand("{pc}"), expand("{resi}")};
    const std::vector<QString> ports {
        u""_s, u""_s, u":"_s, u":80"_s, u":443"_s, u":1025"_s, u":080"_s, u":0"_s, u":65536"_s};
    const std::vector<QString> paths {
        u""_s, u""_s, u"/"_s, u"/v1"_s, u"/v1/"_s, u"/api/v1"_s, u"/api"_s, u"/services/v2"_s, u"/x"_s, u"?"_s, u"#"_s};
    const QString strays = u"0123456789afeAFElocn.:[]%25/@ -_~"_s;

    std::mt19937 random(20240611);
    const auto below
        = [&random](std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random); };
    const auto pick = [&below](const std::vector<QString> &pieces) { return pieces[below(pieces.size())]; };
    const auto repeat = [&below](QChar c) { return QString(qsizetype(below(4) == 0 ? below(3) : 0), c); };

    for (int i = 0; i < 4000; ++i) {
        QString host;
        switch (below(4)) {
        case 0:
            host = repeat(u'.') + pick(ipv4Prefixes) + u'.' + pick(ipv4Parts) + u'.' + pick(ipv4Parts) + repeat(u'.');
            break;
        case 1: {
            QString zone = pick(zoneStarts);
            for (std::size_t j = below(4); j > 0; --j)
                zone += pick(zonePieces);
            host = u'[' + pick(ipv6Addresses) + zone + u']';
            break;
        }
        case 2: {
            QStringList parts;
            for (std::size_t j = below(3) + 1; j > 0; --j)
                parts.append(pick(labels));
            host = repeat(u'.') + parts.join(u'.') + repeat(u'.');
            break;
        }
        default:
            host = u"127.0.0.1"_s;
            break;
        }
        QString text = pick(schemes) + pick(users) + host + pick(ports) + pick(paths);
        // Now and then a stray character anywhere.
        for (std::size_t j = below(4) == 0 ? below(3) + 1 : 0; j > 0; --j) {
            const auto position = qsizetype(below(std::size_t(text.size()) + 1));
            const QChar stray = strays[qsizetype(below(std::size_t(strays.size())))];
            if (below(2) == 0 && position < text.size())
                text[position] = stray;
            else
                text.insert(position, stray);
        }
        inputs.append(below(8) == 0 ? u" "_s + text + u"\n"_s : text);
    }
    return inputs;
}

namespace {

std::optional<URL> validatedURL(const QString &text, SharedTimerProvider provider)
{
    try {
        return validateSourceEndpoint(text, provider);
    } catch (const SharedTimerError &) {
        return std::nullopt;
    }
}

std::optional<URL> normalizedURL(const QString &text, const QStringList &schemes)
{
    try {
        return normalizeLocalEndpoint(text, schemes);
    } catch (const SharedTimerError &) {
        return std::nullopt;
    }
}

// A stored endpoint is re-validated from its text on every load: one that comes back different,
// or refused, makes the whole library unusable at the next start. And every request is built from it.
TEST(EndpointRoundTrip, everyAcceptedEndpointValidatesToItself)
{
    int accepted = 0;
    for (const QString &input : endpointRoundTripInputs()) {
        for (const SharedTimerProvider provider : allCases<SharedTimerProvider>()) {
            const std::optional<URL> once = validatedURL(input, provider);
            if (!once)
                continue;
            ++accepted;
            EXPECT_TRUE(formsRequestURL(once->absoluteString())) << rawValue(provider).toStdString();
            const std::optional<URL> twice = validatedURL(once->absoluteString(), provider);
            EXPECT_EQ(twice ? twice->absoluteString().toStdString() : "(refused)", once->absoluteString().toStdString())
                << rawValue(provider).toStdString() << " \"" << input.toStdString() << '"';
        }
        for (const QStringList &schemes : {QStringList {u"http"_s, u"https"_s}, QStringList {u"tcp"_s}}) {
            const std::optional<URL> once = normalizedURL(input, schemes);
            if (!once)
                continue;
            EXPECT_TRUE(formsRequestURL(once->absoluteString()));
            const std::optional<URL> twice = normalizedURL(once->absoluteString(), schemes);
            EXPECT_EQ(twice ? twice->absoluteString().toStdString() : "(refused)", once->absoluteString().toStdString())
                << schemes.join(u',').toStdString() << " \"" << input.toStdString() << '"';
        }
    }
    // The property says nothing if the random texts are almost all refused.
    EXPECT_GT(accepted, 500);
}

} // namespace
} // namespace veltrane::testing
