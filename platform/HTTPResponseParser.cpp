/*
 * Parses an answer incrementally: read() appends new bytes to m_buffer, and the head and body
 * steps consume whole pieces by moving m_offset. What they cannot use yet stays buffered for the
 * next call, while m_state, m_framing and m_chunkStep remember where to resume. The end of the
 * head picks the framing, which decides how the body ends and whether the connection can serve
 * another request.
 */
#include "platform/HTTPResponseParser.h"

#include <algorithm>

namespace veltrane {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

QByteArray HTTPResponseParser::header(QByteArrayView name) const
{
    for (const auto &[key, value] : m_headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

HTTPResponseParser::State HTTPResponseParser::read(QByteArrayView bytes, QByteArray &body)
{
    // Once the answer has ended, later bytes are not stored, only noted as excess.
    if (m_state == State::complete || m_state == State::malformed) {
        m_excess = m_excess || !bytes.isEmpty();
        return m_state;
    }
    m_buffer.append(bytes);
    if (m_state == State::head) {
        const qsizetype before = m_offset;
        readHead();
        m_headSize += m_offset - before;
        // Counts the lines consumed, including a skipped 100 Continue, plus the unfinished line
        // while the head is still open. Without that part, a line that never ends could grow the
        // buffer without limit. After the head, the leftover is body and does not count.
        if (m_headSize + (m_state == State::head ? m_buffer.size() - m_offset : 0) > headLimit)
            m_state = State::malformed;
    }
    // Not an else: the bytes that end the head may already carry body.
    if (m_state == State::body)
        readBody(body);
    // Views from takeLine() point into m_buffer, so none may be kept past this point.
    m_buffer.remove(0, m_offset);
    m_offset = 0;
    if (m_state == State::complete && !m_buffer.isEmpty())
        m_excess = true;
    return m_state;
}

HTTPResponseParser::State HTTPResponseParser::readClose()
{
    if (m_state == State::body && m_framing == Framing::close)
        m_state = State::complete;
    return m_state;
}

bool HTTPResponseParser::takeLine(QByteArrayView &line)
{
    // Without a line feed nothing is consumed, and the same bytes are searched again once more
    // have arrived. A lone LF ends a line as well as CR LF.
    const qsizetype end = m_buffer.indexOf('\n', m_offset);
    if (end < 0)
        return false;
    line = QByteArrayView(m_buffer).sliced(m_offset, end - m_offset);
    if (line.endsWith('\r'))
        line.chop(1);
    m_offset = end + 1;
    return true;
}

// Reads head lines while whole ones are there, until the head ends or cannot be read.
void HTTPResponseParser::readHead()
{
    QByteArrayView line;
    while (takeLine(line)) {
        // Status 0 means that the status line is still awaited.
        if (m_status == 0) {
            if (line.isEmpty())
                continue; // stray line ends between answers
            if (!readStatusLine(line)) {
                m_state = State::malformed;
                return;
            }
            continue;
        }
        if (line.isEmpty()) {
            if (m_status == 100) {
                // 100 Continue: the real answer follows. (Qt takes any other 1xx as the answer.)
                m_status = 0;
                m_headers.clear();
                continue;
            }
            startBody();
            return;
        }
        // A folded header line continues the value before it: "a" followed by the line "  b"
        // becomes "a b".
        if ((line.front() == ' ' || line.front() == '\t') && !m_headers.isEmpty()) {
            QByteArray &value = m_headers.last().second;
            value = (value + ' ' + line.trimmed().toByteArray()).trimmed();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            m_state = State::malformed;
            return;
        }
        m_headers.append({line.first(colon).trimmed().toByteArray(), line.sliced(colon + 1).trimmed().toByteArray()});
    }
}

bool HTTPResponseParser::readStatusLine(QByteArrayView line)
{
    // HTTP/1.x SSS[ reason]
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || !isDigit(line[7]) || line[8] != ' ')
        return false;
    const QByteArrayView code = line.sliced(9, 3);
    if (!isDigit(code[0]) || !isDigit(code[1]) || !isDigit(code[2]) || (line.size() > 12 && line[12] != ' '))
        return false;
    m_minorVersion = line[7] - '0';
    m_status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    // Codes below 100 are refused; 000 would also look like a status line not yet read.
    return m_status >= 100;
}

void HTTPResponseParser::startBody()
{
    m_state = State::body;
    if (m_answersHEAD || m_status < 200 || m_status == 204 || m_status == 304) {
        m_framing = Framing::none;
        m_state = State::complete;
        return;
    }
    // Checked before Content-Length, so chunked framing wins when an answer has both.
    if (header("Transfer-Encoding").toLower().contains("chunked")) {
        m_framing = Framing::chunked;
        return;
    }
    bool ok = false;
    const qint64 length = header("Content-Length").toLongLong(&ok);
    if (ok && length >= 0) {
        m_framing = Framing::length;
        m_remaining = length;
        // Completed here, since no further bytes may come to trigger it.
        if (length == 0)
            m_state = State::complete;
        return;
    }
    m_framing = Framing::close;
}

void HTTPResponseParser::readBody(QByteArray &body)
{
    const auto takeData = [&] {
        const qint64 n = std::min<qint64>(m_remaining, m_buffer.size() - m_offset);
        body.append(QByteArrayView(m_buffer).sliced(m_offset, n));
        m_offset += n;
        m_remaining -= n;
    };
    switch (m_framing) {
    case Framing::none:
        m_state = State::complete;
        return;
    case Framing::close:
        body.append(QByteArrayView(m_buffer).sliced(m_offset));
        m_offset = m_buffer.size();
        return;
    case Framing::length:
        takeData();
        if (m_remaining == 0)
            m_state = State::complete;
        return;
    case Framing::chunked:
        break;
    }
    QByteArrayView line;
    while (m_state == State::body) {
        switch (m_chunkStep) {
        case ChunkStep::size: {
            if (!takeLine(line))
                return;
            const qsizetype extension = line.indexOf(';');
            const QByteArrayView digits = (extension < 0 ? line : line.first(extension)).trimmed();
            bool ok = false;
            // At most 15 hex digits (60 bits) fit a qint64 without overflow. "1A;x=y" gives 26; an
            // empty or longer size leaves ok false and is malformed.
            m_remaining = digits.isEmpty() || digits.size() > 15 ? -1 : digits.toLongLong(&ok, 16);
            if (!ok || m_remaining < 0) {
                m_state = State::malformed;
                return;
            }
            m_chunkStep = m_remaining == 0 ? ChunkStep::trailers : ChunkStep::data;
            break;
        }
        case ChunkStep::data:
            takeData();
            // The step stays at data, so the next read goes on with the rest of this chunk.
            if (m_remaining > 0)
                return;
            m_chunkStep = ChunkStep::dataEnd;
            break;
        case ChunkStep::dataEnd:
            // The line end after a chunk's data must follow at once; anything before it means the
            // size was wrong.
            if (!takeLine(line))
                return;
            if (!line.isEmpty()) {
                m_state = State::malformed;
                return;
            }
            m_chunkStep = ChunkStep::size;
            break;
        // Trailer lines are dropped up to the empty line that ends the answer; they never reach
        // m_headers.
        case ChunkStep::trailers:
            if (!takeLine(line))
                return;
            if (line.isEmpty())
                m_state = State::complete;
            break;
        }
    }
}

bool HTTPResponseParser::keepsConnection() const
{
    if (m_state != State::complete || m_framing == Framing::close || m_excess || m_status == 101)
        return false;
    // Joins every Connection header, with a comma after each so that words from two headers cannot
    // run together. "close" outweighs "keep-alive" when both appear.
    QByteArray connection;
    for (const auto &[name, value] : m_headers) {
        if (QByteArrayView(name).compare("Connection", Qt::CaseInsensitive) == 0)
            connection += value.toLower() + ',';
    }
    if (connection.contains("close"))
        return false;
    return m_minorVersion != 0 || connection.contains("keep-alive");
}

} // namespace veltrane
