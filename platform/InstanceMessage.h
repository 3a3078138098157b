#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrane {

// The one line a second start sends to the running instance over its local socket, ended by
// "\n": either "show" (bring the main window forward) or a callback URL of the scheme
// "org.norbek.veltrane" (the sign-in flow's redirect), at most maximumCallbackURLLength bytes
// of printable ASCII. Nothing else is a message.
struct InstanceMessage {
    enum class Kind { show, callbackURL };

    Kind kind = Kind::show;
    // The callback URL as received; empty for show.
    QString url;

    bool operator==(const InstanceMessage &) const = default;
};

inline constexpr qsizetype maximumCallbackURLLength = 8 * 1024;
// The longest line a receiver reads, its "\n" included.
inline constexpr qsizetype maximumInstanceLineLength = maximumCallbackURLLength + 1;

// True for a URL of the application's own scheme (compared without case, as schemes are) that
// fits the limit and holds only printable ASCII, so it can never end the line early.
bool isCallbackURL(QByteArrayView text);

// The line (without its "\n") for a second start's arguments, program name excluded: the first
// argument that is a callback URL, else "show". Every other argument is ignored.
QByteArray instanceMessageLine(const QStringList &arguments);

// Reads one received line without its "\n"; nullopt for anything that is not a message.
std::optional<InstanceMessage> readInstanceMessage(QByteArrayView line);

} // namespace veltrane
