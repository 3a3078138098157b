/*
 * Pins down how a Planning Center sign-in attempt starts and ends. The client identifier is judged
 * first, since no attempt can be built on an unusable one; the attempt then holds a verifier, a
 * state and the authorize URL made from them, and later reads the code out of the callback URL.
 * One constructor draws random values, the other takes them as given, so that whole URLs can be
 * compared. Refusals are thrown as PlanningCenterError cases, which planningCenterErrorOf turns
 * into values to compare.
 */
#include "BuildSettings.h"
#include "planningcenter/PlanningCenterAuthorization.h"
#include "tests/support/PlanningCenterErrorOf.h"
#include "tests/support/QtPrinters.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {
namespace {

using testing::planningCenterErrorOf;

const PlanningCenterOAuthConfiguration usableConfiguration {u"client-1"_s};

// RFC 7636, appendix B.
const QString rfcVerifier = u"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"_s;
// The S256 form of rfcVerifier: its SHA-256 digest in base64url without padding, so 32 bytes make
// 43 characters.
const QString rfcChallenge = u"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"_s;

// An identifier is usable when it has 1 to 256 characters, made of letters, digits and marks of
// various scripts, hyphens and underscores. Length counts characters as a reader sees them, not
// UTF-16 units: 256 copies of the decomposed e are 512 units and still pass.
TEST(PlanningCenterOAuthConfiguration, UsableClientIdentifiers)
{
    // 85 times 3 plus 1 is 256, the longest accepted length; one more letter makes the 257 case.
    const QString letters256 = u"aB3"_s.repeated(85) + u"x"_s;
    // "e" and a combining acute: one character of two scalars.
    const QString decomposedE = u"e\u0301"_s;
    const struct {
        const char *name;
        QString clientID;
        bool usable;
        // Kept apart from usable because the two differ: an empty or too long identifier is
        // unusable although it holds no forbidden character.
        bool disallowedCharacter;
    } cases[] = {
        {"letters, digits, hyphen and underscore", u"abc-DEF_123"_s, true, false},
        {"256 letters and digits", letters256, true, false},
        {"257 letters and digits", letters256 + u"y"_s, false, false},
        {"256 characters of two scalars each", decomposedE.repeated(256), true, false},
        {"257 characters of two scalars each", decomposedE.repeated(257), false, false},
        {"Cyrillic letters", u"\u043A\u043B\u0438\u0435\u043D\u0442"_s, true, false},
        {"Devanagari with its marks", u"\u0915\u094D\u0937\u093F"_s, true, false},
        {"Arabic-Indic digits", u"\u0661\u0662\u0663"_s, true, false},
        {"a letter outside the basic plane", u"a\U0001D400"_s, true, false},
        {"empty", u""_s, false, false},
        {"unexpanded build setting", u"$(PLANNING_CENTER_CLIENT_ID)"_s, false, true},
        {"full stop", u"client.id"_s, false, true},
        {"tilde", u"client~id"_s, false, true},
        {"space", u"client id"_s, false, true},
        {"plus", u"client+id"_s, false, true},
        {"emoji", u"client\U0001F600"_s, false, true},
        {"lone surrogate", u"client"_s + QChar(0xD800), false, true},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(PlanningCenterOAuthConfiguration {test.clientID}.isUsable(), test.usable);
        EXPECT_EQ(containsDisallowedClientIDCharacter(test.clientID), test.disallowedCharacter);
        if (!test.usable) {
            // The constructor itself refuses, so no attempt can exist for an unusable identifier.
            EXPECT_EQ(planningCenterErrorOf(
                          [&test] { PlanningCenterAuthorization(PlanningCenterOAuthConfiguration {test.clientID}); }),
                PlanningCenterError::setup);
        }
    }
}

TEST(PlanningCenterAuthorization, RedirectURIHasNoHost)
{
    // A single slash follows the colon: the URI is a scheme and a path with no authority between
    // them. CallbackChecks refuses the forms with two or three slashes.
    EXPECT_EQ(planningCenterRedirectURI().absoluteString(), u"org.norbek.veltrane:/oauth/planningcenter"_s);
    EXPECT_EQ(planningCenterRedirectURI().scheme(), u"org.norbek.veltrane"_s);
    EXPECT_FALSE(planningCenterRedirectURI().parts().hasAuthority);
    EXPECT_EQ(planningCenterRedirectURI().path(), u"/oauth/planningcenter"_s);
}

TEST(PlanningCenterAuthorization, FreshAttemptsHaveTheirOwnVerifierAndState)
{
    const PlanningCenterAuthorization first(usableConfiguration);
    const PlanningCenterAuthorization second(usableConfiguration);
    // The star also matches an empty string, so this pattern checks only the alphabet; the size
    // checks rule out emptiness.
    const QRegularExpression base64URL(u"^[A-Za-z0-9_-]*$"_s);
    for (const PlanningCenterAuthorization *attempt : {&first, &second}) {
        EXPECT_EQ(attempt->verifier.size(), 64);
        EXPECT_EQ(attempt->state.size(), 43);
        EXPECT_TRUE(base64URL.match(attempt->verifier).hasMatch());
        EXPECT_TRUE(base64URL.match(attempt->state).hasMatch());
    }
    EXPECT_NE(first.verifier, second.verifier);
    // With a shared state, a callback meant for one attempt would pass the state check of the
    // other.
    EXPECT_NE(first.state, second.state);
    // Four characters stand for three bytes: 48 bytes give 64 characters, and 32 bytes give 43
    // without padding. These are the sizes expected of verifier and state above.
    EXPECT_EQ(randomBase64URL(48).size(), 64);
    EXPECT_EQ(randomBase64URL(32).size(), 43);
}

TEST(PlanningCenterAuthorization, AuthorizeURLCarriesTheSevenItemsInOrder)
{
    // Fixed verifier and state make the URL predictable, so it can be compared as one string,
    // order and escaping included. The verifier itself does not appear, only its challenge; the
    // colon and slashes of the redirect URI stay unescaped.
    const PlanningCenterAuthorization attempt(usableConfiguration, rfcVerifier, u"state-1"_s);
    EXPECT_EQ(attempt.url.absoluteString(),
        u"https://"_s + QString::fromUtf8(build::planningCenterHost)
            + u"/oauth/authorize?client_id=client-1&redirect_uri=org.norbek.veltrane:/oauth/planningcenter"
              u"&response_type=code&scope=services&state=state-1&code_challenge="_s
            + rfcChallenge + u"&code_challenge_method=S256"_s);
}

TEST(PlanningCenterAuthorization, ClientIdentifierOfAnotherScriptIsPercentEncoded)
{
    // The letters U+043A and U+043B are the UTF-8 bytes D0 BA and D0 BB, and each byte becomes one
    // escape.
    const PlanningCenterAuthorization attempt(
        PlanningCenterOAuthConfiguration {u"\u043A\u043B"_s}, rfcVerifier, u"state-1"_s);
    EXPECT_TRUE(attempt.url.absoluteString().contains(u"?client_id=%D0%BA%D0%BB&redirect_uri="_s));
}

// The callback must match the redirect URI exactly, down to the case of the scheme, and carry one
// state. The order of refusal matters: a malformed URL, a repeated item or a foreign state gives
// the state error even when an error item is present. Only after that does an error item give
// canceled, and it wins over a code beside it.
TEST(PlanningCenterAuthorization, CallbackChecks)
{
    const PlanningCenterAuthorization attempt(usableConfiguration, rfcVerifier, u"state-1"_s);
    const QString base = u"org.norbek.veltrane:/oauth/planningcenter"_s;
    // The longest code accepted. The 2,049 case puts one more c in front, so its length is the
    // only thing wrong with it.
    const QString code2048 = u"c"_s.repeated(2048);
    const struct {
        const char *name;
        QString url;
        std::optional<QString> code;
        std::optional<PlanningCenterError::Case> error;
    } cases[] = {
        {"state and code", base + u"?state=state-1&code=abc"_s, u"abc"_s, {}},
        {"code first, unknown items beside", base + u"?code=abc&session=9&state=state-1"_s, u"abc"_s, {}},
        {"percent-encoded code", base + u"?state=state-1&code=a%2Fb"_s, u"a/b"_s, {}},
        {"percent-encoded UTF-8 in code and state", base + u"?state=state%2d1&code=%C3%A9t%c3%a9"_s, u"\u00E9t\u00E9"_s,
            {}},
        // An escape that is not two hex digits, or bytes that are not UTF-8, make no callback.
        {"code with %zz", base + u"?state=state-1&code=%zz"_s, {}, PlanningCenterError::state},
        {"code with %FF", base + u"?state=state-1&code=%FF"_s, {}, PlanningCenterError::state},
        {"code with a cut sequence", base + u"?state=state-1&code=a%c123"_s, {}, PlanningCenterError::state},
        {"code ending in %", base + u"?state=state-1&code=abc%"_s, {}, PlanningCenterError::state},
        {"code ending in %4", base + u"?state=state-1&code=abc%4"_s, {}, PlanningCenterError::state},
        {"code with an encoded surrogate", base + u"?state=state-1&code=%ED%A0%80"_s, {}, PlanningCenterError::state},
        {"state with %FF", base + u"?state=state-1%FF&code=abc"_s, {}, PlanningCenterError::state},
        {"state with %zz", base + u"?state=%zzstate-1&code=abc"_s, {}, PlanningCenterError::state},
        {"bad escape in an item name", base + u"?state=state-1&code=abc&x%zz=1"_s, {}, PlanningCenterError::state},
        {"code of 2,048 characters", base + u"?state=state-1&code="_s + code2048, code2048, {}},
        {"code of 2,049 characters", base + u"?state=state-1&code=c"_s + code2048, {}, PlanningCenterError::state},
        {"empty code", base + u"?state=state-1&code="_s, {}, PlanningCenterError::state},
        {"code without a value", base + u"?state=state-1&code"_s, {}, PlanningCenterError::state},
        {"no code", base + u"?state=state-1"_s, {}, PlanningCenterError::state},
        {"scheme in capitals", u"ORG.NORBEK.VELTRANE:/oauth/planningcenter?state=state-1&code=abc"_s, {},
            PlanningCenterError::state},
        {"host after //", u"org.norbek.veltrane://oauth/planningcenter?state=state-1&code=abc"_s, {},
            PlanningCenterError::state},
        {"empty authority", u"org.norbek.veltrane:///oauth/planningcenter?state=state-1&code=abc"_s, {},
            PlanningCenterError::state},
        {"trailing slash", base + u"/?state=state-1&code=abc"_s, {}, PlanningCenterError::state},
        {"fragment", base + u"?state=state-1&code=abc#top"_s, {}, PlanningCenterError::state},
        {"no query", base, {}, PlanningCenterError::state},
        {"two codes", base + u"?state=state-1&code=abc&code=def"_s, {}, PlanningCenterError::state},
        {"two states", base + u"?state=state-1&state=state-1&code=abc"_s, {}, PlanningCenterError::state},
        {"no state", base + u"?code=abc"_s, {}, PlanningCenterError::state},
        {"state without a value", base + u"?state&code=abc"_s, {}, PlanningCenterError::state},
        {"another state", base + u"?state=state-2&code=abc"_s, {}, PlanningCenterError::state},
        {"error with the state", base + u"?state=state-1&error=access_denied"_s, {}, PlanningCenterError::canceled},
        {"error beside a code", base + u"?state=state-1&code=abc&error=x"_s, {}, PlanningCenterError::canceled},
        {"error with another state", base + u"?state=state-2&error=access_denied"_s, {}, PlanningCenterError::state},
        {"error and a repeated item", base + u"?state=state-1&error=a&error=b"_s, {}, PlanningCenterError::state},
        {"not a URL", u"oauth/planningcenter?state=state-1&code=abc"_s, {}, PlanningCenterError::state},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        // Declared outside the lambda so that it stays empty when authorizationCode throws;
        // comparing it as well as the error shows that a refusal yields no code.
        std::optional<QString> code;
        const auto error = planningCenterErrorOf([&] { code = attempt.authorizationCode(test.url); });
        EXPECT_EQ(error, test.error);
        EXPECT_EQ(code, test.code);
    }
}

} // namespace
} // namespace veltrane
