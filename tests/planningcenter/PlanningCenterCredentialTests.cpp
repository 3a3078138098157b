/*
 * Checks that a credential survives its JSON form: fromJSON reads back what toJSON wrote as an
 * equal value, with or without an organization, and throws when the refresh token is absent.
 */
#include "planningcenter/PlanningCenterCredential.h"
#include "platform/Json.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {
namespace {

// The half second in expiresAt shows whether fractions survive. It is exact in binary, so the
// tests can compare for equality.
PlanningCenterCredential boundCredential()
{
    return PlanningCenterCredential {
        .clientID = u"client-1"_s,
        .accessToken = u"access"_s,
        .refreshToken = u"refresh"_s,
        .expiresAt = Date::fromReferenceSeconds(800'000'123.5),
        .organizationID = u"42"_s,
        .organizationName = u"Example Church"_s,
    };
}

TEST(PlanningCenterCredential, StoredFormUsesFieldNamesAndReferenceSeconds)
{
    const QJsonObject object = boundCredential().toJSON();
    EXPECT_EQ(object.value(u"clientID").toString(), u"client-1"_s);
    EXPECT_EQ(object.value(u"expiresAt").toDouble(), 800'000'123.5);
    EXPECT_EQ(object.value(u"organizationID").toString(), u"42"_s);
    // Goes through text and back, so a loss in writing or parsing would show too.
    EXPECT_EQ(PlanningCenterCredential::fromJSON(json::parse(json::write(object))), boundCredential());
}

TEST(PlanningCenterCredential, UnboundCredentialLeavesOrganizationKeysOut)
{
    PlanningCenterCredential credential = boundCredential();
    credential.organizationID.reset();
    credential.organizationName.reset();
    const QJsonObject object = credential.toJSON();
    // Absent, not null: the key itself must not be written.
    EXPECT_FALSE(object.contains(u"organizationID"));
    EXPECT_FALSE(object.contains(u"organizationName"));
    EXPECT_EQ(PlanningCenterCredential::fromJSON(object), credential);
}

TEST(PlanningCenterCredential, MissingTokenFailsToDecode)
{
    QJsonObject object = boundCredential().toJSON();
    object.remove(u"refreshToken"_s);
    EXPECT_THROW(PlanningCenterCredential::fromJSON(object), json::DecodingError);
}

} // namespace
} // namespace veltrane
