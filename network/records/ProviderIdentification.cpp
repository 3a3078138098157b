/*
 * Recognises a ProPresenter version answer and extracts a displayable computer name from it. The
 * host description test comes first and acts as a gate: a name is read only from an answer that
 * passes it, then goes through trimming, the byte limit and the character tests. A failed step
 * ends in nullopt, and no state is kept between calls.
 */
#include "network/records/ProviderIdentification.h"

#include "platform/Text.h"

#include <QChar>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

constexpr qsizetype hostDescriptionLengthLimit = 100;
constexpr qsizetype computerNameByteLimit = 255;

// Spaces and tabs only: a line break at either end must reject the name, not vanish.
bool isSpaceOrTab(QChar c)
{
    // Tab is a control character by category, so it needs its own test; the category test also
    // takes in U+00A0 and U+3000.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QStringView trimmedSpacesAndTabs(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSpaceOrTab(text[start]))
        ++start;
    while (end > start && isSpaceOrTab(text[end - 1]))
        --end;
    return text.sliced(start, end - start);
}

bool isLineBreak(char32_t c)
{
    return (c >= 0x000A && c <= 0x000D) || c == 0x0085 || c == 0x2028 || c == 0x2029;
}

bool containsLineBreak(QStringView text)
{
    for (const char32_t c : text.toUcs4()) {
        if (isLineBreak(c))
            return true;
    }
    return false;
}

} // namespace

std::optional<QString> proPresenterHostDescription(const QJsonObject &version)
{
    const QJsonValue apiVersion = version.value(u"api_version"_s);
    if (!apiVersion.isString() || apiVersion.toString() != u"v1")
        return std::nullopt;
    const QJsonValue description = version.value(u"host_description"_s);
    if (!description.isString())
        return std::nullopt;
    QString text = description.toString();
    if (graphemeCount(text) > hostDescriptionLengthLimit || !text.contains(u"ProPresenter", Qt::CaseSensitive))
        return std::nullopt;
    return text;
}

std::optional<QString> parseProPresenterComputerName(const QJsonValue &version)
{
    if (!version.isObject())
        return std::nullopt;
    const QJsonObject object = version.toObject();
    if (!proPresenterHostDescription(object))
        return std::nullopt;
    const QJsonValue name = object.value(u"name"_s);
    if (!name.isString())
        return std::nullopt;
    return validComputerName(name.toString());
}

std::optional<QString> validComputerName(const std::optional<QString> &name)
{
    if (!name)
        return std::nullopt;
    const QStringView trimmed = trimmedSpacesAndTabs(*name);
    // Bytes are counted after trimming: 127 two-byte letters make 254 and pass, 128 make 256 and
    // fail.
    if (trimmed.isEmpty() || trimmed.toUtf8().size() > computerNameByteLimit)
        return std::nullopt;
    // Both tests are needed: U+2028 and U+2029 are separators by category, which the control test
    // lets through. A tab left inside the name is rejected here.
    if (containsLineBreak(trimmed) || containsControlCharacters(trimmed))
        return std::nullopt;
    return trimmed.toString();
}

bool containsControlCharacters(QStringView text)
{
    // Whole code points are needed, since a format character above U+FFFF would otherwise show up
    // as two surrogates.
    for (const char32_t c : text.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return true;
    }
    return false;
}

} // namespace veltrane
