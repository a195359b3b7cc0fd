// Response-body forms and their decoders (see body_coding.h).

#include "net/body_coding.h"

#include "support/ascii.h"

#include <zlib.h>

#include <algorithm>

namespace {

// Lines of a chunked body's framing are short; a longer one is not chunked coding, and reading it
// on would only let a peer grow our memory.
constexpr std::size_t cbMaxFramingLine = 1024;
constexpr std::size_t cbMaxTrailer = 8192;
// A chunk size needs no more hex digits than this to cover any body we keep.
constexpr std::size_t nMaxSizeDigits = 15;

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiLower(x) == AsciiLower(y);
           });
}

// Calls f for each non-empty, trimmed element of a comma-separated list.
template <typename F> void ForEachToken(std::string_view list, F f) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view token = TrimAscii(list.substr(0, comma));
        if (!token.empty()) {
            f(token);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        list.remove_prefix(comma + 1);
    }
}

} // namespace

BODY_FORM ReadBodyForm(std::string_view header) {
    BODY_FORM form;
    bool bStatusLine = true;
    while (!header.empty()) {
        const std::size_t eol = header.find('\n');
        const std::string_view line = header.substr(0, eol);
        header.remove_prefix(eol == std::string_view::npos ? header.size() : eol + 1);
        if (bStatusLine) {
            bStatusLine = false;
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view name = TrimAscii(line.substr(0, colon));
        const std::string_view value = line.substr(colon + 1);
        if (EqualsNoCase(name, "Transfer-Encoding")) {
            ForEachToken(value, [&form](std::string_view token) {
                if (EqualsNoCase(token, "identity")) {
                    return;
                }
                // Chunked must be the last transfer coding and appear once; any other transfer
                // coding (gzip as a transfer coding, say) is not one we decode.
                if (EqualsNoCase(token, "chunked") && !form.bChunked) {
                    form.bChunked = true;
                } else {
                    form.bRefused = true;
                }
            });
        } else if (EqualsNoCase(name, "Content-Encoding")) {
            ForEachToken(value, [&form](std::string_view token) {
                if (EqualsNoCase(token, "identity")) {
                    return;
                }
                CONTENT_CODING coding = CONTENT_CODING::Identity;
                if (EqualsNoCase(token, "gzip") || EqualsNoCase(token, "x-gzip")) {
                    coding = CONTENT_CODING::Gzip;
                } else if (EqualsNoCase(token, "deflate")) {
                    coding = CONTENT_CODING::Deflate;
                }
                // One coding is decoded; codings stacked on each other are refused.
                if (coding == CONTENT_CODING::Identity || form.coding != CONTENT_CODING::Identity) {
                    form.bRefused = true;
                } else {
                    form.coding = coding;
                }
            });
        }
    }
    return form;
}

CHUNKS_STATE CHUNK_DECODER::State() const {
    switch (m_phase) {
    case PHASE::Finished:
        return CHUNKS_STATE::Done;
    case PHASE::Broken:
        return CHUNKS_STATE::Bad;
    default:
        return CHUNKS_STATE::NeedMore;
    }
}

bool CHUNK_DECODER::EndLine() {
    const std::string_view line = TrimAscii(m_line);
    switch (m_phase) {
    case PHASE::Size: {
        std::size_t cbSize = 0;
        std::size_t nDigits = 0;
        while (nDigits < line.size() && HexDigitValue(line[nDigits]) >= 0) {
            if (nDigits == nMaxSizeDigits) {
                return false;
            }
            cbSize = cbSize * 16 + static_cast<std::size_t>(HexDigitValue(line[nDigits]));
            ++nDigits;
        }
        const std::string_view rest = TrimAscii(line.substr(nDigits));
        if (nDigits == 0 || (!rest.empty() && rest.front() != ';')) {
            return false;
        }
        if (cbSize == 0) {
            m_bLastChunk = true;
            m_phase = PHASE::Trailer;
        } else {
            m_cbLeft = cbSize;
            m_phase = PHASE::Data;
        }
        return true;
    }
    case PHASE::DataEnd:
        m_phase = PHASE::Size;
        return line.empty();
    case PHASE::Trailer:
        if (line.empty()) {
            m_phase = PHASE::Finished;
        }
        return true;
    default:
        return false;
    }
}

CHUNKS_STATE CHUNK_DECODER::Feed(std::string_view bytes) {
    while (!bytes.empty() && m_phase != PHASE::Finished && m_phase != PHASE::Broken) {
        if (m_phase == PHASE::Data) {
            const std::size_t cb = std::min(m_cbLeft, bytes.size());
            const std::size_t cbKeep = std::min(cb, m_cbMax - std::min(m_cbMax, m_data.size()));
            m_data.append(bytes.data(), cbKeep);
            bytes.remove_prefix(cb);
            m_cbLeft -= cb;
            if (m_cbLeft == 0) {
                m_phase = PHASE::DataEnd;
            }
            continue;
        }
        const char ch = bytes.front();
        bytes.remove_prefix(1);
        if (ch != '\n') {
            m_line.push_back(ch);
            const bool bTooLong = m_line.size() > cbMaxFramingLine ||
                                  (m_phase == PHASE::Trailer && ++m_cbTrailer > cbMaxTrailer);
            if (bTooLong) {
                m_phase = PHASE::Broken;
            }
            continue;
        }
        if (!EndLine()) {
            m_phase = PHASE::Broken;
        }
        m_line.clear();
    }
    return State();
}

namespace {

// One inflate pass with the given window bits; false when the data are not a complete stream.
bool InflateWith(std::string_view coded, int nWindowBits, std::size_t cbMax, std::string* pPlain) {
    pPlain->clear();
    z_stream zs{};
    if (inflateInit2(&zs, nWindowBits) != Z_OK) {
        return false;
    }
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
    zs.avail_in = static_cast<uInt>(coded.size());
    bool bOk = false;
    unsigned char abOut[16384];
    for (;;) {
        zs.next_out = abOut;
        zs.avail_out = sizeof abOut;
        const int nResult = inflate(&zs, Z_NO_FLUSH);
        const std::size_t cbOut = sizeof abOut - zs.avail_out;
        pPlain->append(reinterpret_cast<const char*>(abOut),
                       std::min(cbOut, cbMax - pPlain->size()));
        if (nResult == Z_STREAM_END) {
            bOk = true;
            break;
        }
        // Enough to fill the answer: inflating on would only spend time and memory on bytes that
        // are cut anyway (a small stream can expand without limit).
        if (pPlain->size() >= cbMax) {
            bOk = true;
            break;
        }
        if (nResult != Z_OK) {
            break; // corrupt data, or the stream ends before its end
        }
    }
    inflateEnd(&zs);
    return bOk;
}

} // namespace

bool InflateBody(std::string_view coded, CONTENT_CODING coding, std::size_t cbMax,
                 std::string* pPlain) {
    if (coding == CONTENT_CODING::Identity) {
        pPlain->assign(coded.substr(0, cbMax));
        return true;
    }
    if (coded.size() > static_cast<std::size_t>(static_cast<uInt>(-1))) {
        return false;
    }
    if (coding == CONTENT_CODING::Gzip) {
        return InflateWith(coded, 16 + MAX_WBITS, cbMax, pPlain);
    }
    // "deflate" means a zlib stream; some servers send a bare deflate stream under that name.
    return InflateWith(coded, MAX_WBITS, cbMax, pPlain) ||
           InflateWith(coded, -MAX_WBITS, cbMax, pPlain);
}
