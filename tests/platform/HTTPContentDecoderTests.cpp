// Compressed answers: a body that decodes past the session's limit ends with bodyTooLarge after
// costing the process a few times the limit (besides the window its encoding needs), over http
// and https, whether it arrives in one write or in pieces; an honest one under the limit still
// reads.
#include "tests/support/QtPrinters.h"

#include "platform/HTTPSession.h"
#include "tests/platform/HTTPSendOutcome.h"
#include "tests/support/StubEvents.h"
#include "tests/support/StubHTTPServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <QFile>

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::chrono_literals;

namespace {

using Answer = StubHTTPServer::Answer;

constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 limit = 4 * MiB;

// The process's peak resident memory since the last reset: the kernel's own high-water mark, so
// a buffer that lived only inside one call still counts, whatever the timing.
class PeakMemory {
public:
    // Sets the peak to what the process holds now; false where the kernel does not allow it.
    static bool reset()
    {
        QFile file(QStringLiteral("/proc/self/clear_refs"));
        return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
    }
    static qint64 peakBytes() { return statusKilobytes("VmHWM:") * 1024; }
    static qint64 currentBytes() { return statusKilobytes("VmRSS:") * 1024; }

private:
    static qint64 statusKilobytes(const QByteArray &field)
    {
        QFile file(QStringLiteral("/proc/self/status"));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("no /proc/self/status");
        for (const QByteArray &line : file.readAll().split('\n'))
            if (line.startsWith(field))
                return line.mid(field.size()).trimmed().split(' ').first().toLongLong();
        throw std::runtime_error("no such field");
    }
};

enum class Encoding { gzip, brotli, zstd };

const char *contentEncoding(Encoding encoding)
{
    switch (encoding) {
    case Encoding::gzip:
        return "gzip";
    case Encoding::brotli:
        return "br";
    case Encoding::zstd:
        return "zstd";
    }
    return "";
}

// The window a decoder keeps for each body these tests send: the largest each encoding allows
// (zstd's as HTTP's zstd encoding limits it).
qint64 windowBytes(Encoding encoding)
{
    switch (encoding) {
    case Encoding::gzip:
        return 32 * 1024;
    case Encoding::brotli:
        return 16 * MiB;
    case Encoding::zstd:
        return 8 * MiB;
    }
    return 0;
}

// `size` zero bytes compressed in a stream, with the largest window the encoding allows (or
// `zstdWindowLog`), the way a server that wants to cost its client most would send them.
QByteArray compressedZeros(Encoding encoding, qint64 size, int zstdWindowLog = 23)
{
    static const std::array<char, 64 * 1024> zeros {};
    QByteArray out;
    std::array<char, 64 * 1024> buffer;
    qint64 left = size;
    const auto nextInput = [&left] {
        const qint64 piece = std::min<qint64>(left, zeros.size());
        left -= piece;
        return piece;
    };
    switch (encoding) {
    case Encoding::gzip: {
        z_stream stream {};
        if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflateInit2");
        int flush = Z_NO_FLUSH;
        do {
            const qint64 piece = nextInput();
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.data()));
            stream.avail_in = uInt(piece);
            flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
            do {
                stream.next_out = reinterpret_cast<Bytef *>(buffer.data());
                stream.avail_out = buffer.size();
                deflate(&stream, flush);
                out.append(buffer.data(), qsizetype(buffer.size() - stream.avail_out));
            } while (stream.avail_out == 0);
        } while (flush != Z_FINISH);
        deflateEnd(&stream);
        return out;
    }
    case Encoding::brotli: {
        BrotliEncoderState *state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
        BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, 5);
        BrotliEncoderSetParameter(state, BROTLI_PARAM_LGWIN, BROTLI_MAX_WINDOW_BITS);
        bool finished = false;
        while (!finished) {
            const qint64 piece = nextInput();
            const BrotliEncoderOperation operation = left == 0 ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
            std::size_t available = std::size_t(piece);
            auto next = reinterpret_cast<const uint8_t *>(zeros.data());
            do {
                std::size_t room = buffer.size();
                auto outNext = reinterpret_cast<uint8_t *>(buffer.data());
                if (!BrotliEncoderCompressStream(state, operation, &available, &next, &room, &outNext, nullptr))
                    throw std::runtime_error("BrotliEncoderCompressStream");
                out.append(buffer.data(), qsizetype(buffer.size() - room));
            } while (available > 0 || BrotliEncoderHasMoreOutput(state));
            finished = operation == BROTLI_OPERATION_FINISH && BrotliEncoderIsFinished(state);
        }
        BrotliEncoderDestroyInstance(state);
        return out;
    }
    case Encoding::zstd: {
        ZSTD_CCtx *context = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
        ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, zstdWindowLog);
        bool finished = false;
        while (!finished) {
            const qint64 piece = nextInput();
            const ZSTD_EndDirective directive = left == 0 ? ZSTD_e_end : ZSTD_e_continue;
            ZSTD_inBuffer in {zeros.data(), std::size_t(piece), 0};
            std::size_t remaining = 0;
            do {
                ZSTD_outBuffer output {buffer.data(), buffer.size(), 0};
                remaining = ZSTD_compressStream2(context, &output, &in, directive);
                if (ZSTD_isError(remaining))
                    throw std::runtime_error("ZSTD_compressStream2");
                out.append(buffer.data(), qsizetype(output.pos));
            } while (in.pos < in.size || (directive == ZSTD_e_end && remaining > 0));
            finished = directive == ZSTD_e_end;
        }
        ZSTD_freeCCtx(context);
        return out;
    }
    }
    return out;
}

// Each body is made once for the whole run.
const QByteArray &bomb(Encoding encoding, qint64 decodedSize)
{
    static std::map<std::pair<Encoding, qint64>, QByteArray> made;
    auto found = made.find({encoding, decodedSize});
    if (found == made.end())
        found = made.emplace(std::pair {encoding, decodedSize}, compressedZeros(encoding, decodedSize)).first;
    return found->second;
}

class HTTPCompressedAnswerTest : public ::testing::TestWithParam<bool> {
protected:
    bool https() const { return GetParam(); }

    void SetUp() override
    {
        server = https() ? std::make_unique<StubHTTPServer>(
                     QHostAddress::LocalHost, quint16(0), testTLSIdentity().serverConfiguration())
                         : std::make_unique<StubHTTPServer>();
        HTTPSession::Configuration configuration {.maximumBodyBytes = limit};
        if (https())
            configuration.trustedAuthorities = {testTLSIdentity().authority};
        session = std::make_unique<HTTPSession>(configuration, clock);
        // One plain answer first, so that what every request needs once (Qt's HTTP thread, TLS)
        // is there before anything is measured.
        server->enqueue(Answer {200, {}, "ready"});
        auto outcome = std::make_shared<HTTPSendOutcome>();
        captureSend(session->send({server->url(QStringLiteral("/ready"))}), outcome);
        ASSERT_TRUE(processEventsUntil([&] { return outcome->done; }));
        ASSERT_TRUE(outcome->response);
    }

    struct Sent {
        std::shared_ptr<HTTPSendOutcome> outcome;
        qint64 growth = 0; // how far the process's peak rose above what it held before
    };

    Sent send(Encoding encoding, const QByteArray &body, bool inPieces)
    {
        Answer answer {200, {{"Content-Encoding", contentEncoding(encoding)}}, body};
        if (inPieces) {
            const int pieceSize = int(std::max<qsizetype>(64, (answer.head().size() + body.size()) / 4 + 1));
            answer = Answer::inPieces(answer, pieceSize, 5ms);
        }
        server->enqueue(answer);
        Sent sent {std::make_shared<HTTPSendOutcome>()};
        const qint64 before = PeakMemory::currentBytes();
        PeakMemory::reset();
        captureSend(session->send({server->url(QStringLiteral("/poll"))}), sent.outcome);
        EXPECT_TRUE(processEventsUntil([&] { return sent.outcome->done; }, 20s));
        sent.growth = PeakMemory::peakBytes() - before;
        return sent;
    }

    VirtualClock clock;
    std::unique_ptr<StubHTTPServer> server;
    std::unique_ptr<HTTPSession> session;
};

TEST_P(HTTPCompressedAnswerTest, ABodyThatDecodesPastTheLimitEndsTooLargeHavingCostAFewTimesTheLimit)
{
    if (!PeakMemory::reset())
        GTEST_SKIP() << "this kernel does not let a process reset its peak memory";
    const struct {
        const char *name;
        qint64 decodedSize;
    } sizes[] = {
        {"just past the limit", limit + 1},
        {"64 times the limit", 64 * limit},
    };
    for (const Encoding encoding : {Encoding::gzip, Encoding::brotli, Encoding::zstd}) {
        for (const auto &size : sizes) {
            const QByteArray &body = bomb(encoding, size.decodedSize);
            for (const bool inPieces : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                    << contentEncoding(encoding) << ", " << size.name << " (" << body.size() << " bytes sent), "
                    << (inPieces ? "in pieces" : "in one write"));
                const Sent sent = send(encoding, body, inPieces);
                EXPECT_EQ(sent.outcome->error, HTTPError::bodyTooLarge);
                // The body grows by doubling (under AddressSanitizer every smaller copy stays held
                // a while); the decoder may hold its window twice for a moment, while it grows it.
                EXPECT_LE(sent.growth, 6 * limit + 2 * windowBytes(encoding))
                    << "grew by " << sent.growth / MiB << " MiB";
            }
        }
    }
}

TEST_P(HTTPCompressedAnswerTest, AnHonestCompressedBodyUnderTheLimitReadsWhole)
{
    for (const Encoding encoding : {Encoding::gzip, Encoding::brotli, Encoding::zstd}) {
        for (const bool inPieces : {false, true}) {
            SCOPED_TRACE(::testing::Message() << contentEncoding(encoding) << (inPieces ? ", in pieces" : ""));
            const Sent sent = send(encoding, bomb(encoding, limit), inPieces);
            ASSERT_TRUE(sent.outcome->response);
            EXPECT_EQ(sent.outcome->response->body, QByteArray(limit, '\0'));
        }
    }
}

TEST_P(HTTPCompressedAnswerTest, AZstdBodyThatAsksForAWindowPast8MiBIsRefused)
{
    // Sent in pieces of a stream whose length the encoder was not told: the frame asks for the
    // whole window (128 MiB), however short the body.
    const Sent sent = send(Encoding::zstd, compressedZeros(Encoding::zstd, limit / 2, 27), false);
    EXPECT_EQ(sent.outcome->error, HTTPError::other);
}

INSTANTIATE_TEST_SUITE_P(HTTPAndHTTPS, HTTPCompressedAnswerTest, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "https" : "http"; });

} // namespace
