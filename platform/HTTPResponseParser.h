#pragma once

#include "platform/HTTPTypes.h"

#include <QByteArray>

namespace veltrane {

// Reads one HTTP/1.1 answer from a connection's bytes as they arrive: the head (a 100 Continue
// before it skipped), then the body framed by chunked transfer encoding, Content-Length or the
// connection's close, none after HEAD, 1xx, 204 and 304.
class HTTPResponseParser {
public:
    enum class State { head, body, complete, malformed };

    explicit HTTPResponseParser(bool answersHEAD)
        : m_answersHEAD(answersHEAD)
    {
    }

    // Reads `bytes`, appending the body's bytes (without chunk framing) to `body`. Bytes past the
    // end of the answer are kept aside (see hasExcess()).
    State read(QByteArrayView bytes, QByteArray &body);
    // The connection closed: completes an answer that runs until then. Any other answer that
    // is not complete was cut short.
    State readClose();

    bool answersHEAD() const { return m_answersHEAD; }
    State state() const { return m_state; }
    bool hasHead() const { return m_state != State::head && m_status != 0; }
    int statusCode() const { return m_status; }
    const HTTPHeaders &headers() const { return m_headers; } // as received, values trimmed
    // The first header of that name (any case), empty when none.
    QByteArray header(QByteArrayView name) const;
    // The answer left its connection fit for another request: it ended by its framing, said
    // neither "close" nor (HTTP/1.0) lacked "keep-alive", switched no protocol, and nothing
    // followed it.
    bool keepsConnection() const;
    bool hasExcess() const { return m_excess; }

    // A head larger than this is malformed.
    static constexpr qsizetype headLimit = 64 * 1024;

private:
    enum class Framing { none, length, chunked, close };
    enum class ChunkStep { size, data, dataEnd, trailers };

    void readHead();
    bool readStatusLine(QByteArrayView line);
    void startBody();
    void readBody(QByteArray &body);
    // The next line of m_buffer from m_offset, without its end; false when none is whole yet.
    bool takeLine(QByteArrayView &line);

    bool m_answersHEAD;
    State m_state = State::head;
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    int m_status = 0;
    int m_minorVersion = 1;
    HTTPHeaders m_headers;
    Framing m_framing = Framing::none;
    ChunkStep m_chunkStep = ChunkStep::size;
    qsizetype m_headSize = 0; // of the heads read so far
    qint64 m_remaining = 0; // of the Content-Length or of the current chunk
    bool m_excess = false;
};

} // namespace veltrane
