#pragma once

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

} // namespace veltrane::fuzz
