#include "platform/HTTPContentDecoder.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <array>

namespace veltrane {

namespace {

constexpr std::size_t chunkSize = 16 * 1024;

class ZlibDecoder final : public HTTPContentDecoder {
public:
    ZlibDecoder()
    {
        // 32 more than the window: a gzip or a zlib header, whichever the body starts with.
        m_initialised = inflateInit2(&m_stream, MAX_WBITS + 32) == Z_OK;
        m_ok = m_initialised;
    }
    ~ZlibDecoder() override
    {
        if (m_initialised)
            inflateEnd(&m_stream);
    }

    bool decode(QByteArrayView input, QByteArray &output) override
    {
        if (!m_ok)
            return false;
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data()));
        m_stream.avail_in = static_cast<uInt>(input.size());
        std::array<char, chunkSize> chunk;
        do {
            m_stream.next_out = reinterpret_cast<Bytef *>(chunk.data());
            m_stream.avail_out = chunk.size();
            const int result = inflate(&m_stream, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
                return m_ok = false;
            output.append(chunk.data(), qsizetype(chunk.size() - m_stream.avail_out));
            if (result != Z_OK)
                break; // the stream's end (what follows it is ignored), or nothing more to do
        } while (m_stream.avail_in > 0 || m_stream.avail_out == 0);
        return true;
    }

private:
    z_stream m_stream {};
    bool m_initialised = false;
    bool m_ok = false; // no error so far
};

class BrotliDecoder final : public HTTPContentDecoder {
public:
    BrotliDecoder()
        : m_state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr))
    {
    }
    ~BrotliDecoder() override { BrotliDecoderDestroyInstance(m_state); }

    bool decode(QByteArrayView input, QByteArray &output) override
    {
        if (!m_state)
            return false;
        auto next = reinterpret_cast<const uint8_t *>(input.data());
        std::size_t available = input.size();
        std::array<uint8_t, chunkSize> chunk;
        for (;;) {
            uint8_t *out = chunk.data();
            std::size_t room = chunk.size();
            const BrotliDecoderResult result
                = BrotliDecoderDecompressStream(m_state, &available, &next, &room, &out, nullptr);
            output.append(reinterpret_cast<const char *>(chunk.data()), qsizetype(chunk.size() - room));
            if (result == BROTLI_DECODER_RESULT_ERROR)
                return false;
            if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
                return true;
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
    }
    ~ZstdDecoder() override { ZSTD_freeDStream(m_stream); }

    bool decode(QByteArrayView input, QByteArray &output) override
    {
        if (!m_stream)
            return false;
        ZSTD_inBuffer in {input.data(), std::size_t(input.size()), 0};
        std::array<char, chunkSize> chunk;
        for (;;) {
            ZSTD_outBuffer out {chunk.data(), chunk.size(), 0};
            const std::size_t result = ZSTD_decompressStream(m_stream, &out, &in);
            if (ZSTD_isError(result))
                return false;
            output.append(chunk.data(), qsizetype(out.pos));
            // All input taken and the output not filled: nothing more to flush for now.
            if (in.pos == in.size && out.pos < out.size)
                return true;
        }
    }

private:
    ZSTD_DStream *m_stream;
};

} // namespace

std::unique_ptr<HTTPContentDecoder> HTTPContentDecoder::forEncoding(QByteArrayView contentEncoding)
{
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
