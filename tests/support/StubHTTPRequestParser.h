#pragma once

#include "tests/support/StubHTTPRecords.h"

namespace veltrane::testing {

// A minimal HTTP/1.1 request parser for the stub servers: request line, headers, and a body
// of Content-Length bytes (chunked request bodies are not supported: they count as malformed).
class StubHTTPRequestParser {
public:
    enum class Result { incomplete, complete, malformed };

    // Takes one whole request off the front of `buffer` into `request`.
    static Result take(QByteArray &buffer, StubHTTPRequest &request);
    // Parses the request line and headers in `head` (the blank line excluded).
    static bool parseHead(QByteArrayView head, StubHTTPRequest &request);
};

} // namespace veltrane::testing
