#pragma once

#include "planningcenter/PlanningCenterOAuthConfiguration.h"
#include "platform/URL.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace veltrane {

// One sign-in attempt with the OAuth authorization-code grant and PKCE (S256): the verifier and
// state made for it, and the authorize URL the browser opens. Nothing here touches the network.
// The verifier is a secret: it goes only into the code exchange, never into a log or an error.
struct PlanningCenterAuthorization {
    // The longest authorization code a callback may carry, in characters.
    static constexpr qsizetype codeLengthLimit = 2048;

    // 64 characters of the base64url alphabet.
    QString verifier;
    // 43 characters of the base64url alphabet.
    QString state;
    URL url;

    // Makes an attempt; a verifier or state not given is made fresh from the secure random
    // source. Throws PlanningCenterError::setup when the configuration is not usable, ::state
    // when the random source fails.
    PlanningCenterAuthorization(const PlanningCenterOAuthConfiguration &configuration,
        std::optional<QString> givenVerifier = std::nullopt, std::optional<QString> givenState = std::nullopt);

    // The authorization code of a callback URL of this attempt. The URL is checked as typed:
    // exact scheme, no authority, the redirect path, no fragment, no repeated query item and
    // this attempt's state. Throws PlanningCenterError::canceled when a callback with the right
    // state reports an error, ::state for every other defect.
    QString authorizationCode(QStringView callbackURL) const;
};

// "org.norbek.veltrane:/oauth/planningcenter": the redirect URI of sign-in, sent in the
// authorize URL and in the code exchange.
const URL &planningCenterRedirectURI();

// `count` secure random bytes as base64url without padding (48 bytes give 64 characters, 32
// give 43). Throws PlanningCenterError::state when the random source fails.
QString randomBase64URL(qsizetype count);

} // namespace veltrane
