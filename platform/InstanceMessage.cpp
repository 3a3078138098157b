/*
 * Makes and reads the one line that a second start passes to the running instance. Writer and
 * reader both test with isCallbackURL, so a line built here is also accepted here.
 */
#include "platform/InstanceMessage.h"
#include "platform/URLParts.h"

#include <algorithm>

namespace veltrane {

namespace {

constexpr QByteArrayView showLine = "show";
constexpr QStringView callbackScheme = u"org.norbek.veltrane";

} // namespace

bool isCallbackURL(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > maximumCallbackURLLength)
        return false;
    // Spaces, control bytes, DEL and every byte of a non-ASCII UTF-8 character fail here, so
    // fromLatin1 below loses nothing.
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; }))
        return false;
    const auto parts = splitURL(QString::fromLatin1(text));
    return parts && parts->scheme.compare(callbackScheme, Qt::CaseInsensitive) == 0;
}

QByteArray instanceMessageLine(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        const QByteArray bytes = argument.toUtf8();
        if (isCallbackURL(bytes))
            return bytes;
    }
    return showLine.toByteArray();
}

std::optional<InstanceMessage> readInstanceMessage(QByteArrayView line)
{
    if (line == showLine)
        return InstanceMessage {};
    if (isCallbackURL(line))
        return InstanceMessage {InstanceMessage::Kind::callbackURL, QString::fromLatin1(line)};
    return std::nullopt;
}

} // namespace veltrane
