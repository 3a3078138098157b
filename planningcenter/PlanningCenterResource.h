#pragma once

#include "platform/Date.h"

#include <QHash>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace veltrane {

// One attribute value of a Planning Center resource, whatever its JSON kind. Reading one never
// fails: a kind the application does not interpret (an object, an array) is `other`.
class PCValue {
public:
    enum class Kind { string, number, boolean, null, other };

    // null
    PCValue() = default;
    // Tried in this order: null, a Boolean, a finite number, a string, anything else.
    static PCValue fromJSON(const QJsonValue &value);

    Kind kind() const { return m_kind; }
    bool isNull() const { return m_kind == Kind::null; }
    std::optional<QString> string() const;
    std::optional<double> number() const;
    std::optional<bool> boolean() const;

    bool operator==(const PCValue &) const = default;

private:
    Kind m_kind = Kind::null;
    QString m_text;
    double m_number = 0;
    bool m_boolean = false;
};

// One JSON:API resource object of a Planning Center answer:
//   {"type": text, "id": text, "attributes": {...}, "relationships": {name: {"data": ...}}}
// Its "links" and "meta" are not read.
struct PlanningCenterResource {
    // One member of "relationships".
    struct Relation {
        // The resource a to-one relationship names: {"type": text, "id": text}.
        struct ID {
            QString type;
            QString id;
            bool operator==(const ID &) const = default;
        };

        // None when the relationship names no single resource (to-many, null, missing, malformed).
        std::optional<ID> data;
        // "data" is present and JSON null: the document says explicitly that nothing is related
        // (LIVE with no current item writes this).
        bool isExplicitNull = false;

        // Throws json::DecodingError when `value` is not an object; anything inside only leaves
        // `data` empty.
        static Relation fromJSON(const QJsonValue &value);

        bool operator==(const Relation &) const = default;
    };

    using Attributes = QHash<QString, PCValue>;
    using Relationships = QHash<QString, Relation>;

    QString type;
    QString id;
    Attributes attributes;
    // None when the resource has no "relationships" member (or it is null).
    std::optional<Relationships> relationships;

    // Throws json::DecodingError unless `value` is an object with string "type" and "id", an
    // object "attributes", and "relationships" missing, null, or an object of relation objects.
    static PlanningCenterResource fromJSON(const QJsonValue &value);

    // The readers answer nothing for a missing key or a value of another kind; none of them
    // converts (a number is no text, text is not trimmed).
    std::optional<QString> stringAttribute(const QString &key) const;
    std::optional<double> numberAttribute(const QString &key) const;
    // A string attribute read by parseInternetDateTime, with or without fractional seconds.
    std::optional<Date> dateAttribute(const QString &key) const;
    // The id of the resource the to-one relationship `key` names.
    std::optional<QString> relatedID(const QString &key) const;

    bool operator==(const PlanningCenterResource &) const = default;
};

} // namespace veltrane
