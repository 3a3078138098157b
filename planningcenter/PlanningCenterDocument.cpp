/*
 * Parses an answer body into primary data, included resources and a next-page flag. A body that is
 * no object or has no "data" throws json::DecodingError, while "data" of the wrong form or too
 * many resources throw PlanningCenterError::response, so callers can tell the two apart.
 */
#include "planningcenter/PlanningCenterDocument.h"

#include "planningcenter/records/PlanningCenterError.h"
#include "platform/Json.h"

#include <QJsonArray>
#include <QJsonObject>

#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

// Every element a resource, or nothing.
std::optional<QList<PlanningCenterResource>> resourceList(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    QList<PlanningCenterResource> resources;
    resources.reserve(array.size());
    try {
        // One unreadable element discards the whole list, so no shortened list passes for a
        // complete one.
        for (const QJsonValue &element : array)
            resources.append(PlanningCenterResource::fromJSON(element));
    } catch (const json::DecodingError &) {
        return std::nullopt;
    }
    return resources;
}

QList<PlanningCenterResource> primaryData(const QJsonObject &object)
{
    const auto data = object.constFind(u"data"_s);
    if (data == object.constEnd())
        throw json::DecodingError(u"key \"data\": not found"_s);
    // An array with a bad element gives no list here, is neither object nor null, and so ends at
    // the throw below.
    if (std::optional<QList<PlanningCenterResource>> list = resourceList(*data))
        return std::move(*list);
    if (data->isObject()) {
        try {
            return {PlanningCenterResource::fromJSON(*data)};
        } catch (const json::DecodingError &) {
            // Neither form: a wrong answer, told apart from a body without data.
        }
    }
    if (data->isNull())
        return {};
    throw PlanningCenterError(PlanningCenterError::response);
}

bool announcesNextPage(const QJsonObject &object)
{
    const QJsonValue links = object.value(u"links"_s);
    // A null or missing "next" marks the last page.
    return links.isObject() && links.toObject().value(u"next"_s).isString();
}

} // namespace

PlanningCenterDocument PlanningCenterDocument::fromJSON(QByteArrayView body)
{
    const QJsonValue value = json::parse(body);
    if (!value.isObject())
        throw json::DecodingError(u"a Planning Center answer must be a JSON object"_s);
    const QJsonObject object = value.toObject();

    PlanningCenterDocument document;
    document.data = primaryData(object);
    // Included resources are optional: a missing or unreadable list becomes empty, unlike "data",
    // which fails.
    document.included = resourceList(object.value(u"included"_s)).value_or(QList<PlanningCenterResource> {});
    document.hasMore = announcesNextPage(object);
    if (document.data.size() > dataLimit || document.included.size() > includedLimit)
        throw PlanningCenterError(PlanningCenterError::response);
    return document;
}

} // namespace veltrane
