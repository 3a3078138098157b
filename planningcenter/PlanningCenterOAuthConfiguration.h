#pragma once

#include <QString>
#include <QStringView>

namespace veltrane {

// The build's Planning Center OAuth client identifier.
struct PlanningCenterOAuthConfiguration {
    // The most user-perceived characters of a usable identifier.
    static constexpr qsizetype clientIDLengthLimit = 256;

    QString clientID;

    // Not empty, at most 256 characters, no "$(" left of a build-setting reference, and no
    // disallowed character. Sign-in is offered only then.
    bool isUsable() const;

    bool operator==(const PlanningCenterOAuthConfiguration &) const = default;
};

// True as soon as one Unicode scalar is neither a letter, a mark nor a digit of any script, nor
// "-" or "_" ("." and "~" are disallowed too). The empty text has none.
bool containsDisallowedClientIDCharacter(QStringView clientID);

// The client identifier the application was built with, trimmed of white space and newlines;
// empty when the build was given none.
QString readPlanningCenterClientID();

} // namespace veltrane
