#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringView>

namespace veltrane {

// An API client of a Resi organization as the user entered it. The account stores the id in
// lower case; the secret is kept exactly as entered.
struct ResiStudioAPIClient {
    static constexpr qsizetype secretByteLimit = 512;

    QString id;
    QString secret;

    // The id parses as a UUID and the secret has 1 to 512 UTF-8 bytes. The account passes the
    // trimmed, lower-cased id; the secret is not trimmed.
    static bool isValid(QStringView id, QStringView secret);

    QJsonObject toJSON() const;
    // Throws json::DecodingError when a key is missing or not a string.
    static ResiStudioAPIClient fromJSON(const QJsonValue &value);

    // Canonically equivalent texts are equal.
    bool operator==(const ResiStudioAPIClient &other) const;
};

} // namespace veltrane
