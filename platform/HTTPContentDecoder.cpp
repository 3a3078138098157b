/*
 * Decodes compressed bodies through zlib, brotli and zstd behind one interface. forEncoding()
 * picks the decoder, whose library state lives in a member so that a body may be cut at any byte
 * between two decode() calls. Each call fills a step buffer on the stack, checks for an error,
 * hands the step to the sink and goes round again while more output may be pending. A decoder
 * whose library state could not be set up reports undecodable at its first call.
 */
#include "platform/HTTPContentDecoder.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <array>

namespace veltrane {

namespace {

using Result = HTTPContentDecoder::Result;
using Step = std::array<char, HTTPContentDecoder::stepBytes>;

// The largest zstd window HTTP's zstd encoding asks a client to accept (8 MiB).
constexpr int zstdWindowLogLimit = 23;

// Hands one step to the sink, unless it is empty.
bool handOver(const HTTPContentDecoder::Sink &sink, const Step &step, std::size_t size)
{
    // A turn can yield nothing, for instance when the input held only part of a header; that
    // counts as success, and the sink is not called.
    return size == 0 || sink(QByteArrayView(step.data(), qsizetype(size)));
}

class ZlibDecoder final : public HTTPContentDecoder {
public:
    ZlibDecoder()
    {
        // 32 more than the window: a gzip or a zlib header, whichever the body starts with.
        m_initialised = inflateInit2(&m_stream, MAX_WBITS + 32) == Z_OK;
    }
    ~ZlibDecoder() override
    {
        // inflateEnd() is due only for a stream that inflateInit2() has set up.
        if (m_initialised)
            inflateEnd(&m_stream);
    }

    Result decode(QByteArrayView input, const Sink &sink) override
    {
        if (!m_initialised)
            return Result::undecodable;
        // zlib declares its input pointer without const, but inflate() only reads through it.
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data()));
        m_stream.avail_in = static_cast<uInt>(input.size());
        Step step;
        // A full step may mean that zlib still holds output, so the loop goes on even with no
        // input left. Input that expands to 40000 bytes arrives as steps of 16384, 16384 and 7232.
        do {
            m_stream.next_out = reinterpret_cast<Bytef *>(step.data());
            m_stream.avail_out = step.size();
            const int result = inflate(&m_stream, Z_NO_FLUSH);
            // Z_BUF_ERROR only says that no progress was possible. It comes up when the output so
            // far filled a step exactly and the extra turn finds nothing more, so it must not fail
            // the body.
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
                return Result::undecodable;
            if (!handOver(sink, step, step.size() - m_stream.avail_out))
                return Result::stopped;
            if (result != Z_OK)
                break; // the stream's end (what follows it is ignored), or nothing more to do
        } while (m_stream.avail_in > 0 || m_stream.avail_out == 0);
        return Result::taken;
    }

private:
    // Zeroed because inflateInit2() reads the allocator fields, where null selects zlib's own, and
    // the input pointer.
    z_stream m_stream {};
    bool m_initialised = false;
};

class BrotliDecoder final : public HTTPContentDecoder {
public:
    BrotliDecoder()
        : m_state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr))
    {
    }
    // Destroying a null instance does nothing, so a failed creation needs no check here.
    ~BrotliDecoder() override { BrotliDecoderDestroyInstance(m_state); }

    Result decode(QByteArrayView input, const Sink &sink) override
    {
        if (!m_state)
            return Result::undecodable;
        auto next = reinterpret_cast<const uint8_t *>(input.data());
        // `available` and `next` are set once, outside the loop, because the library advances
        // them; only the output side starts afresh each turn.
        std::size_t available = input.size();
        Step step;
        for (;;) {
            auto out = reinterpret_cast<uint8_t *>(step.data());
            std::size_t room = step.size();
            const BrotliDecoderResult result
                = BrotliDecoderDecompressStream(m_state, &available, &next, &room, &out, nullptr);
            if (result == BROTLI_DECODER_RESULT_ERROR)
                return Result::undecodable;
            if (!handOver(sink, step, step.size() - room))
                return Result::stopped;
            // Both other results end the call: the stream is complete, or it needs the next piece
            // of the body.
            if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
                return Result::taken;
        }
    }

private:
    BrotliDecoderState *m_state;
};

class ZstdDecoder final : public HTTPContentDecoder {
public:
    ZstdDecoder()
        : m_stream(ZSTD_createDStream())
    {
        // A window log of 23 allows 1 << 23 = 8388608 bytes. If the limit cannot be set the stream
        // is given up, as it would otherwise run with the library's own, larger limit.
        if (m_stream && ZSTD_isError(ZSTD_DCtx_setParameter(m_stream, ZSTD_d_windowLogMax, zstdWindowLogLimit))) {
            ZSTD_freeDStream(m_stream);
            m_stream = nullptr;
        }
    }
    ~ZstdDecoder() override { ZSTD_freeDStream(m_stream); }

    Result decode(QByteArrayView input, const Sink &sink) override
    {
        if (!m_stream)
            return Result::undecodable;
        // Kept across the turns, since `in.pos` records how much has been consumed.
        ZSTD_inBuffer in {input.data(), std::size_t(input.size()), 0};
        Step step;
        for (;;) {
            ZSTD_outBuffer out {step.data(), step.size(), 0};
            const std::size_t result = ZSTD_decompressStream(m_stream, &out, &in);
            if (ZSTD_isError(result))
                return Result::undecodable;
            if (!handOver(sink, step, out.pos))
                return Result::stopped;
            // All input taken and the output not filled: nothing more to flush for now.
            if (in.pos == in.size && out.pos < out.size)
                return Result::taken;
        }
    }

private:
    ZSTD_DStream *m_stream;
};

} // namespace

std::unique_ptr<HTTPContentDecoder> HTTPContentDecoder::forEncoding(QByteArrayView contentEncoding)
{
    // The whole value is compared, so "GZIP" with spaces around it matches, while a list such as
    // "gzip, br" gives null.
    const QByteArrayView encoding = contentEncoding.trimmed();
    const auto is = [&](QByteArrayView name) { return encoding.compare(name, Qt::CaseInsensitive) == 0; };
    if (is("gzip") || is("deflate"))
        return std::make_unique<ZlibDecoder>();
    if (is("br"))
        return std::make_unique<BrotliDecoder>();
    if (is("zstd"))
        return std::make_unique<ZstdDecoder>();
    return nullptr;
}

} // namespace veltrane
