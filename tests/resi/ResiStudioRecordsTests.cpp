/*
 * Checks the stored Resi records: which credentials and API clients count as valid, how the
 * records turn into JSON and back, and when two of them are equal. Two builder functions supply a
 * good credential for each way of signing in, and the tests change copies of these. Validity and
 * decoding are separate steps: fromJSON refuses missing keys and wrong types but takes unusable
 * text, which isValid then reports.
 */
#include "platform/Json.h"
#include "resi/records/ResiStudioAPIClient.h"
#include "resi/records/ResiStudioCredential.h"
#include "resi/records/ResiStudioSelection.h"

#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <functional>

using namespace veltrane;
using namespace Qt::Literals::StringLiterals;

namespace {

// Must stay upper case, and clientID lower case: the tests use toLower() and toUpper() to get a
// different text for the same UUID.
const QString customer = u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s;
const QString clientID = u"0f8fad5b-d9cb-469f-a165-70867728950e"_s;

// Valid as it stands, with a refresh cookie but neither API client nor expiry; the Validity test
// applies its changes to a fresh one for each row.
ResiStudioCredential passwordCredential()
{
    ResiStudioCredential credential;
    credential.token = u"login-token.abc_123"_s;
    credential.refreshCookie = u"refresh-cookie"_s;
    credential.customerID = customer;
    credential.organizationName = u"Grace Chapel"_s;
    return credential;
}

// Has no refresh cookie, and sets the expiry that isValid demands once an API client is present.
ResiStudioCredential clientCredential()
{
    ResiStudioCredential credential;
    credential.token = u"eyJhbGciOi.payload.sig"_s;
    credential.customerID = customer;
    credential.organizationName = u"Grace Chapel"_s;
    credential.apiClient = ResiStudioAPIClient {clientID, u"s3cret with spaces"_s};
    // The half second shows that fractions survive the JSON number; 0.5 is exact in binary, so
    // comparing with == is reliable.
    credential.expiresAt = Date::fromReferenceSeconds(760'000'000.5);
    return credential;
}

// Goes through written JSON text and not just the QJsonObject, so anything lost in writing or
// parsing shows up as a difference.
template <typename Record> Record roundTrip(const Record &record)
{
    return Record::fromJSON(json::parse(json::write(record.toJSON())));
}

// Works on its own copy, so the caller's object stays good for the next row; insert replaces the
// value if the key is already there.
QJsonObject with(QJsonObject object, const QString &key, const QJsonValue &value)
{
    object.insert(key, value);
    return object;
}

// Removing an absent key changes nothing, so a misspelt key would leave the object good and the
// row's expected throw would not come.
QJsonObject without(QJsonObject object, const QString &key)
{
    object.remove(key);
    return object;
}

} // namespace

// The secret is limited to 512 bytes of UTF-8, not characters: 256 two-byte letters make 512 and
// pass, while 171 euro signs make 171 * 3 = 513 and fail. Blanks count as a secret, but the id has
// to be a bare UUID, in upper or lower case.
TEST(ResiStudioAPIClient, Validity)
{
    const struct {
        const char *name;
        QString id;
        QString secret;
        bool valid;
    } cases[] = {
        {"lower-case id", clientID, u"secret"_s, true},
        {"upper-case id", clientID.toUpper(), u"secret"_s, true},
        {"512 ASCII bytes", clientID, QString(512, u'x'), true},
        {"512 bytes of two-byte characters", clientID, u"\u00E9"_s.repeated(256), true},
        {"secret is not trimmed", clientID, u"  "_s, true},
        {"513 ASCII bytes", clientID, QString(513, u'x'), false},
        {"513 bytes, 171 characters", clientID, u"\u20AC"_s.repeated(171), false},
        {"empty secret", clientID, u""_s, false},
        {"id not a UUID", u"client-1"_s, u"secret"_s, false},
        {"braced id", u"{"_s + clientID + u"}"_s, u"secret"_s, false},
        {"id with blanks", u" "_s + clientID, u"secret"_s, false},
        {"empty id", u""_s, u"secret"_s, false},
    };
    for (const auto &test : cases)
        EXPECT_EQ(ResiStudioAPIClient::isValid(test.id, test.secret), test.valid) << test.name;
}

// A missing refresh cookie is fine, while an empty one is not. The organization name may have 256
// characters, counted neither in bytes nor in UTF-16 units: 256 of these emoji take 512 units and
// still pass. An expiry may stand alone, yet an API client needs one and must be valid itself.
TEST(ResiStudioCredential, Validity)
{
    const struct {
        const char *name;
        std::function<void(ResiStudioCredential &)> change;
        bool valid;
    } cases[] = {
        {"password sign-in", [](ResiStudioCredential &) {}, true},
        {"token of 16384 bytes", [](ResiStudioCredential &c) { c.token = QString(16384, u'a'); }, true},
        {"token of 16385 bytes", [](ResiStudioCredential &c) { c.token = QString(16385, u'a'); }, false},
        {"empty token", [](ResiStudioCredential &c) { c.token.clear(); }, false},
        {"token of URL-safe characters", [](ResiStudioCredential &c) { c.token = u"AZaz09-._~+/="_s; }, true},
        {"token with a space", [](ResiStudioCredential &c) { c.token = u"abc def"_s; }, false},
        {"token with a tab", [](ResiStudioCredential &c) { c.token = u"abc\tdef"_s; }, false},
        {"token with an accented letter", [](ResiStudioCredential &c) { c.token = u"caf\u00E9"_s; }, false},
        {"token with a semicolon", [](ResiStudioCredential &c) { c.token = u"a;b"_s; }, false},
        {"token with a comma", [](ResiStudioCredential &c) { c.token = u"a,b"_s; }, false},
        {"token with a quotation mark", [](ResiStudioCredential &c) { c.token = u"a\"b"_s; }, false},
        {"token with a backslash", [](ResiStudioCredential &c) { c.token = u"a\\b"_s; }, false},
        {"no refresh cookie", [](ResiStudioCredential &c) { c.refreshCookie.reset(); }, true},
        {"refresh cookie with a semicolon", [](ResiStudioCredential &c) { c.refreshCookie = u"a;b"_s; }, false},
        {"empty refresh cookie", [](ResiStudioCredential &c) { c.refreshCookie = u""_s; }, false},
        {"lower-case customer", [](ResiStudioCredential &c) { c.customerID = customer.toLower(); }, true},
        {"customer with a blank", [](ResiStudioCredential &c) { c.customerID = customer + u' '; }, false},
        {"braced customer", [](ResiStudioCredential &c) { c.customerID = u"{"_s + customer + u"}"_s; }, false},
        {"customer not a UUID", [](ResiStudioCredential &c) { c.customerID = u"grace"_s; }, false},
        {"empty organization name", [](ResiStudioCredential &c) { c.organizationName.clear(); }, true},
        {"256 emoji in the name", [](ResiStudioCredential &c) { c.organizationName = u"\U0001F3B5"_s.repeated(256); },
            true},
        {"257 emoji in the name", [](ResiStudioCredential &c) { c.organizationName = u"\U0001F3B5"_s.repeated(257); },
            false},
        {"expiry without an API client", [](ResiStudioCredential &c) { c.expiresAt = Date::fromReferenceSeconds(1); },
            true},
        {"API client without an expiry",
            [](ResiStudioCredential &c) {
                c.apiClient = ResiStudioAPIClient {clientID, u"s"_s};
            },
            false},
        {"API client with an expiry",
            [](ResiStudioCredential &c) {
                c.apiClient = ResiStudioAPIClient {clientID, u"s"_s};
                // The expiry is the only difference from the row before, and it turns the result
                // to valid. One second after the reference date is long past, so isValid does not
                // ask whether the token has expired.
                c.expiresAt = Date::fromReferenceSeconds(1);
            },
            true},
        {"invalid API client with an expiry",
            [](ResiStudioCredential &c) {
                c.apiClient = ResiStudioAPIClient {u"client"_s, u"s"_s};
                c.expiresAt = Date::fromReferenceSeconds(1);
            },
            false},
        {"API client with an empty secret",
            [](ResiStudioCredential &c) {
                c.apiClient = ResiStudioAPIClient {clientID, u""_s};
                c.expiresAt = Date::fromReferenceSeconds(1);
            },
            false},
    };
    for (const auto &test : cases) {
        ResiStudioCredential credential = passwordCredential();
        test.change(credential);
        EXPECT_EQ(credential.isValid(), test.valid) << test.name;
    }
    EXPECT_TRUE(clientCredential().isValid());
}

// Besides the round trip this fixes the key names and value types: renaming a key in both toJSON
// and fromJSON would still round-trip, but fails against the literal object.
TEST(ResiStudioCredential, JSONRoundTrips)
{
    for (const ResiStudioCredential &credential : {passwordCredential(), clientCredential()})
        EXPECT_EQ(roundTrip(credential), credential);

    const QJsonObject client = clientCredential().toJSON();
    EXPECT_EQ(client,
        (QJsonObject {{u"token"_s, u"eyJhbGciOi.payload.sig"_s}, {u"customerID"_s, customer},
            {u"organizationName"_s, u"Grace Chapel"_s},
            {u"apiClient"_s, QJsonObject {{u"id"_s, clientID}, {u"secret"_s, u"s3cret with spaces"_s}}},
            {u"expiresAt"_s, 760'000'000.5}}));

    // Absent optional fields are left out, never written as null.
    const QJsonObject password = passwordCredential().toJSON();
    // QJsonObject::keys() is sorted, so the expected list has to be in alphabetical order.
    EXPECT_EQ(password.keys(), (QStringList {u"customerID"_s, u"organizationName"_s, u"refreshCookie"_s, u"token"_s}));

    // Decoding keeps what was stored, valid or not.
    ResiStudioCredential invalid = passwordCredential();
    invalid.token = u"has space"_s;
    // 300 characters is past the limit of 256, so both changed fields would fail isValid, yet
    // decoding has to return them as they were.
    invalid.organizationName = u"x"_s.repeated(300);
    EXPECT_EQ(roundTrip(invalid), invalid);
}

// Required keys throw both when missing and when null, whereas optional keys throw only for a
// value of the wrong type. The rows start from the API client form, so that its nested object can
// be broken as well.
TEST(ResiStudioCredential, DecodingRefusesMissingKeysAndWrongTypes)
{
    const QJsonObject good = clientCredential().toJSON();
    const struct {
        const char *name;
        QJsonValue json;
    } cases[] = {
        {"not an object", QJsonArray {good}},
        {"no token", without(good, u"token"_s)},
        {"null token", with(good, u"token"_s, QJsonValue::Null)},
        {"no customer", without(good, u"customerID"_s)},
        {"no organization name", without(good, u"organizationName"_s)},
        {"customer a number", with(good, u"customerID"_s, 5)},
        {"refresh cookie a number", with(good, u"refreshCookie"_s, 5)},
        {"expiry as text", with(good, u"expiresAt"_s, u"2025-01-01T00:00:00Z"_s)},
        {"expiry a Boolean", with(good, u"expiresAt"_s, true)},
        {"API client a string", with(good, u"apiClient"_s, clientID)},
        {"API client without secret", with(good, u"apiClient"_s, QJsonObject {{u"id"_s, clientID}})},
        {"API client id a number", with(good, u"apiClient"_s, QJsonObject {{u"id"_s, 1}, {u"secret"_s, u"s"_s}})},
    };
    for (const auto &test : cases)
        EXPECT_THROW(ResiStudioCredential::fromJSON(test.json), json::DecodingError) << test.name;

    // Null optional keys read as absent; unknown keys are ignored.
    QJsonObject nulls = with(with(with(good, u"apiClient"_s, QJsonValue::Null), u"expiresAt"_s, QJsonValue::Null),
        u"refreshCookie"_s, QJsonValue::Null);
    nulls.insert(u"future"_s, 1);
    const ResiStudioCredential decoded = ResiStudioCredential::fromJSON(nulls);
    EXPECT_FALSE(decoded.apiClient.has_value());
    EXPECT_FALSE(decoded.expiresAt.has_value());
    EXPECT_FALSE(decoded.refreshCookie.has_value());
}

// API client and expiry are changed twice, once removed and once altered, which is why six fields
// need eight changes. Even a millisecond counts. The customer id is compared by exact text, so the
// lower-case form of the same UUID makes a different credential.
TEST(ResiStudioCredential, EqualityComparesAllSixFields)
{
    const ResiStudioCredential base = clientCredential();
    const std::function<void(ResiStudioCredential &)> changes[] = {
        [](ResiStudioCredential &c) { c.token += u'x'; },
        [](ResiStudioCredential &c) { c.refreshCookie = u"r"_s; },
        [](ResiStudioCredential &c) { c.customerID = c.customerID.toLower(); },
        [](ResiStudioCredential &c) { c.organizationName = u"Grace Church"_s; },
        [](ResiStudioCredential &c) { c.apiClient.reset(); },
        [](ResiStudioCredential &c) { c.apiClient->secret += u'x'; },
        [](ResiStudioCredential &c) { c.expiresAt.reset(); },
        [](ResiStudioCredential &c) { *c.expiresAt += Duration(0.001); },
    };
    for (const auto &change : changes) {
        ResiStudioCredential changed = base;
        change(changed);
        EXPECT_NE(changed, base);
    }
    EXPECT_EQ(ResiStudioCredential(base), base);

    // Texts compare as Unicode text: precomposed and decomposed forms are the same name.
    ResiStudioCredential precomposed = passwordCredential();
    precomposed.organizationName = u"\u00C9glise Saint-Andr\u00E9"_s;
    ResiStudioCredential decomposed = passwordCredential();
    // E followed by the combining accent U+0301 looks like the single letter U+00C9 but has other
    // code units, so a plain QString == would tell the two names apart.
    decomposed.organizationName = u"E\u0301glise Saint-Andre\u0301"_s;
    EXPECT_EQ(precomposed, decomposed);
}

TEST(ResiStudioSelection, JSONAndEquality)
{
    const ResiStudioSelection selection {customer, u"0F8FAD5B-D9CB-469F-A165-70867728950E"_s};
    EXPECT_EQ(selection.toJSON(),
        (QJsonObject {{u"customerID"_s, customer}, {u"venueID"_s, u"0F8FAD5B-D9CB-469F-A165-70867728950E"_s}}));
    EXPECT_EQ(roundTrip(selection), selection);
    EXPECT_NE((ResiStudioSelection {customer, customer}), selection);
    // Swapped ids show that each is compared with its own counterpart and not as a pair in any
    // order.
    EXPECT_NE((ResiStudioSelection {selection.venueID, selection.customerID}), selection);

    // The record keeps any text; the client checks the UUID form before it sends anything.
    const ResiStudioSelection loose
        = ResiStudioSelection::fromJSON(QJsonObject {{u"customerID"_s, u" abc "_s}, {u"venueID"_s, u""_s}});
    EXPECT_EQ(loose, (ResiStudioSelection {u" abc "_s, u""_s}));

    for (const QJsonValue &bad :
        {QJsonValue(QJsonObject {{u"customerID"_s, customer}}), QJsonValue(QJsonObject {{u"venueID"_s, customer}}),
            QJsonValue(QJsonObject {{u"customerID"_s, customer}, {u"venueID"_s, QJsonValue::Null}}),
            QJsonValue(QJsonObject {{u"customerID"_s, 1}, {u"venueID"_s, customer}}), QJsonValue(customer)}) {
        EXPECT_THROW(ResiStudioSelection::fromJSON(bad), json::DecodingError) << testing::PrintToString(bad);
    }
}

// Blanks around the secret are part of it, so they survive the round trip and make the client
// differ from one with the trimmed secret. The id compares by exact text, although isValid accepts
// both letter cases.
TEST(ResiStudioAPIClient, JSONAndEquality)
{
    const ResiStudioAPIClient client {clientID, u" secret "_s};
    EXPECT_EQ(client.toJSON(), (QJsonObject {{u"id"_s, clientID}, {u"secret"_s, u" secret "_s}}));
    EXPECT_EQ(roundTrip(client), client);
    EXPECT_NE((ResiStudioAPIClient {clientID, u"secret"_s}), client);
    EXPECT_NE((ResiStudioAPIClient {clientID.toUpper(), u" secret "_s}), client);
    EXPECT_THROW(ResiStudioAPIClient::fromJSON(QJsonObject {{u"id"_s, clientID}}), json::DecodingError);
    EXPECT_THROW(ResiStudioAPIClient::fromJSON(QJsonObject {{u"secret"_s, u"s"_s}}), json::DecodingError);
}
