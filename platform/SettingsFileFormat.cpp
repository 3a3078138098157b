#include "platform/SettingsFileFormat.h"

#include "platform/CompactJSON.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSettings>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

QString numberText(double value)
{
    if (value == 0 && std::signbit(value))
        return u"-0"_s;
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

std::optional<double> numberFromText(QStringView text)
{
    bool ok = false;
    const double number = text.toDouble(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

// True when the data is an object or array that Qt writes back as the same bytes. A quick
// reading tells for a saved library; anything it cannot tell is parsed and written again.
bool isQtCompactJSON(const QByteArray &data)
{
    if (!data.startsWith('{') && !data.startsWith('['))
        return false;
    if (isSurelyQtCompactJSON(data))
        return true;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    return error.error == QJsonParseError::NoError && document.toJson(QJsonDocument::Compact) == data;
}

// The text Qt writes for a string.
void appendJSONString(const QString &text, QByteArray &out)
{
    const bool plain = std::all_of(text.cbegin(), text.cend(),
        [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x80 && c != u'"' && c != u'\\'; });
    if (plain) {
        out.append('"');
        out.append(text.toLatin1());
        out.append('"');
        return;
    }
    const QByteArray array = QJsonDocument(QJsonArray {text}).toJson(QJsonDocument::Compact);
    out.append(QByteArrayView(array).sliced(1, array.size() - 2));
}

// A member of the settings file, as Qt's indented writer lays out {"<tag>": <payload>} one level
// deep.
void appendEntry(const SettingsValue &value, QByteArray &out)
{
    struct Encoder {
        QByteArray &out;
        void tag(const char *name) const
        {
            out.append("{\n        \"");
            out.append(name);
            out.append("\": ");
        }
        void operator()(const QByteArray &data) const
        {
            if (isQtCompactJSON(data)) {
                tag("json");
                appendIndentedJSON(data, 2, out);
            } else {
                tag("data");
                out.append('"');
                out.append(data.toBase64());
                out.append('"');
            }
        }
        void operator()(const QString &text) const
        {
            tag("string");
            appendJSONString(text, out);
        }
        void operator()(bool flag) const
        {
            tag("bool");
            out.append(flag ? "true" : "false");
        }
        void operator()(qint64 integer) const
        {
            tag("int");
            out.append(QByteArray::number(integer));
        }
        void operator()(double number) const
        {
            tag("double");
            appendJSONString(numberText(number), out);
        }
    };
    std::visit(Encoder {out}, value);
    out.append("\n    }");
}

std::optional<SettingsValue> decodedEntry(const QJsonValue &stored)
{
    const QJsonObject entry = stored.toObject();
    if (entry.size() != 1)
        return std::nullopt;
    const QString tag = entry.begin().key();
    const QJsonValue payload = entry.begin().value();
    if (tag == u"string" && payload.isString())
        return SettingsValue(std::in_place_type<QString>, payload.toString());
    if (tag == u"json" && payload.isObject())
        return SettingsValue(
            std::in_place_type<QByteArray>, QJsonDocument(payload.toObject()).toJson(QJsonDocument::Compact));
    if (tag == u"json" && payload.isArray())
        return SettingsValue(
            std::in_place_type<QByteArray>, QJsonDocument(payload.toArray()).toJson(QJsonDocument::Compact));
    if (tag == u"data" && payload.isString()) {
        auto decoded
            = QByteArray::fromBase64Encoding(payload.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        return SettingsValue(std::in_place_type<QByteArray>, *decoded);
    }
    if (tag == u"bool" && payload.isBool())
        return SettingsValue(std::in_place_type<bool>, payload.toBool());
    // Qt keeps a whole number that fits 64 bits exact; 1.5 or 1e30 is not an integer.
    if (tag == u"int" && payload.toVariant().typeId() == QMetaType::LongLong)
        return SettingsValue(std::in_place_type<qint64>, payload.toInteger());
    if (tag == u"double" && payload.isString()) {
        if (std::optional<double> number = numberFromText(payload.toString()))
            return SettingsValue(std::in_place_type<double>, *number);
    }
    return std::nullopt;
}

// The one JSON value in `text`, which must be a whole value and nothing else.
std::optional<QJsonValue> jsonValue(QByteArrayView text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson('[' + text.toByteArray() + ']', &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1)
        return std::nullopt;
    return document.array().first();
}

QByteArrayView withoutByteOrderMark(QByteArrayView bytes)
{
    return bytes.startsWith("\xEF\xBB\xBF") ? bytes.sliced(3) : bytes;
}

bool isJSONSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Walks the top-level members of a settings file without parsing their values.
class MemberScanner {
public:
    explicit MemberScanner(QByteArrayView text)
        : m_text(text)
    {
    }

    bool atEnd() const { return m_at >= m_text.size(); }
    char current() const { return m_text[m_at]; }
    void skipSpace()
    {
        while (!atEnd() && isJSONSpace(current()))
            ++m_at;
    }
    // Steps over `c` when it comes next (after blanks).
    bool take(char c)
    {
        skipSpace();
        if (atEnd() || current() != c)
            return false;
        ++m_at;
        return true;
    }
    // The text of the string starting here; nullopt when there is none or it is cut short.
    std::optional<QByteArrayView> string()
    {
        skipSpace();
        const qsizetype start = m_at;
        if (atEnd() || current() != '"')
            return std::nullopt;
        for (++m_at; !atEnd(); ++m_at) {
            if (current() == '\\')
                ++m_at;
            else if (current() == '"')
                return m_text.sliced(start, ++m_at - start);
        }
        m_at = m_text.size();
        return std::nullopt;
    }
    // The text of the value starting here, up to the "," or "}" that ends it or the end of the
    // text; `cut` tells which.
    QByteArrayView value(bool &cut)
    {
        skipSpace();
        const qsizetype start = m_at;
        int depth = 0;
        while (!atEnd()) {
            const char c = current();
            if (c == '"') {
                string();
                continue;
            }
            if ((c == ',' || c == '}' || c == ']') && depth == 0)
                break;
            if (c == '{' || c == '[')
                ++depth;
            else if (c == '}' || c == ']')
                --depth;
            ++m_at;
        }
        cut = atEnd();
        return m_text.sliced(start, m_at - start).trimmed();
    }

private:
    QByteArrayView m_text;
    qsizetype m_at = 0;
};

// Older ini form. Keys kept [A-Za-z0-9.-] and wrote every other UTF-16 unit as "_XXXX"
// (upper-case hex); the empty key was "_".
bool isPlainKeyCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'.' || u == u'-';
}

std::optional<QString> decodedIniKey(const QString &stored)
{
    if (stored == u"_")
        return QString();
    QString key;
    for (qsizetype i = 0; i < stored.size();) {
        if (isPlainKeyCharacter(stored[i])) {
            key += stored[i++];
            continue;
        }
        const QStringView hex = QStringView(stored).sliced(i + 1).first(std::min<qsizetype>(4, stored.size() - i - 1));
        bool ok = false;
        const ushort unit = hex.toUShort(&ok, 16);
        if (stored[i] != u'_' || hex.size() != 4 || !ok || hex.toString().toUpper() != hex)
            return std::nullopt;
        key += QChar(unit);
        i += 5;
    }
    return key;
}

std::optional<SettingsValue> decodedIniValue(const QVariant &stored)
{
    if (stored.metaType().id() != QMetaType::QString)
        return std::nullopt;
    const QString text = stored.toString();
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0)
        return std::nullopt;
    const QStringView tag = QStringView(text).first(colon);
    const QStringView payload = QStringView(text).sliced(colon + 1);
    if (tag == u"string")
        return SettingsValue(std::in_place_type<QString>, payload.toString());
    if (tag == u"data") {
        auto decoded = QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        return SettingsValue(std::in_place_type<QByteArray>, *decoded);
    }
    if (tag == u"bool" && (payload == u"true" || payload == u"false"))
        return SettingsValue(std::in_place_type<bool>, payload == u"true");
    if (tag == u"int") {
        bool ok = false;
        const qint64 integer = payload.toLongLong(&ok);
        return ok ? std::optional(SettingsValue(std::in_place_type<qint64>, integer)) : std::nullopt;
    }
    if (tag == u"double") {
        if (std::optional<double> number = numberFromText(payload))
            return SettingsValue(std::in_place_type<double>, *number);
    }
    return std::nullopt;
}

// An ini value as the file gave it: Qt reads an unquoted value with commas as a list.
QByteArray iniValueText(const QVariant &stored)
{
    if (stored.metaType().id() == QMetaType::QStringList)
        return stored.toStringList().join(u", "_s).toUtf8();
    return stored.toString().toUtf8();
}

} // namespace

QByteArray encodeSettingsFile(const SettingsValues &values)
{
    // Laid out as Qt's indented writer lays out the object of the entries, without building it:
    // a saved library would be parsed into it only to be written out again. The members come in
    // Qt's order of keys, which an object of the keys alone gives.
    QList<const SettingsValue *> entries;
    entries.reserve(values.size());
    QJsonObject order;
    for (auto it = values.begin(); it != values.end(); ++it) {
        order.insert(it.key(), qint64(entries.size()));
        entries.append(&it.value());
    }
    QByteArray out = "{\n";
    for (auto it = order.begin(); it != order.end(); ++it) {
        if (it != order.begin())
            out.append(",\n");
        out.append("    ");
        appendJSONString(it.key(), out);
        out.append(": ");
        appendEntry(*entries.at(it.value().toInteger()), out);
    }
    out.append(order.isEmpty() ? "}\n" : "\n}\n");
    return out;
}

bool isBlankSettingsFile(const QByteArray &bytes)
{
    return withoutByteOrderMark(bytes).trimmed().isEmpty();
}

bool isIniSettingsFile(const QByteArray &bytes)
{
    return withoutByteOrderMark(bytes).trimmed().startsWith('[');
}

DecodedSettings decodeSettingsFile(const QByteArray &bytes)
{
    DecodedSettings result;
    const QByteArrayView text = withoutByteOrderMark(bytes);
    const qsizetype open = text.indexOf('{');
    if (open < 0 || !text.first(open).trimmed().isEmpty())
        result.whole = false;
    if (open < 0)
        return result;
    MemberScanner scanner(text.sliced(open + 1));
    bool closed = scanner.take('}');
    while (!closed) {
        const std::optional<QByteArrayView> keyText = scanner.string();
        const std::optional<QJsonValue> key = keyText ? jsonValue(*keyText) : std::nullopt;
        if (!key || !scanner.take(':')) {
            result.whole = false;
            return result;
        }
        bool cut = false;
        const QByteArrayView entry = scanner.value(cut);
        const std::optional<QJsonValue> parsed = cut ? std::nullopt : jsonValue(entry);
        std::optional<SettingsValue> value = parsed ? decodedEntry(*parsed) : std::nullopt;
        // A member named twice: the last one counts, as when the whole object is parsed. (Assigned
        // through [], as below: GCC 12 at -O3 warns falsely inside insert()'s copy of the variant.)
        if (value) {
            result.values[key->toString()] = std::move(*value);
            result.unreadable.remove(key->toString());
        } else {
            result.values.remove(key->toString());
            result.unreadable.insert(key->toString(), entry.toByteArray());
            result.whole = false;
        }
        if (cut || (!scanner.take(',') && !(closed = scanner.take('}')))) {
            result.whole = false;
            return result;
        }
    }
    scanner.skipSpace();
    if (!scanner.atEnd())
        result.whole = false;
    return result;
}

IniSettings readIniSettingsFile(const QString &filePath)
{
    const QSettings settings(filePath, QSettings::IniFormat);
    IniSettings result;
    result.readable = settings.status() == QSettings::NoError;
    for (const QString &storedKey : settings.allKeys()) {
        const std::optional<QString> key = decodedIniKey(storedKey);
        const QVariant stored = settings.value(storedKey);
        std::optional<SettingsValue> value = key ? decodedIniValue(stored) : std::nullopt;
        if (value) {
            result.values[*key] = std::move(*value);
            continue;
        }
        result.whole = false;
        if (key)
            result.unreadable.insert(*key, iniValueText(stored));
    }
    return result;
}

} // namespace veltrane
