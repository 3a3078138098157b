#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// Builders of Planning Center JSON:API answers, for documents too large or too many to keep as
// fixture files and for one-off shapes in tables.
namespace veltrane::testing::pcjson {

using namespace Qt::Literals::StringLiterals;

// {"type": type, "id": id, "attributes": attributes[, "relationships": relationships]}
inline QJsonObject resource(const QString &type, const QString &id, const QJsonObject &attributes = {},
    const std::optional<QJsonObject> &relationships = std::nullopt)
{
    QJsonObject object {{u"type"_s, type}, {u"id"_s, id}, {u"attributes"_s, attributes}};
    if (relationships)
        object.insert(u"relationships"_s, *relationships);
    return object;
}

// A to-one relationship naming one resource.
inline QJsonObject relation(const QString &type, const QString &id)
{
    return QJsonObject {{u"data"_s, QJsonObject {{u"type"_s, type}, {u"id"_s, id}}}};
}

// A to-one relationship written explicitly as naming nothing.
inline QJsonObject nullRelation()
{
    return QJsonObject {{u"data"_s, QJsonValue::Null}};
}

// {"data": data, "included": included, "links": {"self": ...[, "next": next]}}
inline QByteArray document(
    const QJsonValue &data, const QJsonArray &included = {}, const std::optional<QString> &next = std::nullopt)
{
    QJsonObject object {{u"data"_s, data}, {u"included"_s, included}};
    QJsonObject links {{u"self"_s, u"https://api.example.test/services/v2"_s}};
    if (next)
        links.insert(u"next"_s, *next);
    object.insert(u"links"_s, links);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QJsonObject planTime(
    const QString &id, const QString &timeType, const QJsonValue &startsAt, const QJsonValue &endsAt = QJsonValue::Null)
{
    return resource(u"PlanTime"_s, id,
        QJsonObject {{u"name"_s, u"Service "_s + id}, {u"time_type"_s, timeType}, {u"starts_at"_s, startsAt},
            {u"ends_at"_s, endsAt}});
}

inline QJsonObject item(const QString &id, const QJsonValue &sequence, const QString &position,
    const QJsonValue &length, const QString &itemType = u"song"_s)
{
    return resource(u"Item"_s, id,
        QJsonObject {{u"title"_s, u"Item "_s + id}, {u"sequence"_s, sequence}, {u"service_position"_s, position},
            {u"length"_s, length}, {u"item_type"_s, itemType}});
}

// An item time of `itemID` in the plan time `planTimeID` of plan `planID`.
inline QJsonObject itemTime(const QString &id, const QString &itemID, const QString &planTimeID,
    const QJsonValue &exclude = false, const QString &planID = u"70001"_s)
{
    return resource(u"ItemTime"_s, id, QJsonObject {{u"exclude"_s, exclude}},
        QJsonObject {
            {u"item"_s, relation(u"Item"_s, itemID)},
            {u"plan_time"_s, relation(u"PlanTime"_s, planTimeID)},
            {u"plan"_s, relation(u"Plan"_s, planID)},
        });
}

} // namespace veltrane::testing::pcjson
