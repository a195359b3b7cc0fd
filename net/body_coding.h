#pragma once
// The forms a response body may take on the wire, read from the response header, and their
// decoders: chunked transfer coding, and the gzip and deflate content codings (zlib). Every other
// coding is refused: its bytes would otherwise reach the answer parser as if they were the answer.

#include <cstddef>
#include <string>
#include <string_view>

enum class CONTENT_CODING { Identity, Gzip, Deflate };

struct BODY_FORM {
    bool bChunked = false;
    CONTENT_CODING coding = CONTENT_CODING::Identity;
    bool bRefused = false; // a transfer or content coding this client cannot decode
};

// Reads Transfer-Encoding and Content-Encoding from the header (the status line and the header
// lines, as received). Names and codings compare case-insensitively; a field may be repeated.
BODY_FORM ReadBodyForm(std::string_view header);

enum class CHUNKS_STATE { Done, NeedMore, Bad };

// Decodes a chunked body as its bytes arrive, keeping at most cbMax bytes of data (the rest is
// cut, as a plain body is cut to the answer buffer). Done once the last chunk and the end of the
// trailer are in, NeedMore while they are not, Bad for bytes that are not chunked coding.
class CHUNK_DECODER {
public:
    explicit CHUNK_DECODER(std::size_t cbMax) : m_cbMax(cbMax) {}
    CHUNKS_STATE Feed(std::string_view bytes);
    CHUNKS_STATE State() const;
    // The zero-size chunk has been read: a peer that closes right after it sent a whole body.
    bool LastChunkSeen() const { return m_bLastChunk; }
    const std::string& Data() const { return m_data; }

private:
    enum class PHASE { Size, Data, DataEnd, Trailer, Finished, Broken };
    bool EndLine(); // the line in m_line has ended: act on it; false when it is malformed

    std::size_t m_cbMax;
    PHASE m_phase = PHASE::Size;
    std::string m_line;
    std::size_t m_cbLeft = 0;    // data bytes still to come in this chunk
    std::size_t m_cbTrailer = 0; // bytes of trailer lines so far
    std::string m_data;
    bool m_bLastChunk = false;
};

// Inflates a gzip or deflate body (a zlib stream, or a raw deflate stream as some servers send)
// into at most cbMax bytes; what lies beyond is cut, as a plain body is cut to the answer buffer.
// False when the data are not a complete stream of that coding.
bool InflateBody(std::string_view coded, CONTENT_CODING coding, std::size_t cbMax,
                 std::string* pPlain);
