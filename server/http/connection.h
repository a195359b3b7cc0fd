#pragma once
// One connection of quenmarkd: reads a bounded request under a deadline, hands it to the
// handler, writes the answer (whole, or piece by piece from a body source), and either reads the
// next request (keep-alive) or closes.

#include "server/http/access_log.h"
#include "server/http/connection_limits.h"
#include "server/http/http_types.h"
#include "server/http/server_config.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zentab {

// A concrete executor type: each thread runs its own single-threaded context, so connections
// need neither strands nor the type-erased executor.
using EXECUTOR = boost::asio::io_context::executor_type;
using SOCKET = boost::asio::basic_stream_socket<boost::asio::ip::tcp, EXECUTOR>;
using CLOCK = std::chrono::steady_clock;

// What every connection of the server shares.
struct SERVER_STATE {
    const SERVER_CONFIG& config;
    CHttpHandler& handler;
    CConnectionLimits limits;
    CAccessLog log;
    std::atomic<bool> bStopping{false};
    std::atomic<int> nConnections{0};
    boost::asio::ssl::context* pTls = nullptr; // set when HTTPS is served
    uint16_t nTlsPort = 0;
    std::string strTlsOrigin{}; // "https://HOST:PORT" of the redirects to HTTPS
};

class CConnection;

// Lets threads outside the server (a body source's) hand work to a worker's context for as long
// as that context exists; once closed, what they hand over is dropped.
struct POST_GATE {
    std::mutex lock;
    bool bOpen = true;
};

// The open connections of one thread, for the time-out sweep. Touched by that thread only.
struct CONNECTION_LIST {
    CConnection* pHead = nullptr;
    std::shared_ptr<POST_GATE> gate = std::make_shared<POST_GATE>();
};

class CConnection : public std::enable_shared_from_this<CConnection> {
public:
    // strClient has taken its place in the connection limits; the connection gives it back.
    CConnection(SOCKET&& socket, SERVER_STATE& state, CONNECTION_LIST& list, std::string strClient,
                std::string strPeer, bool bTls);
    ~CConnection();
    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;

    // Cancels the pending read or write when its deadline has passed; once the server stops,
    // closes the connections that wait for a request not yet begun.
    static void Sweep(CONNECTION_LIST& list, CLOCK::time_point now, bool bStopping);

    // Called from the accept handler, on the thread that owns this connection.
    void Start();

    // Once the worker's context has stopped for good: closes the gate and lets go of the body
    // sources the connections wait for, and of the connections they hold.
    static void DropSources(CONNECTION_LIST& list);

private:
    using REQUEST = boost::beast::http::request<boost::beast::http::string_body>;

    bool IsIdle() const;
    void Read();
    void OnRead(boost::beast::error_code ec);
    void Respond(HTTP_OUT out, const std::string& strRequestLine, unsigned nVersion, bool bKeep);
    void OnWrite(boost::beast::error_code ec);
    void SendLastAndClose();
    void Close();
    // Before the first answer of a TLS 1.3 connection: a session ticket to go out with it.
    void IssueTicket();

    // A body from a source: the header, then strBody, then one piece at a time.
    void StartStream(HTTP_OUT out, const std::string& strRequestLine, unsigned nVersion,
                     bool bKeep);
    void NextPiece();
    void OnPiece(std::string strPiece, bool bMore, bool bOk);
    void WritePiece(bool bMore);
    void OnPieceWritten(boost::beast::error_code ec, bool bMore);
    void EndStream(bool bWhole);
    template <class BUFFERS, class HANDLER> void WriteRaw(const BUFFERS& buffers, HANDLER&& done);

    SOCKET m_socket;
    // Over m_socket, for HTTPS.
    std::unique_ptr<boost::asio::ssl::stream<SOCKET&>> m_tls;
    bool m_bTicketDue = false; // the handshake is done and the client has no ticket of it yet
    SERVER_STATE& m_state;
    CONNECTION_LIST& m_list;
    CConnection* m_pPrev = nullptr;
    CConnection* m_pNext = nullptr;
    CLOCK::time_point m_tDeadline{};
    bool m_bTimedOut = false;
    bool m_bReading = false;
    boost::beast::flat_buffer m_buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> m_parser;
    std::optional<boost::beast::http::response<boost::beast::http::string_body>> m_response;
    std::string m_strClient;
    std::string m_strPeer;
    bool m_bKeep = false;

    // While a body source is sent.
    std::shared_ptr<CBodySource> m_source;
    std::shared_ptr<CConnection> m_self; // keeps the connection while it waits for a piece
    std::optional<boost::beast::http::response<boost::beast::http::empty_body>> m_streamHeader;
    std::optional<boost::beast::http::response_serializer<boost::beast::http::empty_body>>
        m_streamSerializer;
    std::string m_strPiece;
    bool m_bChunked = false;
    bool m_bAwaitingPiece = false;
    size_t m_nStreamed = 0;
    unsigned m_nStreamStatus = 0;
    std::string m_strStreamRequestLine;
};

} // namespace zentab
