#pragma once

// One Planning Center plan, "70001" of service type "200001" in organization "100001", as the
// service clock, plan following and the readings read it, on Sunday 2 June 2024 (US Central):
//   service time 301  9:00-10:00 and 302 11:00-12:00, a rehearsal 303 at 7:00;
//   items: 1 "pre" 5 min, 2 "during" 15 min, 3 "during" 20 min, 4 "post" 10 min, and a header,
//   each with an item time in 301 and in 302 ("it<item>-<plan time>");
// and builders of LIVE documents around it.
#include "model/SharedTimerSource.h"
#include "planningcenter/records/PlanningCenterSelection.h"
#include "platform/Date.h"
#include "tests/support/PlanningCenterJSON.h"

#include <QDateTime>
#include <QJsonArray>
#include <QUuid>

#include <optional>

namespace veltrane::testing::pcscenario {

using namespace Qt::Literals::StringLiterals;

inline const QString organizationID = u"100001"_s;
inline const QString serviceTypeID = u"200001"_s;
inline const QString planID = u"70001"_s;
inline const QString planPath = u"/services/v2/service_types/200001/plans/70001"_s;

// 9:00 CDT, the start of service time 301.
inline const Date nine = Date::fromUnixSeconds(1'717'336'800);

// Seconds after nine as a date, and as Planning Center writes it.
inline Date at(double seconds)
{
    return nine + Duration(seconds);
}

inline QString text(double seconds)
{
    const qint64 whole = qint64(nine.timeIntervalSince1970() + seconds);
    const double fraction = nine.timeIntervalSince1970() + seconds - double(whole);
    QString written = QDateTime::fromSecsSinceEpoch(whole, Qt::UTC).toString(u"yyyy-MM-ddTHH:mm:ss"_s);
    if (fraction > 0)
        written += u'.' + QString::number(qRound(fraction * 1000)).rightJustified(3, u'0');
    return written + u'Z';
}

// The plan times of a plan whose services start `offset` seconds after this one's.
inline QJsonArray planTimes(double offset = 0)
{
    return QJsonArray {
        pcjson::planTime(u"302"_s, u"service"_s, text(offset + 7200), text(offset + 10'800)),
        pcjson::planTime(u"301"_s, u"service"_s, text(offset), text(offset + 3600)),
        pcjson::planTime(u"303"_s, u"rehearsal"_s, text(offset - 7200), text(offset - 5400)),
    };
}

// The plan's items with their item times, as the items request answers them.
inline QByteArray items()
{
    QJsonArray data {pcjson::item(u"1"_s, 1, u"pre"_s, 300), pcjson::item(u"2"_s, 2, u"during"_s, 900),
        pcjson::item(u"5"_s, 5, u"during"_s, 0, u"header"_s), pcjson::item(u"3"_s, 3, u"during"_s, 1200),
        pcjson::item(u"4"_s, 4, u"post"_s, 600)};
    QJsonArray included;
    for (const QString &item : {u"1"_s, u"2"_s, u"3"_s, u"4"_s}) {
        for (const QString &planTime : {u"301"_s, u"302"_s})
            included.append(pcjson::itemTime(u"it"_s + item + u'-' + planTime, item, planTime, false, planID));
    }
    return pcjson::document(data, included);
}

// An item time as LIVE reports it: not started, not ended, not excluded, no adjustment; the
// test sets what it needs in `attributes`.
inline QJsonObject liveItemTime(const QString &itemID, const QString &planTime = u"301"_s,
    const QJsonObject &attributes = {}, const QString &plan = planID)
{
    QJsonObject values {{u"length_offset"_s, 0}, {u"live_start_at"_s, QJsonValue::Null},
        {u"live_end_at"_s, QJsonValue::Null}, {u"exclude"_s, false}};
    for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it)
        values.insert(it.key(), it.value());
    return pcjson::resource(u"ItemTime"_s, u"it"_s + itemID + u'-' + planTime, values,
        QJsonObject {
            {u"item"_s, pcjson::relation(u"Item"_s, itemID)},
            {u"plan_time"_s, pcjson::relation(u"PlanTime"_s, planTime)},
            {u"plan"_s, pcjson::relation(u"Plan"_s, plan)},
        });
}

// A LIVE document naming `current` and `next` (null when absent) with them and their items
// included; `withItems` false leaves the items out.
inline QByteArray live(
    const std::optional<QJsonObject> &current, const std::optional<QJsonObject> &next, bool withItems = true)
{
    QJsonObject relationships;
    QJsonArray included;
    const auto add = [&](const QString &key, const std::optional<QJsonObject> &itemTime) {
        if (!itemTime) {
            relationships.insert(key, pcjson::nullRelation());
            return;
        }
        relationships.insert(key, pcjson::relation(u"ItemTime"_s, itemTime->value(u"id"_s).toString()));
        included.append(*itemTime);
        if (!withItems)
            return;
        const QString itemID = itemTime->value(u"relationships"_s)[u"item"_s][u"data"_s][u"id"_s].toString();
        const double length = itemID == u"1"_s ? 300 : itemID == u"2"_s ? 900 : itemID == u"3"_s ? 1200 : 600;
        included.append(pcjson::resource(
            u"Item"_s, itemID, QJsonObject {{u"title"_s, u"Item "_s + itemID}, {u"length"_s, length}}));
    };
    add(u"current_item_time"_s, current);
    add(u"next_item_time"_s, next);
    return pcjson::document(pcjson::resource(u"Live"_s, planID, {}, relationships), included);
}

// An item time that went live `start` seconds after nine (and ended at `end`).
inline QJsonObject running(
    const QString &itemID, double start, std::optional<double> end = std::nullopt, const QString &planTime = u"301"_s)
{
    QJsonObject attributes {{u"live_start_at"_s, text(start)}};
    if (end)
        attributes.insert(u"live_end_at"_s, text(*end));
    return liveItemTime(itemID, planTime, attributes);
}

inline PlanningCenterSelection selection(
    PlanningCenterCountdownMode countdownMode = PlanningCenterCountdownMode::endItemOnTime,
    PlanningCenterPlanMode planMode = PlanningCenterPlanMode::fixed,
    PlanningCenterServiceTimeMode serviceTimeMode = PlanningCenterServiceTimeMode::automatic,
    const QString &planTime = u"301"_s)
{
    PlanningCenterSelection selection;
    selection.organizationID = organizationID;
    selection.serviceTypeID = serviceTypeID;
    selection.planID = planID;
    selection.planTimeID = planTime;
    selection.countdownMode = countdownMode;
    selection.serviceTimeMode = serviceTimeMode;
    selection.planMode = planMode;
    return selection;
}

inline SharedTimerSource source(const PlanningCenterSelection &chosen = selection())
{
    SharedTimerSource source;
    source.id = QUuid(u"0F2E9C56-0B58-4C5A-9E0B-7B1F1D3C5A01"_s);
    source.provider = SharedTimerProvider::planningCenter;
    source.name = u"Sunday"_s;
    source.planningCenter = chosen;
    return source;
}

} // namespace veltrane::testing::pcscenario
