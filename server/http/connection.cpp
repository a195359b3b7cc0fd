#include "server/http/connection.h"

#include "server/http/query_string.h"
#include "server/metrics/metrics.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <vector>

#include <sys/socket.h>

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;

namespace zentab {

namespace {

// Request line and header fields together; the client's request is well under 1 KB.
constexpr std::uint32_t kHeaderLimit = 8 * 1024;
// Only the account page's login form has a body.
constexpr std::uint64_t kBodyLimit = 8 * 1024;

// Browsers that once reached the account pages over HTTPS go there directly for a year, and
// never again through the plain port where a network could read or change them.
constexpr const char* kHsts = "max-age=31536000";

bool WantsKeepAlive(const http::request<http::string_body>& req) {
    // HTTP/1.1 keeps connections by default, but the calculator reads until the server closes:
    // only a client that asks for keep-alive in so many words gets it.
    auto it = req.find(http::field::connection);
    if (it == req.end())
        return false;
    return http::token_list(it->value()).exists("keep-alive") &&
           !http::token_list(it->value()).exists("close");
}

std::string MethodText(const http::request<http::string_body>& req) {
    std::string strMethod(req.method_string());
    return strMethod.empty() ? "-" : strMethod;
}

} // namespace

CConnection::CConnection(SOCKET&& socket, SERVER_STATE& state, CONNECTION_LIST& list,
                         std::string strClient, std::string strPeer, bool bTls)
    : m_socket(std::move(socket)), m_state(state), m_list(list),
      m_buffer(kHeaderLimit + kBodyLimit), m_strClient(std::move(strClient)),
      m_strPeer(std::move(strPeer)) {
    if (bTls) {
        m_tls = std::make_unique<net::ssl::stream<SOCKET&>>(m_socket, *m_state.pTls);
        // The handshake's flights, the session tickets and the answer are separate writes; with
        // Nagle's rule each would wait for the client to acknowledge the one before.
        boost::system::error_code ignored;
        m_socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    }
    ++m_state.nConnections;
    ++theMetrics.nOpenConnections;
    m_pNext = m_list.pHead;
    if (m_pNext != nullptr)
        m_pNext->m_pPrev = this;
    m_list.pHead = this;
}

CConnection::~CConnection() {
    if (m_pPrev != nullptr)
        m_pPrev->m_pNext = m_pNext;
    else
        m_list.pHead = m_pNext;
    if (m_pNext != nullptr)
        m_pNext->m_pPrev = m_pPrev;
    m_state.limits.Give(m_strClient);
    --m_state.nConnections;
    --theMetrics.nOpenConnections;
}

// Time-outs are enforced by one sweep per thread a few times a second rather than by a timer
// per read and write: arming and cancelling a timer per request costs system calls, and the
// deadline needs no better precision than a fraction of a second.
void CConnection::Sweep(CONNECTION_LIST& list, CLOCK::time_point now, bool bStopping) {
    for (CConnection* p = list.pHead; p != nullptr; p = p->m_pNext) {
        if (bStopping && p->IsIdle()) {
            beast::error_code ec;
            p->m_socket.close(ec);
            continue;
        }
        if (!p->m_bTimedOut && now >= p->m_tDeadline) {
            p->m_bTimedOut = true;
            beast::error_code ec;
            p->m_socket.cancel(ec);
        }
    }
}

void CConnection::Start() {
    if (!m_tls) {
        Read();
        return;
    }
    // The handshake has the deadline of a request.
    m_tDeadline = CLOCK::now() + std::chrono::milliseconds(m_state.config.nReadTimeoutMS);
    m_tls->async_handshake(net::ssl::stream_base::server,
                           [self = shared_from_this()](beast::error_code ec) {
                               if (ec || self->m_bTimedOut)
                                   return self->Close();
                               self->m_bTicketDue = true;
                               self->Read();
                           });
}

// Waiting for a request of which no byte has arrived (a kept-alive connection between
// requests, or a new one).
bool CConnection::IsIdle() const {
    return m_bReading && m_buffer.size() == 0 && m_parser && !m_parser->got_some();
}

void CConnection::Read() {
    m_parser.emplace();
    m_parser->header_limit(kHeaderLimit);
    m_parser->body_limit(kBodyLimit);
    // A deadline for the whole request, so that a client sending a byte now and then cannot
    // hold the connection.
    m_tDeadline = CLOCK::now() + std::chrono::milliseconds(m_state.config.nReadTimeoutMS);
    m_bReading = true;
    auto onRead = [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); };
    if (m_tls)
        http::async_read(*m_tls, m_buffer, *m_parser, std::move(onRead));
    else
        http::async_read(m_socket, m_buffer, *m_parser, std::move(onRead));
}

void CConnection::OnRead(beast::error_code ec) {
    m_bReading = false;
    if (m_bTimedOut)
        ec = beast::error::timeout;
    if (ec == http::error::end_of_stream || ec == net::error::eof || ec == beast::error::timeout ||
        ec == net::error::connection_reset || ec == net::error::operation_aborted ||
        ec == net::error::bad_descriptor) {
        if (ec == beast::error::timeout && m_parser && m_parser->got_some())
            m_state.log.Write(m_strPeer, "-", 408, 0);
        Close();
        return;
    }
    if (ec) {
        unsigned nStatus = ec == http::error::header_limit ? 431
                           : ec == http::error::body_limit ? 413
                                                           : 400;
        const char* pszText = nStatus == 431   ? "431 Request Header Fields Too Large"
                              : nStatus == 413 ? "413 Payload Too Large"
                                               : "400 Bad Request";
        HTTP_OUT out;
        out.nStatus = nStatus;
        out.strContentType = "text/plain; charset=us-ascii";
        out.strBody = std::string(pszText) + "\r\n";
        Respond(std::move(out), "-", 11, false);
        return;
    }
    const auto& req = m_parser->get();
    HTTP_IN in;
    in.strMethod = MethodText(req);
    in.strTarget.assign(req.target().data(), req.target().size());
    in.strBody = req.body();
    in.strClient = m_strClient;
    in.strCookie = std::string(req[http::field::cookie]);
    in.strHost = std::string(req[http::field::host]);
    in.bSecure = m_tls != nullptr;
    std::string strRequestLine = in.strMethod + " " + MaskTargetForLog(in.strTarget) +
                                 (req.version() == 10 ? " HTTP/1.0" : " HTTP/1.1");
    unsigned nVersion = req.version();
    bool bWantsKeep = WantsKeepAlive(req);
    if (in.strTarget.empty() || in.strTarget.front() != '/') {
        HTTP_OUT out;
        out.nStatus = 400;
        out.strContentType = "text/plain; charset=us-ascii";
        out.strBody = "400 Bad Request\r\n";
        Respond(std::move(out), strRequestLine, nVersion, bWantsKeep && !m_state.bStopping);
        return;
    }
    // With HTTPS served, the account pages are only served there: a plain request for one is
    // sent to the public host name on the HTTPS port, keeping its method (a login post). Not to
    // the Host the request names: a forged one would send the browser elsewhere, and the
    // redirect is permanent, so it is not to be kept either.
    std::string_view path = std::string_view(in.strTarget).substr(0, in.strTarget.find('?'));
    if (m_state.pTls != nullptr && !m_tls && m_state.handler.NeedsTls(path)) {
        HTTP_OUT out;
        out.nStatus = 308;
        out.strContentType = "text/plain; charset=us-ascii";
        out.strBody = "308 Permanent Redirect\r\n";
        out.headers.emplace_back("Location", m_state.strTlsOrigin + in.strTarget);
        out.headers.emplace_back("Cache-Control", "no-store");
        Respond(std::move(out), strRequestLine, nVersion, bWantsKeep && !m_state.bStopping);
        return;
    }
    // The answer may come from a password-check or database thread: it is carried back to this
    // connection's thread, and no thread ever waits for it.
    m_state.handler.Handle(in, [self = shared_from_this(),
                                strRequestLine = std::move(strRequestLine), nVersion,
                                bWantsKeep](HTTP_OUT out) mutable {
        auto executor = self->m_socket.get_executor();
        net::dispatch(executor, [self = std::move(self), strRequestLine = std::move(strRequestLine),
                                 nVersion, bWantsKeep, out = std::move(out)]() mutable {
            bool bKeep = bWantsKeep && !self->m_state.bStopping;
            self->Respond(std::move(out), strRequestLine, nVersion, bKeep);
        });
    });
}

void CConnection::Respond(HTTP_OUT out, const std::string& strRequestLine, unsigned nVersion,
                          bool bKeep) {
    if (out.source) {
        StartStream(std::move(out), strRequestLine, nVersion, bKeep);
        return;
    }
    m_state.log.Write(m_strPeer, strRequestLine, out.nStatus, out.strBody.size());
    m_response.emplace(static_cast<http::status>(out.nStatus), nVersion == 10 ? 10 : 11);
    m_response->set(http::field::content_type, out.strContentType);
    // No answer is ever to be read as another type than it says.
    m_response->set("X-Content-Type-Options", "nosniff");
    if (m_tls)
        m_response->set(http::field::strict_transport_security, kHsts);
    for (auto& [name, value] : out.headers)
        m_response->insert(name, value); // a login sets two cookies
    m_response->body() = std::move(out.strBody);
    m_response->keep_alive(bKeep);
    m_response->prepare_payload();
    m_bKeep = bKeep;
    m_tDeadline = CLOCK::now() + std::chrono::milliseconds(m_state.config.nReadTimeoutMS);
    IssueTicket();
    if (!m_tls && !bKeep) {
        SendLastAndClose();
        return;
    }
    auto onWrite = [self = shared_from_this()](beast::error_code ec, size_t) { self->OnWrite(ec); };
    if (m_tls)
        http::async_write(*m_tls, *m_response, std::move(onWrite));
    else
        http::async_write(m_socket, *m_response, std::move(onWrite));
}

// The last answer of a plain connection goes out through the socket's own call, marked as not
// complete yet: the kernel holds it until the close that follows, which then adds the
// connection's end (FIN) to the answer's segment instead of sending a segment of its own. The
// client acknowledges both at once: per query, two segments fewer for both ends to process.
// What the socket does not take at once (never the case for a rate answer, whose socket is
// new) is written asynchronously.
void CConnection::SendLastAndClose() {
    std::string& strOut = m_strPiece;
    strOut.clear();
    http::response_serializer<http::string_body> serializer(*m_response);
    beast::error_code ec;
    while (!ec && !serializer.is_done()) {
        size_t nBytes = 0;
        serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
            for (net::const_buffer b : beast::buffers_range_ref(buffers)) {
                strOut.append(static_cast<const char*>(b.data()), b.size());
                nBytes += b.size();
            }
        });
        serializer.consume(nBytes);
    }
    if (ec)
        return Close();
    ssize_t nSent =
        ::send(m_socket.native_handle(), strOut.data(), strOut.size(), MSG_MORE | MSG_NOSIGNAL);
    if (nSent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return Close(); // the client is gone, as a failed write would find
    if (nSent >= 0 && static_cast<size_t>(nSent) == strOut.size()) {
        // The end of sending first: it goes out with the held answer, and even when the
        // client has sent more than was read (a request refused before its end), which makes
        // the close a reset, the answer has left before it.
        ::shutdown(m_socket.native_handle(), SHUT_WR);
        return Close();
    }
    strOut.erase(0, nSent > 0 ? static_cast<size_t>(nSent) : 0);
    net::async_write(m_socket, net::buffer(strOut),
                     [self = shared_from_this()](beast::error_code, size_t) { self->Close(); });
}

void CConnection::OnWrite(beast::error_code ec) {
    if (ec || !m_bKeep || m_bTimedOut || m_state.bStopping) {
        Close();
        return;
    }
    m_response.reset();
    Read();
}

void CConnection::Close() {
    // The request has been read whole, so a plain close sends FIN after the answer; a separate
    // shutdown would only cost a system call per request.
    beast::error_code ec;
    m_socket.close(ec);
}

// The ticket is queued here and leaves with the answer's first record, in the same send; a
// ticket at the end of the handshake would take a write of its own, and the client a read more.
// TLS 1.2 connections have had theirs in the handshake.
void CConnection::IssueTicket() {
    if (!m_bTicketDue)
        return;
    m_bTicketDue = false;
    SSL* pSsl = m_tls->native_handle();
    if (SSL_version(pSsl) == TLS1_3_VERSION && SSL_new_session_ticket(pSsl) != 1)
        ERR_clear_error(); // the answer goes without a ticket; the next connection has a full
                           // handshake
}

template <class BUFFERS, class HANDLER>
void CConnection::WriteRaw(const BUFFERS& buffers, HANDLER&& done) {
    // Each write has the deadline of a request, as a whole answer has.
    m_tDeadline = CLOCK::now() + std::chrono::milliseconds(m_state.config.nReadTimeoutMS);
    if (m_tls)
        net::async_write(*m_tls, buffers, std::forward<HANDLER>(done));
    else
        net::async_write(m_socket, buffers, std::forward<HANDLER>(done));
}

// HTTP/1.1 gets the body chunked, so that a cut answer is told from a whole one and the
// connection may be kept; HTTP/1.0 has no chunks, and its body ends where the connection does.
void CConnection::StartStream(HTTP_OUT out, const std::string& strRequestLine, unsigned nVersion,
                              bool bKeep) {
    m_source = std::move(out.source);
    m_bChunked = nVersion != 10;
    m_bKeep = bKeep && m_bChunked;
    m_nStreamStatus = out.nStatus;
    m_strStreamRequestLine = strRequestLine;
    m_nStreamed = 0;
    m_streamHeader.emplace(static_cast<http::status>(out.nStatus), m_bChunked ? 11 : 10);
    m_streamHeader->set(http::field::content_type, out.strContentType);
    m_streamHeader->set("X-Content-Type-Options", "nosniff");
    if (m_tls)
        m_streamHeader->set(http::field::strict_transport_security, kHsts);
    for (auto& [name, value] : out.headers)
        m_streamHeader->insert(name, value);
    m_streamHeader->keep_alive(m_bKeep);
    if (m_bChunked)
        m_streamHeader->chunked(true);
    m_streamSerializer.emplace(*m_streamHeader);
    m_strPiece = std::move(out.strBody);
    m_tDeadline = CLOCK::now() + std::chrono::milliseconds(m_state.config.nReadTimeoutMS);
    IssueTicket();
    auto onHeader = [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec || self->m_bTimedOut)
            return self->EndStream(false);
        // strBody goes first, as a piece the source did not make.
        self->WritePiece(true);
    };
    if (m_tls)
        http::async_write_header(*m_tls, *m_streamSerializer, std::move(onHeader));
    else
        http::async_write_header(m_socket, *m_streamSerializer, std::move(onHeader));
}

// Asks the source for the next piece. The connection waits without a deadline: the source
// decides how long a piece takes, and each write has its own.
void CConnection::NextPiece() {
    m_tDeadline = CLOCK::time_point::max();
    m_bAwaitingPiece = true;
    m_self = shared_from_this();
    // The piece may come from any thread, even after this connection or its context is gone:
    // it travels through the gate to this connection's context, and only there is the
    // connection looked up. The source's thread never holds the connection itself, so that
    // the connection is never destroyed away from its context.
    std::weak_ptr<CConnection> weak = weak_from_this();
    std::shared_ptr<POST_GATE> gate = m_list.gate;
    EXECUTOR executor = m_socket.get_executor();
    std::shared_ptr<CBodySource> source = m_source;
    source->Next([weak = std::move(weak), gate = std::move(gate), executor](std::string strPiece,
                                                                            bool bMore, bool bOk) {
        std::lock_guard guard(gate->lock);
        if (!gate->bOpen)
            return;
        // Posted, never run in place, in case the source answers from within Next().
        net::post(executor, [weak, strPiece = std::move(strPiece), bMore, bOk]() mutable {
            if (std::shared_ptr<CConnection> self = weak.lock())
                self->OnPiece(std::move(strPiece), bMore, bOk);
        });
    });
}

void CConnection::OnPiece(std::string strPiece, bool bMore, bool bOk) {
    if (!m_bAwaitingPiece)
        return; // a source that answered twice
    m_bAwaitingPiece = false;
    std::shared_ptr<CConnection> self = std::move(m_self);
    if (!bOk || !m_socket.is_open())
        return EndStream(false);
    m_strPiece = std::move(strPiece);
    WritePiece(bMore);
}

// Writes m_strPiece, and the end of the body after it when !bMore.
void CConnection::WritePiece(bool bMore) {
    auto onWritten = [self = shared_from_this(), bMore](beast::error_code ec, size_t) {
        self->OnPieceWritten(ec, bMore);
    };
    m_nStreamed += m_strPiece.size();
    if (m_strPiece.empty()) {
        // An empty chunk would end the body: a piece of nothing is not written.
        if (bMore)
            return NextPiece();
        if (m_bChunked)
            return WriteRaw(http::make_chunk_last(), std::move(onWritten));
        return EndStream(true);
    }
    if (!m_bChunked)
        return WriteRaw(net::buffer(m_strPiece), std::move(onWritten));
    if (bMore)
        return WriteRaw(http::make_chunk(net::buffer(m_strPiece)), std::move(onWritten));
    WriteRaw(beast::buffers_cat(http::make_chunk(net::buffer(m_strPiece)), http::make_chunk_last()),
             std::move(onWritten));
}

void CConnection::OnPieceWritten(beast::error_code ec, bool bMore) {
    if (ec || m_bTimedOut)
        return EndStream(false);
    if (bMore)
        return NextPiece();
    EndStream(true);
}

// A body cut short closes the connection without its end, so that the client cannot take it
// for whole.
void CConnection::EndStream(bool bWhole) {
    m_state.log.Write(m_strPeer, m_strStreamRequestLine, m_nStreamStatus, m_nStreamed);
    m_source.reset();
    m_streamSerializer.reset();
    m_streamHeader.reset();
    m_strPiece.clear();
    m_strPiece.shrink_to_fit();
    if (!bWhole || !m_bKeep || m_bTimedOut || m_state.bStopping)
        return Close();
    Read();
}

void CConnection::DropSources(CONNECTION_LIST& list) {
    {
        std::lock_guard guard(list.gate->lock);
        list.gate->bOpen = false;
    }
    std::vector<std::shared_ptr<CConnection>> waiting;
    for (CConnection* p = list.pHead; p != nullptr; p = p->m_pNext) {
        if (p->m_self)
            waiting.push_back(std::move(p->m_self));
    }
    for (auto& p : waiting) {
        p->m_bAwaitingPiece = false;
        p->m_source.reset();
    }
    // The connections go here, unlinking themselves from the list, which is no longer walked.
}

} // namespace zentab
