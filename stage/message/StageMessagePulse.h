#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace veltrane {

// The heartbeat the application writes to Vigilo, one per line on Vigilo's standard input:
//   {"port":4031,"original":"…","owned":"…","pending":"…","clean":false}\n
// Compact JSON followed by one line feed; "pending" is left out when there is none. A reader
// takes the keys in any order, treats a missing or null "pending" as none, ignores unknown keys
// and requires the other four.
struct StageMessagePulse {
    qint64 port = 0;
    QString original;
    QString owned;
    std::optional<QString> pending;
    bool clean = false;

    // What Vigilo accepts: longer lines and texts, and ports outside 1..65535, are skipped.
    static constexpr qsizetype maximumLineBytes = 65535;
    static constexpr qsizetype maximumTextLength = 8192; // user-perceived characters

    // The bytes of one line, the line feed included.
    QByteArray line() const;

    // Decodes one JSON object; throws json::DecodingError when a required key is missing, null or
    // of the wrong type (a port that is no integer included). No limits are applied.
    static StageMessagePulse decode(QByteArrayView json);

    // One input line (without its terminator) as Vigilo reads it: ill-formed UTF-8 repaired, then
    // decoded and held to every limit above. None when the line is to be skipped.
    static std::optional<StageMessagePulse> readLine(QByteArrayView line);

    bool operator==(const StageMessagePulse &) const = default;
};

} // namespace veltrane
