#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

namespace veltrane {

// Decodes a body sent with a Content-Encoding the client offered (zstd, br, gzip, deflate; the
// last two with a gzip or zlib wrapper), piece by piece as it arrives.
class HTTPContentDecoder {
public:
    // A decoder for that Content-Encoding value, or null when the body is to be kept as sent
    // (none, or an encoding the client does not know).
    static std::unique_ptr<HTTPContentDecoder> forEncoding(QByteArrayView contentEncoding);

    virtual ~HTTPContentDecoder() = default;
    // Appends what `input` decodes to onto `output`; false when the input cannot be decoded.
    virtual bool decode(QByteArrayView input, QByteArray &output) = 0;
};

} // namespace veltrane
