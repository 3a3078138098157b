#pragma once

#include "stage/message/ProPresenterCuePresentationResponse.h"
#include "stage/message/ProPresenterSlidePosition.h"

#include <QStringView>

#include <optional>

namespace veltrane {

// Which countdown a ProPresenter slide cues.
enum class SlideCue {
    resi,
    planningCenter,
};

// The cue of a slide label on its own: "timer: resi" or "timer: planning center" (white space
// and line breaks around it and letter case ignored); none for any other label.
std::optional<SlideCue> classifySlideLabel(QStringView label);

// The cue of the live slide, or none when it is no timer cue: the presentation must be the one
// `position` names and the slide enabled. The position's index counts along the current
// arrangement when the presentation lists it, else along the groups as listed. The slide's
// label is tried first (classifySlideLabel, then equality with a title), then whole lines of
// its text. An ambiguous slide (both titles match, or the titles are the same) cues nothing,
// and an empty title never matches. Texts compare trimmed, lower-cased and under canonical
// equivalence.
std::optional<SlideCue> matchSlideCue(const ProPresenterCuePresentationResponse::Presentation &presentation,
    const ProPresenterSlidePosition &position, QStringView resiTitle, QStringView planningCenterTitle);

} // namespace veltrane
