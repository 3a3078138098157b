/*
 * Checks both ends of a token request: the form body that is sent, and the step that turns a JSON
 * answer into a credential or an error. The current time is passed in, so expiries can be compared
 * exactly. Whether a previous credential is passed decides how an answer is read: with one it is a
 * refresh and may leave out what is already known, without one it is a first exchange and must be
 * complete. The validation table starts each row from the same usable answer and changes one
 * member, so a result can be traced to that member.
 */
#include "model/SharedTimerError.h"
#include "planningcenter/PlanningCenterTokenRequest.h"
#include "platform/Json.h"
#include "tests/support/PlanningCenterErrorOf.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {
namespace {

using testing::planningCenterErrorOf;

// A fixed time, so that an expiry is a plain sum: 7200 seconds later is 800,007,200.
const Date now = Date::fromReferenceSeconds(800'000'000);

// Its values differ from those in the answers, so a test can tell a kept field from a replaced
// one. It expires exactly at the test time, which would expose an expiry carried over by mistake.
PlanningCenterCredential previousCredential()
{
    return PlanningCenterCredential {
        .clientID = u"client-1"_s,
        .accessToken = u"old-access"_s,
        .refreshToken = u"old-refresh"_s,
        .expiresAt = now,
        .organizationID = u"42"_s,
        .organizationName = u"Example Church"_s,
    };
}

QJsonObject answer(const char *json)
{
    return json::parse(QByteArray(json)).toObject();
}

TEST(PlanningCenterTokenRequest, FormBodySortsNamesAndEncodesAllButUnreserved)
{
    // The pairs go in unsorted and come out by name. A space becomes %20 and a plus %2B, so
    // neither can be taken for the other, and a letter outside ASCII is encoded per UTF-8 byte: é
    // gives %C3%A9. The characters ~ . _ - stay as they are.
    EXPECT_EQ(formURLEncodedBody({
                  {u"grant_type"_s, u"refresh_token"_s},
                  {u"refresh_token"_s, u"a b+c/d=e&f~g.h_i-j"_s},
                  {u"client_id"_s, u"\u00E9"_s},
              }),
        "client_id=%C3%A9&grant_type=refresh_token&refresh_token=a%20b%2Bc%2Fd%3De%26f~g.h_i-j"_ba);
}

TEST(PlanningCenterTokenRequest, ExchangeAnswerBecomesAnUnboundCredential)
{
    // The expiry is counted from the time passed in: created_at is 1 here and has no effect.
    // Comparing the whole credential also shows that the organization fields stay unset.
    const PlanningCenterCredential credential = parsePlanningCenterTokenResponse(
        answer(R"({"access_token":"a","token_type":"bearer","expires_in":7200,"refresh_token":"r",)"
               R"("scope":"services","created_at":1})"),
        u"client-1"_s, std::nullopt, now);
    EXPECT_EQ(credential,
        (PlanningCenterCredential {.clientID = u"client-1"_s,
            .accessToken = u"a"_s,
            .refreshToken = u"r"_s,
            .expiresAt = now + Duration(7200)}));
}

TEST(PlanningCenterTokenRequest, RefreshAnswerKeepsRefreshTokenAndOrganization)
{
    // The answer has neither a refresh token nor a scope. The old refresh token and organization
    // are carried over, while the access token and expiry are new.
    const PlanningCenterCredential credential
        = parsePlanningCenterTokenResponse(answer(R"({"access_token":"a2","token_type":"Bearer","expires_in":60})"),
            u"client-1"_s, previousCredential(), now);
    EXPECT_EQ(credential.accessToken, u"a2"_s);
    EXPECT_EQ(credential.refreshToken, u"old-refresh"_s);
    EXPECT_EQ(credential.organizationID, u"42"_s);
    EXPECT_EQ(credential.organizationName, u"Example Church"_s);
    EXPECT_EQ(credential.expiresAt, now + Duration(60));
}

TEST(PlanningCenterTokenRequest, AnswerChecks)
{
    // One byte per character, so the length in characters is also the length in bytes.
    const QString token8192 = u"t"_s.repeated(8192);
    // Everything usable; each case replaces or removes one member.
    const auto base = [] {
        return answer(
            R"({"access_token":"a","token_type":"bearer","expires_in":3600,"refresh_token":"r","scope":"services"})");
    };
    // Limits are tried on both sides: 8,192 bytes pass and 8,193 fail, 60 and 86,400 seconds pass,
    // 59 and 86,401 fail. Numbers are not read from text or Booleans. The scope is matched by
    // whole words, so a double space does no harm, but "services2" does not count as "services".
    const struct {
        const char *name;
        const char *key;
        QJsonValue value; // Undefined removes the key
        // True passes a previous credential. A scope or refresh token may then be missing, but one
        // that is present is still checked: an empty refresh token fails on a refresh too.
        bool refresh;
        // Empty means the answer is accepted. An unusable member gives response, a scope without
        // the needed word gives denied.
        std::optional<PlanningCenterError::Case> error;
    } cases[] = {
        {"usable", "scope", u"services"_s, false, {}},
        {"access token missing", "access_token", QJsonValue::Undefined, false, PlanningCenterError::response},
        {"access token empty", "access_token", u""_s, false, PlanningCenterError::response},
        {"access token a number", "access_token", 5, false, PlanningCenterError::response},
        {"access token of 8,192 bytes", "access_token", token8192, false, {}},
        {"access token of 8,193 bytes", "access_token", token8192 + u"t"_s, false, PlanningCenterError::response},
        {"token type in capitals", "token_type", u"BEARER"_s, false, {}},
        {"token type mixed case", "token_type", u"bEaReR"_s, false, {}},
        {"token type mac", "token_type", u"mac"_s, false, PlanningCenterError::response},
        {"token type missing", "token_type", QJsonValue::Undefined, false, PlanningCenterError::response},
        {"expires in 59 s", "expires_in", 59, false, PlanningCenterError::response},
        {"expires in 60 s", "expires_in", 60, false, {}},
        {"expires in 86,400 s", "expires_in", 86400, false, {}},
        {"expires in 86,401 s", "expires_in", 86401, false, PlanningCenterError::response},
        {"expiry written as text", "expires_in", u"3600"_s, false, PlanningCenterError::response},
        {"expiry a Boolean", "expires_in", true, false, PlanningCenterError::response},
        {"expiry missing", "expires_in", QJsonValue::Undefined, false, PlanningCenterError::response},
        {"services among other scopes", "scope", u"people  services check_ins"_s, false, {}},
        {"scope without services", "scope", u"people check_ins"_s, false, PlanningCenterError::denied},
        {"scope word that begins with services", "scope", u"services2"_s, false, PlanningCenterError::denied},
        {"empty scope", "scope", u""_s, false, PlanningCenterError::denied},
        {"scope missing on an exchange", "scope", QJsonValue::Undefined, false, PlanningCenterError::denied},
        {"scope missing on a refresh", "scope", QJsonValue::Undefined, true, {}},
        {"scope not a text on an exchange", "scope", 1, false, PlanningCenterError::denied},
        {"scope without services on a refresh", "scope", u"people"_s, true, PlanningCenterError::denied},
        {"refresh token missing on an exchange", "refresh_token", QJsonValue::Undefined, false,
            PlanningCenterError::response},
        {"refresh token missing on a refresh", "refresh_token", QJsonValue::Undefined, true, {}},
        {"refresh token empty", "refresh_token", u""_s, true, PlanningCenterError::response},
        {"refresh token of 8,193 bytes", "refresh_token", token8192 + u"t"_s, false, PlanningCenterError::response},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        // A new object for each row, so a change from one row cannot leak into the next.
        QJsonObject object = base();
        if (test.value.isUndefined())
            object.remove(QString::fromUtf8(test.key));
        else
            object.insert(QString::fromUtf8(test.key), test.value);
        const std::optional<PlanningCenterCredential> previous
            = test.refresh ? std::optional(previousCredential()) : std::nullopt;
        // The parser reports by throwing; the helper turns that into a value that can be compared,
        // empty if nothing was thrown.
        EXPECT_EQ(
            planningCenterErrorOf([&] { parsePlanningCenterTokenResponse(object, u"client-1"_s, previous, now); }),
            test.error);
    }
}

// The two wrong members lead to different errors, so the result tells which check ran first: an
// expiry of 1 second gives response, the scope alone would give denied. Reordering the checks
// would change the error a caller sees.
TEST(PlanningCenterTokenRequest, ChecksRunInOrder)
{
    // Both the expiry and the scope are wrong: the expiry is checked first.
    EXPECT_EQ(planningCenterErrorOf([] {
        parsePlanningCenterTokenResponse(answer(R"({"access_token":"a","token_type":"bearer","expires_in":1,)"
                                                R"("refresh_token":"r","scope":"people"})"),
            u"client-1"_s, std::nullopt, now);
    }),
        PlanningCenterError::response);
}

} // namespace
} // namespace veltrane
