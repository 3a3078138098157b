/*
 * Chooses the name to show in three steps: the pretty name from the machine-info text, the host
 * name, then a fixed one. The length limit comes last, so it holds for whichever was chosen.
 */
#include "platform/ComputerName.h"

#include "platform/Text.h"
#include "platform/UTF8.h"

#include <QFile>
#include <QSysInfo>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

QString computerName(const std::optional<QString> &prettyHostName, const QString &hostName)
{
    QString name = prettyHostName.value_or(QString()).trimmed();
    if (name.isEmpty())
        name = hostName.trimmed();
    if (name.isEmpty())
        name = u"Veltrane Mac"_s;
    return graphemePrefix(name, 80);
}

std::optional<QString> prettyHostNameFromMachineInfo(QByteArrayView text)
{
    std::optional<QString> found;
    const QString decoded = decodeUTF8Repairing(text);
    for (QStringView line : QStringView(decoded).split(u'\n')) {
        line = line.trimmed();
        if (!line.startsWith(u"PRETTY_HOSTNAME="))
            continue;
        // 16 is the length of "PRETTY_HOSTNAME=".
        QStringView value = line.sliced(16);
        // The size check keeps a lone quote from serving as both ends; "Den" in matching quotes
        // gives Den, while mismatched quotes stay.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
            value = value.sliced(1, value.size() - 2);
        // A later line replaces an earlier one, even with none when its value is empty.
        found = value.isEmpty() ? std::nullopt : std::optional<QString>(value.toString());
    }
    return found;
}

QString systemComputerName()
{
    QFile file(u"/etc/machine-info"_s);
    std::optional<QString> pretty;
    if (file.open(QIODevice::ReadOnly))
        pretty = prettyHostNameFromMachineInfo(file.read(65536));
    return computerName(pretty, QSysInfo::machineHostName());
}

} // namespace veltrane
