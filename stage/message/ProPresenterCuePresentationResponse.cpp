#include "stage/message/ProPresenterCuePresentationResponse.h"

#include "platform/Json.h"
#include "platform/UUIDText.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace veltrane {

using Presentation = ProPresenterCuePresentationResponse::Presentation;
using Group = Presentation::Group;
using Slide = Group::Slide;
using Arrangement = Presentation::Arrangement;

namespace {

// ProPresenter's identifier object {"uuid": ..., "name": ..., "index": ...}: its uuid. A bare uuid
// text is taken as well.
QUuid identifier(const QJsonValue &value)
{
    if (value.isString()) {
        if (const auto uuid = parseUUID(value.toString()))
            return *uuid;
        throw json::DecodingError(u"an identifier that is no UUID"_s);
    }
    return ProPresenterSlidePosition::PresentationID::fromJSON(value).uuid;
}

} // namespace

Slide Slide::fromJSON(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    return Slide {
        .label = reader.optionalString(u"label"),
        .text = reader.optionalString(u"text"),
        .enabled = reader.boolean(u"enabled"),
    };
}

Group Group::fromJSON(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    Group group;
    // Group ids only serve the arrangement walk: one we cannot read leaves the group without one.
    try {
        if (const QJsonValue id = reader.object().value(u"id"); !id.isUndefined() && !id.isNull())
            group.id = identifier(id);
    } catch (const json::DecodingError &) {
        group.id.reset();
    }
    const QJsonArray slides = reader.array(u"slides");
    group.slides.reserve(slides.size());
    for (const QJsonValue &slide : slides)
        group.slides.append(Slide::fromJSON(slide));
    return group;
}

Arrangement Arrangement::fromJSON(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    Arrangement arrangement;
    arrangement.id = identifier(reader.object().value(u"id"));
    const QJsonArray groups = reader.array(u"groups");
    arrangement.groups.reserve(groups.size());
    for (const QJsonValue &group : groups)
        arrangement.groups.append(identifier(group));
    return arrangement;
}

Presentation Presentation::fromJSON(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    Presentation presentation;
    presentation.id = ProPresenterSlidePosition::PresentationID::fromJSON(reader.object(u"id"));
    const QJsonArray groups = reader.array(u"groups");
    presentation.groups.reserve(groups.size());
    for (const QJsonValue &group : groups)
        presentation.groups.append(Group::fromJSON(group));
    // The arrangement only refines which slide an index names. Arrangement data in a shape we do not
    // read is dropped, and the listed group order holds, rather than failing the whole answer and
    // with it every slide cue.
    try {
        for (const QJsonValue &arrangement : reader.optionalArray(u"arrangements").value_or(QJsonArray()))
            presentation.arrangements.append(Arrangement::fromJSON(arrangement));
        const QJsonValue current = reader.object().value(u"current_arrangement");
        if (!current.isUndefined() && !current.isNull())
            presentation.currentArrangement = identifier(current);
    } catch (const json::DecodingError &) {
        presentation.arrangements.clear();
        presentation.currentArrangement.reset();
    }
    return presentation;
}

ProPresenterCuePresentationResponse ProPresenterCuePresentationResponse::fromJSON(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    ProPresenterCuePresentationResponse response;
    if (const auto presentation = reader.optionalObject(u"presentation"))
        response.presentation = Presentation::fromJSON(*presentation);
    return response;
}

} // namespace veltrane
