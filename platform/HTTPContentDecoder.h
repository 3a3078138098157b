#pragma once

#include <QByteArrayView>

#include <functional>
#include <memory>

namespace veltrane {

// Decodes a body sent with a Content-Encoding the client offered (zstd, br, gzip, deflate; the
// last two with a gzip or zlib wrapper), piece by piece as it arrives.
//
// It never holds more than one step of decoded bytes: what it decodes goes to the caller in steps
// of at most `stepBytes`, and the caller can stop it after any step, so a small answer that
// expands without end costs the caller's limit and no more. Besides that a decoder keeps the
// window its encoding needs: 32 KiB for gzip and deflate, at most 8 MiB for zstd (a frame that
// asks for more is refused, as HTTP's zstd encoding allows), at most 16 MiB for br.
class HTTPContentDecoder {
public:
    static constexpr qsizetype stepBytes = 16 * 1024;

    // Takes one step of decoded bytes; false to stop decoding.
    using Sink = std::function<bool(QByteArrayView)>;

    enum class Result {
        taken, // the input was decoded, all that it gave handed over
        stopped, // the sink stopped it; the rest of the input is dropped
        undecodable, // the input is no valid body in this encoding
    };

    // A decoder for that Content-Encoding value, or null when the body is to be kept as sent
    // (none, or an encoding the client does not know).
    static std::unique_ptr<HTTPContentDecoder> forEncoding(QByteArrayView contentEncoding);

    virtual ~HTTPContentDecoder() = default;
    // Decodes `input`, the next piece of the body, handing the decoded bytes to `sink`. Once it
    // was stopped or found the body undecodable, the body is over: it is called no more.
    virtual Result decode(QByteArrayView input, const Sink &sink) = 0;
};

} // namespace veltrane
