#include "stage/message/ProPresenterCuePresentationResponse.h"

#include "platform/Json.h"

#include <QJsonArray>

namespace veltrane {

using Presentation = ProPresenterCuePresentationResponse::Presentation;
using Group = Presentation::Group;
using Slide = Group::Slide;
using Arrangement = Presentation::Arrangement;

namespace {

// ProPresenter's identifier object {"uuid": ..., "name": ..., "index": ...}: its uuid.
QUuid identifier(const QJsonValue &value)
{
    return ProPresenterSlidePosition::PresentationID::fromJSON(value).uuid;
}

} // namespace

Slide Slide::fromJSON(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    return Slide{
        .label = reader.optionalString(u"label"),
        .text = reader.optionalString(u"text"),
        .enabled = reader.boolean(u"enabled"),
    };
}

Group Group::fromJSON(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    Group group;
    if (const auto id = reader.optionalObject(u"id"))
        group.id = identifier(*id);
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
    arrangement.id = identifier(reader.object(u"id"));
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
    for (const QJsonValue &arrangement : reader.optionalArray(u"arrangements").value_or(QJsonArray()))
        presentation.arrangements.append(Arrangement::fromJSON(arrangement));
    if (const auto current = reader.optionalObject(u"current_arrangement"))
        presentation.currentArrangement = identifier(*current);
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
