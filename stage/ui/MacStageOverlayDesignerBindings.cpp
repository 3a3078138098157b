// The texts of the colour and size bindings: a stored colour read and written, a size's label.
#include "stage/ui/MacStageOverlayDesigner.h"

#include "platform/Text.h"

#include <cmath>
#include <limits>

namespace veltrane {

QColor MacStageOverlayDesigner::colorFromText(const QString &text)
{
    // The first character as a person sees it, whatever it is (normally "#").
    const QString rest = text.mid(graphemePrefix(text, 1).size());
    const auto hexDigit = [](char16_t c) {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        return -1;
    };
    quint64 number = 0;
    bool ok = !rest.isEmpty();
    for (qsizetype index = 0; ok && index < rest.size(); ++index) {
        const int digit = hexDigit(rest[index].unicode());
        number = number * 16 + quint64(std::max(digit, 0));
        ok = digit >= 0 && number <= std::numeric_limits<quint32>::max();
    }
    const quint32 value = ok ? quint32(number) : 0;
    return QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

std::optional<QString> MacStageOverlayDesigner::textFromColor(const QColor &color)
{
    if (!color.isValid())
        return std::nullopt;
    const QColor srgb = color.toRgb();
    // std::round takes halves away from zero.
    const auto component = [](float value) { return int(std::round(double(value) * 255)); };
    return QString::asprintf(
        "#%02X%02X%02X", component(srgb.redF()), component(srgb.greenF()), component(srgb.blueF()));
}

QString MacStageOverlayDesigner::sizeLabel(const QString &name, double value)
{
    return name + QStringLiteral(" \u00B7 ") + QString::number(qint64(std::trunc(value))) + u'%';
}

} // namespace veltrane
