/*
 * Drives HTTPResponseParser with raw answers and checks where it ends, which body it collects and
 * whether the connection may be used again. Each row of the table is read twice through readAll,
 * once whole and once byte by byte, and the two results must agree. A separate test feeds header
 * lines without end to show that the head has a size limit.
 */
#include "tests/support/QtPrinters.h"

#include "platform/HTTPResponseParser.h"

#include <gtest/gtest.h>

using namespace veltrane;

namespace {

using State = HTTPResponseParser::State;

// What is left to see of a parser once its input has ended, so that two runs can be compared field
// by field.
struct Read {
    State state;
    QByteArray body;
    int status;
    bool keeps;
};

// Feeds the bytes in order in pieces of pieceSize, the last one shorter if need be: 5 bytes in
// pieces of 2 go in as 2, 2 and 1. The pieces share one body, which grows across the reads.
// pieceSize must be above zero for the loop to advance.
Read readAll(const QByteArray &bytes, qsizetype pieceSize, bool close)
{
    HTTPResponseParser parser(false);
    QByteArray body;
    for (qsizetype at = 0; at < bytes.size(); at += pieceSize)
        parser.read(QByteArrayView(bytes).sliced(at, std::min(pieceSize, bytes.size() - at)), body);
    // The close is reported after all the bytes, because it decides how an answer without a length
    // ends: "to the end" is complete with it, while a body cut short stays in State::body.
    if (close)
        parser.readClose();
    return {parser.state(), body, parser.statusCode(), parser.keepsConnection()};
}

// The connection hands an answer over in reads of any size: one byte at a time must read as
// the whole at once.
TEST(HTTPResponseParser, ReadsAnAnswerTheSameWhateverPiecesItComesIn)
{
    // Chunk sizes are hexadecimal: the size line "A" announces the ten bytes 0123456789, and "5 ;
    // a=b" announces five with the extension ignored.
    const struct {
        const char *name;
        QByteArray bytes;
        bool close; // the connection closes after the bytes
        State state;
        QByteArray body;
        bool keeps;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, State::complete, "hello", true},
        {"chunked, trailers",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5 ; a=b\r\nhello\r\nA\r\n0123456789\r\n0\r\nT: "
            "1\r\n\r\n",
            false, State::complete, "hello0123456789", true},
        {"chunked wins over length",
            "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", false,
            State::complete, "ok", true},
        {"100 Continue first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", false,
            State::complete, "x", true},
        {"any other 1xx is the answer, without a body", "HTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\n", false,
            State::complete, "", true},
        {"until the close", "HTTP/1.1 200 OK\r\n\r\nto the end", true, State::complete, "to the end", false},
        {"cut inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true, State::body,
            "hel", false},
        {"cut short of the length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", true, State::body, "hel", false},
        {"a folded header line", "HTTP/1.1 200 OK\r\nX-A: one\r\n two\r\nContent-Length: 0\r\n\r\n", false,
            State::complete, "", true},
        {"a chunk not followed by its line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokX\r\n",
            false, State::malformed, "ok", false},
        {"a header line without a name", "HTTP/1.1 200 OK\r\n: x\r\n\r\n", false, State::malformed, "", false},
        {"HTTP/2 status line", "HTTP/2 200\r\n\r\n", false, State::malformed, "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Read whole = readAll(c.bytes, c.bytes.size(), c.close);
        EXPECT_EQ(whole.state, c.state);
        EXPECT_EQ(whole.body, c.body);
        EXPECT_EQ(whole.keeps, c.keeps);
        const Read bytewise = readAll(c.bytes, 1, c.close);
        EXPECT_EQ(bytewise.state, whole.state);
        EXPECT_EQ(bytewise.body, whole.body);
        // The table holds no expected status, so the status is checked just for being the same in
        // both runs.
        EXPECT_EQ(bytewise.status, whole.status);
        EXPECT_EQ(bytewise.keeps, whole.keeps);
    }
}

TEST(HTTPResponseParser, AHeadLargerThanTheLimitIsMalformed)
{
    HTTPResponseParser parser(false);
    QByteArray body;
    parser.read("HTTP/1.1 200 OK\r\n", body);
    const QByteArray line = "X-Filler: " + QByteArray(1000, 'x') + "\r\n";
    State state = State::head;
    // A line is 10 + 1000 + 2 = 1012 bytes, so 70 of them make about 70 kB. The bound makes a
    // parser without a limit fail the test instead of looping forever.
    for (int i = 0; i < 70 && state == State::head; ++i)
        state = parser.read(line, body);
    EXPECT_EQ(state, State::malformed);
}

} // namespace
