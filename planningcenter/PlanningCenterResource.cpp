/*
 * Turns JSON:API resource objects into typed values and answers lookups on them. Identity,
 * attributes and the relationships container are read strictly and throw on a wrong shape, while
 * odd attribute values and relation data are kept as "nothing usable". The lookups then report
 * that as an empty optional, so callers need no checks of the JSON kind.
 */
#include "planningcenter/PlanningCenterResource.h"

#include "platform/InternetDateTime.h"
#include "platform/Json.h"

#include <QJsonObject>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

// Only the member that belongs to the kind is filled; the others keep their defaults, so the
// defaulted comparison sees equal values as equal.
PCValue PCValue::fromJSON(const QJsonValue &value)
{
    PCValue result;
    switch (value.type()) {
    case QJsonValue::Null:
        result.m_kind = Kind::null;
        break;
    case QJsonValue::Bool:
        result.m_kind = Kind::boolean;
        result.m_boolean = value.toBool();
        break;
    case QJsonValue::Double:
        result.m_number = value.toDouble();
        result.m_kind = std::isfinite(result.m_number) ? Kind::number : Kind::other;
        // The number goes back to 0 because a NaN left here would make the value unequal to
        // itself.
        if (result.m_kind == Kind::other)
            result.m_number = 0;
        break;
    case QJsonValue::String:
        result.m_kind = Kind::string;
        result.m_text = value.toString();
        break;
    // Arrays, objects and an undefined value end here, with their content dropped.
    default:
        result.m_kind = Kind::other;
        break;
    }
    return result;
}

std::optional<QString> PCValue::string() const
{
    return m_kind == Kind::string ? std::optional(m_text) : std::nullopt;
}

std::optional<double> PCValue::number() const
{
    return m_kind == Kind::number ? std::optional(m_number) : std::nullopt;
}

std::optional<bool> PCValue::boolean() const
{
    return m_kind == Kind::boolean ? std::optional(m_boolean) : std::nullopt;
}

PlanningCenterResource::Relation PlanningCenterResource::Relation::fromJSON(const QJsonValue &value)
{
    const QJsonObject object = json::readObject(value);
    Relation relation;
    const auto data = object.constFind(u"data"_s);
    if (data == object.constEnd())
        return relation;
    // A missing "data" has returned above with the flag still false, which keeps "not stated"
    // apart from "stated as null".
    relation.isExplicitNull = data->isNull();
    if (data->isObject()) {
        const QJsonObject identity = data->toObject();
        const QJsonValue type = identity.value(u"type"_s);
        const QJsonValue id = identity.value(u"id"_s);
        // Both parts must be text: {"type": "Item", "id": 7} leaves the relation without data.
        if (type.isString() && id.isString())
            relation.data = ID {type.toString(), id.toString()};
    }
    return relation;
}

PlanningCenterResource PlanningCenterResource::fromJSON(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    PlanningCenterResource resource;
    resource.type = reader.string(u"type");
    resource.id = reader.string(u"id");
    const QJsonObject attributes = reader.object(u"attributes");
    resource.attributes.reserve(attributes.size());
    for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it)
        resource.attributes.insert(it.key(), PCValue::fromJSON(it.value()));
    // An empty "relationships" object still sets the optional, so it stays distinct from a missing
    // one.
    if (const std::optional<QJsonObject> relationships = reader.optionalObject(u"relationships")) {
        Relationships relations;
        relations.reserve(relationships->size());
        for (auto it = relationships->constBegin(); it != relationships->constEnd(); ++it)
            relations.insert(it.key(), Relation::fromJSON(it.value()));
        resource.relationships = std::move(relations);
    }
    return resource;
}

std::optional<QString> PlanningCenterResource::stringAttribute(const QString &key) const
{
    const auto value = attributes.constFind(key);
    return value == attributes.cend() ? std::nullopt : value->string();
}

std::optional<double> PlanningCenterResource::numberAttribute(const QString &key) const
{
    const auto value = attributes.constFind(key);
    return value == attributes.cend() ? std::nullopt : value->number();
}

std::optional<Date> PlanningCenterResource::dateAttribute(const QString &key) const
{
    // A missing key, a value that is not text and text that does not parse all give the same empty
    // answer.
    const std::optional<QString> text = stringAttribute(key);
    return text ? parseInternetDateTime(*text) : std::nullopt;
}

std::optional<QString> PlanningCenterResource::relatedID(const QString &key) const
{
    if (!relationships)
        return std::nullopt;
    const auto relation = relationships->constFind(key);
    // An explicit null and a to-many list both have no data, so callers that must tell them apart
    // look at isExplicitNull.
    if (relation == relationships->cend() || !relation->data)
        return std::nullopt;
    return relation->data->id;
}

} // namespace veltrane
