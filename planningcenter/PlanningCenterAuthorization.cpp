/*
 * Builds the browser half of an OAuth authorization-code sign-in and checks the callback that ends
 * it. The constructor settles the verifier and the state, hashes the verifier into the challenge,
 * and writes state and challenge into the authorize URL; the verifier itself stays out of it.
 * authorizationCode later compares a callback with the redirect URI and the stored state, so the
 * same object must be kept from opening the browser until the callback arrives. The query helpers
 * are strict: one bad escape fails the whole callback.
 */
#include "planningcenter/PlanningCenterAuthorization.h"

#include "BuildSettings.h"
#include "planningcenter/records/PlanningCenterError.h"
#include "platform/SecureRandom.h"
#include "platform/Text.h"
#include "platform/UTF8.h"

#include <QCryptographicHash>
#include <QList>
#include <QSet>

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

QString base64URL(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Percent-encodes all but the unreserved characters, ":" and "/", as URL components write a
// query item.
QString queryComponent(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toPercentEncoding(":/"));
}

struct QueryItem {
    QString name;
    std::optional<QString> value;
};

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Nullopt for a "%" not followed by two hexadecimal digits and for escapes that do not spell
// UTF-8: a callback holding either is not one the service sent.
std::optional<QString> percentDecoded(QStringView text)
{
    // Decoding works on bytes because one character may span several escapes: "%C3%A9" gives the
    // bytes C3 and A9, which only together spell "é". A "+" stays a plus sign.
    const QByteArray encoded = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            bytes.append(encoded[i]);
            continue;
        }
        // An escape needs two more bytes: in the text "%4", i + 2 equals the size, so high is -1.
        // That carries over to low, and the one test below covers a cut-off escape and a bad digit
        // in either place.
        const int high = i + 2 < encoded.size() ? hexDigitValue(encoded[i + 1]) : -1;
        const int low = high >= 0 ? hexDigitValue(encoded[i + 2]) : -1;
        if (low < 0)
            return std::nullopt;
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    return decodeUTF8(bytes);
}

// The items of a query, split at every "&" and at the first "=" of each piece, percent-decoded;
// a piece without "=" has no value. Nullopt when any name or value does not decode.
std::optional<QList<QueryItem>> splitQuery(QStringView query)
{
    QList<QueryItem> items;
    // Empty pieces are kept: "a=1&&b=2" gives three items, the middle one with an empty name and
    // no value. "a=b=c" gives the name "a" and the value "b=c".
    for (const QStringView piece : query.split(u'&')) {
        const qsizetype equals = piece.indexOf(u'=');
        const std::optional<QString> name = percentDecoded(equals < 0 ? piece : piece.left(equals));
        if (!name)
            return std::nullopt;
        if (equals < 0) {
            items.append({*name, std::nullopt});
            continue;
        }
        const std::optional<QString> value = percentDecoded(piece.mid(equals + 1));
        if (!value)
            return std::nullopt;
        items.append({*name, *value});
    }
    return items;
}

// The result points into `items`, so it is valid only while that list lives unchanged.
const QueryItem *firstItem(const QList<QueryItem> &items, QStringView name)
{
    for (const QueryItem &item : items) {
        if (item.name == name)
            return &item;
    }
    return nullptr;
}

[[noreturn]] void failState()
{
    throw PlanningCenterError(PlanningCenterError::state);
}

} // namespace

const URL &planningCenterRedirectURI()
{
    static const URL uri = *URL::fromText(u"org.norbek.veltrane:/oauth/planningcenter");
    return uri;
}

QString randomBase64URL(qsizetype count)
{
    const std::optional<QByteArray> bytes = secureRandomBytes(count);
    if (!bytes)
        throw PlanningCenterError(PlanningCenterError::state);
    return base64URL(*bytes);
}

PlanningCenterAuthorization::PlanningCenterAuthorization(const PlanningCenterOAuthConfiguration &configuration,
    std::optional<QString> givenVerifier, std::optional<QString> givenState)
{
    if (!configuration.isUsable())
        throw PlanningCenterError(PlanningCenterError::setup);
    verifier = givenVerifier ? std::move(*givenVerifier) : randomBase64URL(48);
    state = givenState ? std::move(*givenState) : randomBase64URL(32);

    // The hash is taken over the verifier's text, not over the random bytes behind it; its 32
    // bytes become 43 characters. The verifier must be final by here, or the code exchange would
    // present one that does not match the challenge.
    const QString challenge = base64URL(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
    const std::pair<QString, QString> items[] = {
        {u"client_id"_s, configuration.clientID},
        {u"redirect_uri"_s, planningCenterRedirectURI().absoluteString()},
        {u"response_type"_s, u"code"_s},
        {u"scope"_s, u"services"_s},
        {u"state"_s, state},
        {u"code_challenge"_s, challenge},
        {u"code_challenge_method"_s, u"S256"_s},
    };
    QString text = u"https://"_s + QString::fromUtf8(build::planningCenterHost) + u"/oauth/authorize?"_s;
    for (const auto &[name, value] : items) {
        if (!text.endsWith(u'?'))
            text += u'&';
        text += queryComponent(name) + u'=' + queryComponent(value);
    }
    url = *URL::fromText(text);
}

QString PlanningCenterAuthorization::authorizationCode(QStringView callbackURL) const
{
    const std::optional<URLParts> parts = splitURL(callbackURL);
    if (!parts)
        failState();
    const URLParts &redirect = planningCenterRedirectURI().parts();
    // An empty authority ("scheme:///path") still counts as a host.
    if (parts->scheme != redirect.scheme || parts->hasAuthority || !parts->host.isEmpty()
        || parts->path != redirect.path || parts->fragment || !parts->query)
        failState();

    const std::optional<QList<QueryItem>> decoded = splitQuery(*parts->query);
    if (!decoded)
        failState();
    const QList<QueryItem> &items = *decoded;
    QSet<QString> names;
    for (const QueryItem &item : items)
        names.insert(item.name);
    // The set drops repeated names, so "state=a&state=b" leaves one name for two items and fails;
    // firstItem alone would quietly take the first. Names are compared decoded, so "st%61te"
    // repeats "state".
    if (names.size() != items.size())
        failState();

    const QueryItem *stateItem = firstItem(items, u"state");
    if (!stateItem || !stateItem->value || *stateItem->value != state)
        failState();
    // Looked at only after the state has matched, so a callback of another attempt cannot end this
    // one as canceled. The item's presence is enough; its value is not read.
    if (firstItem(items, u"error"))
        throw PlanningCenterError(PlanningCenterError::canceled);

    const QueryItem *codeItem = firstItem(items, u"code");
    if (!codeItem || !codeItem->value || codeItem->value->isEmpty()
        || graphemeCount(*codeItem->value) > codeLengthLimit)
        failState();
    return *codeItem->value;
}

} // namespace veltrane
