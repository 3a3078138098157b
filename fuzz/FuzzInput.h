#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <cstddef>
#include <cstdint>

namespace veltrane::fuzz {

// The input as a run of messages of one stream, split at NUL bytes: JSON and the text packets
// never hold a raw NUL, so the fuzzer can reach states that only a sequence of messages makes.
inline QList<QByteArrayView> messagesOf(const uint8_t *data, size_t size)
{
    QList<QByteArrayView> messages;
    const auto *bytes = reinterpret_cast<const char *>(data);
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || bytes[i] == '\0') {
            messages.append(QByteArrayView(bytes + start, qsizetype(i - start)));
            start = i + 1;
        }
    }
    return messages;
}

// A request head cut down to its request line and its Host lines (a line whose first five bytes
// are "host:" in any case), joined again with CR LF: what an HTTP head parser of ours may look at.
// CR LF is ASCII, so cutting at it never splits a UTF-8 sequence.
inline QByteArray requestAndHostLines(QByteArrayView head)
{
    const QByteArray bytes = head.toByteArray();
    QList<QByteArray> kept;
    qsizetype start = 0;
    for (qsizetype index = 0;; ++index) {
        const qsizetype end = bytes.indexOf("\r\n", start);
        const QByteArray line = bytes.mid(start, end < 0 ? -1 : end - start);
        // Non-ASCII characters never lower-case to these five, so the bytes decide.
        if (index == 0 || (line.size() >= 5 && line.first(5).toLower() == "host:"))
            kept.append(line);
        if (end < 0)
            break;
        start = end + 2;
    }
    return kept.join("\r\n");
}

} // namespace veltrane::fuzz
