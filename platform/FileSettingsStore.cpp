#include "platform/FileSettingsStore.h"

#include <QLocale>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>

// File format: an ini file (QSettings) with one entry per key, all in [General]:
//   <encoded key>=<type tag>:<payload>
// Keys keep [A-Za-z0-9.-] and write every other UTF-16 unit as "_XXXX" (upper-case hex); the
// empty key is "_". QSettings would otherwise take "/" and "\" as group separators.
// Tags: "data" (base64), "string" (as is), "bool" ("true"/"false"), "int" (decimal),
// "double" (shortest round-trip text, "-0", "inf", "-inf", "nan").

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(lcSettings, "veltrane.platform.settings")

bool isPlainKeyCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'.' || u == u'-';
}

QString encodedKey(const QString &key)
{
    if (key.isEmpty())
        return u"_"_s;
    QString result;
    result.reserve(key.size());
    for (QChar c : key) {
        if (isPlainKeyCharacter(c))
            result += c;
        else
            result += u'_' + QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    }
    return result;
}

QString numberText(double value)
{
    if (value == 0 && std::signbit(value))
        return u"-0"_s;
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString encodedValue(const SettingsValue &value)
{
    struct Encoder {
        QString operator()(const QByteArray &data) const { return u"data:"_s + QString::fromLatin1(data.toBase64()); }
        QString operator()(const QString &text) const { return u"string:"_s + text; }
        QString operator()(bool flag) const { return flag ? u"bool:true"_s : u"bool:false"_s; }
        QString operator()(qint64 integer) const { return u"int:"_s + QString::number(integer); }
        QString operator()(double number) const { return u"double:"_s + numberText(number); }
    };
    return std::visit(Encoder {}, value);
}

std::optional<SettingsValue> decodedValue(const QVariant &stored)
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
    bool ok = false;
    if (tag == u"int") {
        const qint64 integer = payload.toLongLong(&ok);
        return ok ? std::optional(SettingsValue(std::in_place_type<qint64>, integer)) : std::nullopt;
    }
    if (tag == u"double") {
        const double number = payload.toDouble(&ok);
        return ok ? std::optional(SettingsValue(std::in_place_type<double>, number)) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace

FileSettingsStore::FileSettingsStore(const QString &filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
    // Write through a temporary file and rename, never in place (Qt's default, stated here
    // because losing it would let a crash leave half a file).
    m_settings->setAtomicSyncRequired(true);
    m_readable = m_settings->status() == QSettings::NoError;
    if (!m_readable)
        qCWarning(lcSettings) << "cannot read the settings file" << filePath << m_settings->status()
                              << "- its values read as missing";
}

FileSettingsStore::~FileSettingsStore() = default;

QString FileSettingsStore::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + u"/Veltrane.conf"_s;
}

void FileSettingsStore::remove(const QString &key)
{
    touch(key);
    m_settings->remove(encodedKey(key));
    sync();
}

std::optional<SettingsValue> FileSettingsStore::value(const QString &key) const
{
    if (!m_readable && !m_touched.contains(key))
        return std::nullopt;
    return decodedValue(m_settings->value(encodedKey(key)));
}

void FileSettingsStore::setValue(const QString &key, SettingsValue value)
{
    touch(key);
    m_settings->setValue(encodedKey(key), encodedValue(value));
    sync();
}

void FileSettingsStore::touch(const QString &key)
{
    if (!m_readable)
        m_touched.insert(key);
}

// After every change, so a crash loses nothing already set.
void FileSettingsStore::sync()
{
    m_settings->sync();
    // QSettings keeps the first error it met, so only a store that opened cleanly can tell.
    if (m_readable && m_settings->status() != QSettings::NoError && !m_reportedWriteFailure) {
        m_reportedWriteFailure = true;
        qCWarning(lcSettings) << "cannot write the settings file" << m_settings->fileName() << m_settings->status();
    }
}

} // namespace veltrane
