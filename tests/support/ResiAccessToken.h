#pragma once

#include "platform/Json.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace veltrane::testing {

// An access token in the three-piece form Resi's OAuth host issues, its payload carrying
// `claims` (base64url without padding). The signature is not checked by anyone.
inline QString resiAccessToken(const QJsonObject &claims)
{
    const auto piece = [](const QByteArray &bytes) {
        return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(
        piece(R"({"alg":"RS256","typ":"JWT"})") + '.' + piece(json::write(claims)) + '.' + piece("signature"));
}

// The claims of a token of `customer` for the service's registrable `domain`.
inline QJsonObject resiCustomerClaims(const QString &domain, const QString &customer)
{
    return QJsonObject {
        {domain + QStringLiteral("/customer_id"), customer}, {QStringLiteral("sub"), QStringLiteral("client")}};
}

} // namespace veltrane::testing
