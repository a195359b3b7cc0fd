#include "server/http/http_server.h"

#include "server/rates/query.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Request line and header fields together; the client's request is well under 1 KB.
constexpr std::uint32_t kHeaderLimit = 8 * 1024;
// Only the account page's login form has a body.
constexpr std::uint64_t kBodyLimit = 8 * 1024;

// A field of the access log: quotes, control bytes and bytes above ASCII as \xHH, so that a
// request cannot forge a line or a field, nor send escape sequences to a terminal. Backslashes
// stay: the target arrives with its own backslashes escaped (MaskTargetForLog), and the other
// fields cannot hold one.
std::string LogEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7f || c == '"') {
            static const char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Opens a log file for appending, readable by its owner only; a missing folder is made 0700.
std::FILE* OpenLogFile(const std::string& strPath) {
    size_t nSlash = strPath.rfind('/');
    if (nSlash != std::string::npos && nSlash > 0)
        mkdir(strPath.substr(0, nSlash).c_str(), 0700);
    int fd = open(strPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    std::FILE* pFile = fdopen(fd, "a");
    if (pFile == nullptr)
        close(fd);
    return pFile;
}

// One line per request in the common log format; passwords are masked before they get here.
class CAccessLog {
public:
    bool Open(const std::string& strWhere) {
        m_strWhere = strWhere;
        if (strWhere.empty())
            return true;
        if (strWhere == "-") {
            m_pFile = stdout;
            return true;
        }
        m_pFile = OpenLogFile(strWhere);
        m_bOwned = m_pFile != nullptr;
        return m_pFile != nullptr;
    }
    // Opens the file anew under its name, after a log rotation renamed the old one. On failure
    // the log goes on into the old file.
    bool Reopen() {
        if (!m_bOwned)
            return true;
        std::FILE* pFresh = OpenLogFile(m_strWhere);
        if (pFresh == nullptr)
            return false;
        std::lock_guard guard(m_lock);
        std::fclose(m_pFile);
        m_pFile = pFresh;
        return true;
    }
    ~CAccessLog() {
        if (m_bOwned)
            std::fclose(m_pFile);
    }
    bool IsOpen() const { return !m_strWhere.empty(); }
    void Write(const std::string& strPeer, const std::string& strRequestLine, unsigned nStatus,
               size_t nBytes) {
        if (m_strWhere.empty())
            return;
        std::time_t now = std::time(nullptr);
        std::tm tmUTC{};
        char szTime[40] = "-";
        if (gmtime_r(&now, &tmUTC) != nullptr)
            std::strftime(szTime, sizeof szTime, "%d/%b/%Y:%H:%M:%S +0000", &tmUTC);
        std::string strLine = LogEscape(strPeer) + " - - [" + szTime + "] \"" +
                              LogEscape(strRequestLine) + "\" " + std::to_string(nStatus) + " " +
                              std::to_string(nBytes) + "\n";
        std::lock_guard guard(m_lock);
        std::fwrite(strLine.data(), 1, strLine.size(), m_pFile);
        std::fflush(m_pFile);
    }

private:
    std::string m_strWhere;
    std::FILE* m_pFile = nullptr;
    bool m_bOwned = false;
    std::mutex m_lock;
};

// Open connections per client address, so that one client cannot take them all.
class CConnectionLimits {
public:
    CConnectionLimits(unsigned nTotal, unsigned nPerClient)
        : m_nTotal(nTotal), m_nPerClient(nPerClient) {}
    bool Full() const { return m_nOpen.load(std::memory_order_relaxed) >= m_nTotal; }
    // False when the client has its share already.
    bool Take(const std::string& strClient) {
        std::lock_guard guard(m_lock);
        unsigned& n = m_perClient[strClient];
        if (n >= m_nPerClient) {
            if (n == 0)
                m_perClient.erase(strClient);
            return false;
        }
        ++n;
        ++m_nOpen;
        return true;
    }
    void Give(const std::string& strClient) {
        std::lock_guard guard(m_lock);
        auto it = m_perClient.find(strClient);
        if (it == m_perClient.end())
            return;
        if (--it->second == 0)
            m_perClient.erase(it);
        --m_nOpen;
    }
    unsigned total() const { return m_nTotal; }
    unsigned perClient() const { return m_nPerClient; }

private:
    unsigned m_nTotal;
    unsigned m_nPerClient;
    std::atomic<unsigned> m_nOpen{0};
    std::mutex m_lock;
    std::unordered_map<std::string, unsigned> m_perClient;
};

// Running out of descriptors is logged once per interval, not once per failed accept.
class CRateLimitedMessage {
public:
    explicit CRateLimitedMessage(std::chrono::seconds interval) : m_interval(interval) {}
    void Write(const std::string& strText) {
        auto now = std::chrono::steady_clock::now();
        std::lock_guard guard(m_lock);
        if (m_bWritten && now - m_tLast < m_interval) {
            ++m_nSuppressed;
            return;
        }
        std::cerr << "quenmarkd: " << strText;
        if (m_nSuppressed != 0)
            std::cerr << " (" << m_nSuppressed << " more since the last report)";
        std::cerr << std::endl;
        m_bWritten = true;
        m_tLast = now;
        m_nSuppressed = 0;
    }

private:
    std::chrono::seconds m_interval;
    std::mutex m_lock;
    bool m_bWritten = false;
    std::chrono::steady_clock::time_point m_tLast{};
    uint64_t m_nSuppressed = 0;
};

// The key of a client for the limits: an IPv4 address, or the /64 network of an IPv6 one (one
// host commonly holds a whole /64).
std::string ClientKey(const net::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return ClientKey(net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()));
    if (address.is_v4())
        return address.to_string();
    net::ip::address_v6::bytes_type bytes = address.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return net::ip::address_v6(bytes).to_string() + "/64";
}

struct SERVER_STATE {
    const SERVER_CONFIG& config;
    CHttpHandler& handler;
    CConnectionLimits limits;
    CAccessLog log;
    CRateLimitedMessage acceptTrouble{std::chrono::seconds(10)};
    std::atomic<bool> bStopping{false};
    std::atomic<int> nSessions{0};
    net::ssl::context* pTls = nullptr; // set when HTTPS is served
    uint16_t nTlsPort = 0;
};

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

// A concrete executor type: each thread runs its own single-threaded context, so sessions need
// neither strands nor the type-erased executor.
using EXECUTOR = net::io_context::executor_type;
using SOCKET = net::basic_stream_socket<tcp, EXECUTOR>;
using CLOCK = std::chrono::steady_clock;

class CSession;

// The open connections of one thread, for the time-out sweep. Touched by that thread only.
struct SESSION_LIST {
    CSession* pHead = nullptr;
};

// Time-outs are enforced by one sweep per thread a few times a second rather than by a timer
// per read and write: arming and cancelling a timer per request costs system calls, and the
// deadline needs no better precision than a fraction of a second.
constexpr std::chrono::milliseconds kSweepPeriod{100};

class CSession : public std::enable_shared_from_this<CSession> {
public:
    // strClient has taken its place in the connection limits; the session gives it back.
    CSession(SOCKET&& socket, SERVER_STATE& state, SESSION_LIST& list, std::string strClient,
             std::string strPeer, bool bTls)
        : m_socket(std::move(socket)), m_state(state), m_list(list),
          m_strClient(std::move(strClient)), m_strPeer(std::move(strPeer)) {
        if (bTls)
            m_tls = std::make_unique<net::ssl::stream<SOCKET&>>(m_socket, *m_state.pTls);
        ++m_state.nSessions;
        m_pNext = m_list.pHead;
        if (m_pNext != nullptr)
            m_pNext->m_pPrev = this;
        m_list.pHead = this;
    }
    ~CSession() {
        if (m_pPrev != nullptr)
            m_pPrev->m_pNext = m_pNext;
        else
            m_list.pHead = m_pNext;
        if (m_pNext != nullptr)
            m_pNext->m_pPrev = m_pPrev;
        m_state.limits.Give(m_strClient);
        --m_state.nSessions;
    }

    // Cancels the pending read or write when its deadline has passed; once the server stops,
    // closes the connections that wait for a request not yet begun.
    static void Sweep(SESSION_LIST& list, CLOCK::time_point now, bool bStopping) {
        for (CSession* p = list.pHead; p != nullptr; p = p->m_pNext) {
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

    void Start() {
        // Called from the accept handler, on the thread that owns this connection.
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
                                   self->Read();
                               });
    }

private:
    // Waiting for a request of which no byte has arrived (a kept-alive connection between
    // requests, or a new one).
    bool IsIdle() const {
        return m_bReading && m_buffer.size() == 0 && m_parser && !m_parser->got_some();
    }

    void Read() {
        m_parser.emplace();
        m_parser->header_limit(kHeaderLimit);
        m_parser->body_limit(kBodyLimit);
        // A deadline for the whole request, so that a client sending a byte now and then
        // cannot hold the connection.
        m_tDeadline = CLOCK::now() + std::chrono::milliseconds(m_state.config.nReadTimeoutMS);
        m_bReading = true;
        auto onRead = [self = shared_from_this()](beast::error_code ec, size_t) {
            self->OnRead(ec);
        };
        if (m_tls)
            http::async_read(*m_tls, m_buffer, *m_parser, std::move(onRead));
        else
            http::async_read(m_socket, m_buffer, *m_parser, std::move(onRead));
    }

    void OnRead(beast::error_code ec) {
        m_bReading = false;
        if (m_bTimedOut)
            ec = beast::error::timeout;
        if (ec == http::error::end_of_stream || ec == net::error::eof ||
            ec == beast::error::timeout || ec == net::error::connection_reset ||
            ec == net::error::operation_aborted || ec == net::error::bad_descriptor) {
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
        // With HTTPS served, the account pages are only served there: a plain request for one
        // is sent to the same host on the HTTPS port, keeping its method (a login post).
        std::string_view path = std::string_view(in.strTarget).substr(0, in.strTarget.find('?'));
        if (m_state.pTls != nullptr && !m_tls && m_state.handler.NeedsTls(path)) {
            std::string strHost = in.strHost.empty() ? m_state.config.strListen : in.strHost;
            if (strHost.front() == '[')
                strHost = strHost.substr(0, strHost.find(']') + 1);
            else
                strHost = strHost.substr(0, strHost.find(':'));
            HTTP_OUT out;
            out.nStatus = 308;
            out.strContentType = "text/plain; charset=us-ascii";
            out.strBody = "308 Permanent Redirect\r\n";
            out.headers.emplace_back("Location", "https://" + strHost + ":" +
                                                     std::to_string(m_state.nTlsPort) +
                                                     in.strTarget);
            Respond(std::move(out), strRequestLine, nVersion, bWantsKeep && !m_state.bStopping);
            return;
        }
        // The answer may come from a password-check or database thread: it is carried back to
        // this connection's thread, and no thread ever waits for it.
        m_state.handler.Handle(in, [self = shared_from_this(),
                                    strRequestLine = std::move(strRequestLine), nVersion,
                                    bWantsKeep](HTTP_OUT out) mutable {
            auto executor = self->m_socket.get_executor();
            net::dispatch(executor,
                          [self = std::move(self), strRequestLine = std::move(strRequestLine),
                           nVersion, bWantsKeep, out = std::move(out)]() mutable {
                              bool bKeep = bWantsKeep && !self->m_state.bStopping;
                              self->Respond(std::move(out), strRequestLine, nVersion, bKeep);
                          });
        });
    }

    void Respond(HTTP_OUT out, const std::string& strRequestLine, unsigned nVersion, bool bKeep) {
        m_state.log.Write(m_strPeer, strRequestLine, out.nStatus, out.strBody.size());
        m_response.emplace(static_cast<http::status>(out.nStatus), nVersion == 10 ? 10 : 11);
        m_response->set(http::field::content_type, out.strContentType);
        // No answer is ever to be read as another type than it says.
        m_response->set("X-Content-Type-Options", "nosniff");
        for (auto& [name, value] : out.headers)
            m_response->insert(name, value); // a login sets two cookies
        m_response->body() = std::move(out.strBody);
        m_response->keep_alive(bKeep);
        m_response->prepare_payload();
        m_bKeep = bKeep;
        m_tDeadline = CLOCK::now() + std::chrono::milliseconds(m_state.config.nReadTimeoutMS);
        auto onWrite = [self = shared_from_this()](beast::error_code ec, size_t) {
            self->OnWrite(ec);
        };
        if (m_tls)
            http::async_write(*m_tls, *m_response, std::move(onWrite));
        else
            http::async_write(m_socket, *m_response, std::move(onWrite));
    }

    void OnWrite(beast::error_code ec) {
        if (ec || !m_bKeep || m_bTimedOut || m_state.bStopping) {
            Close();
            return;
        }
        m_response.reset();
        Read();
    }

    void Close() {
        // The request has been read whole, so a plain close sends FIN after the answer; a
        // separate shutdown would only cost a system call per request.
        beast::error_code ec;
        m_socket.close(ec);
    }

    SOCKET m_socket;
    std::unique_ptr<net::ssl::stream<SOCKET&>> m_tls; // over m_socket, for HTTPS
    SERVER_STATE& m_state;
    SESSION_LIST& m_list;
    CSession* m_pPrev = nullptr;
    CSession* m_pNext = nullptr;
    CLOCK::time_point m_tDeadline{};
    bool m_bTimedOut = false;
    bool m_bReading = false;
    beast::flat_buffer m_buffer{kHeaderLimit + kBodyLimit};
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::optional<http::response<http::string_body>> m_response;
    std::string m_strClient;
    std::string m_strPeer;
    bool m_bKeep = false;
};

using ACCEPTOR = net::basic_socket_acceptor<tcp, EXECUTOR>;

using TIMER = net::basic_waitable_timer<CLOCK, net::wait_traits<CLOCK>, EXECUTOR>;

// How long an acceptor rests when the process is out of descriptors or at its connection limit.
constexpr std::chrono::milliseconds kAcceptPause{100};

class CListener : public std::enable_shared_from_this<CListener> {
public:
    CListener(ACCEPTOR& acceptor, SERVER_STATE& state, SESSION_LIST& list, bool bTls = false)
        : m_acceptor(acceptor), m_state(state), m_list(list), m_pause(acceptor.get_executor()),
          m_bTls(bTls) {}

    void Accept() {
        if (!m_acceptor.is_open())
            return;
        // At the limit, new connections wait in the listening queue until one closes.
        if (m_state.limits.Full()) {
            Pause(std::chrono::milliseconds(10));
            return;
        }
        m_acceptor.async_accept(m_peer,
                                [self = shared_from_this()](beast::error_code ec, SOCKET socket) {
                                    self->OnAccept(ec, std::move(socket));
                                });
    }

private:
    void Pause(std::chrono::milliseconds pause) {
        m_pause.expires_after(pause);
        m_pause.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec)
                self->Accept();
        });
    }

    void OnAccept(beast::error_code ec, SOCKET socket) {
        if (ec == net::error::operation_aborted || !m_acceptor.is_open())
            return;
        if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
            ec == net::error::no_memory || ec.value() == ENFILE) {
            // Out of descriptors or memory: trying again at once fails again at once, and the
            // loop would only burn the processor and flood the log. Rest instead; closing
            // connections free descriptors meanwhile.
            m_state.acceptTrouble.Write("accept: " + ec.message() + "; pausing new connections");
            Pause(kAcceptPause);
            return;
        }
        if (!ec) {
            std::string strClient = ClientKey(m_peer.address());
            if (m_state.limits.Take(strClient)) {
                std::string strPeer = m_state.log.IsOpen() ? m_peer.address().to_string() : "";
                std::make_shared<CSession>(std::move(socket), m_state, m_list, std::move(strClient),
                                           std::move(strPeer), m_bTls)
                    ->Start();
            } else {
                // The client holds its share already: this connection is closed at once.
                beast::error_code ignored;
                socket.close(ignored);
            }
        }
        Accept();
    }

    ACCEPTOR& m_acceptor;
    SERVER_STATE& m_state;
    SESSION_LIST& m_list;
    tcp::endpoint m_peer;
    TIMER m_pause;
    bool m_bTls;
};

// One context per thread, each with its own listening socket on the same port (SO_REUSEPORT):
// the kernel spreads connections over the threads, and no handler ever needs a lock.
struct WORKER {
    // Before the context: sessions still held by its handlers unlink themselves from the list
    // when the context is destroyed.
    SESSION_LIST sessions;
    const std::atomic<bool>* pStopping = nullptr;
    net::io_context ioc{1};
    ACCEPTOR acceptor{ioc.get_executor()};
    ACCEPTOR tlsAcceptor{ioc.get_executor()}; // open when HTTPS is served
    TIMER sweepTimer{ioc.get_executor()};

    void Sweep() {
        sweepTimer.expires_after(kSweepPeriod);
        sweepTimer.async_wait([this](beast::error_code ec) {
            if (ec)
                return;
            CSession::Sweep(sessions, CLOCK::now(), pStopping->load());
            Sweep();
        });
    }
};

using REUSE_PORT = net::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

bool OpenAcceptor(ACCEPTOR& acceptor, const tcp::endpoint& endpoint, beast::error_code& ec) {
    acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.set_option(REUSE_PORT(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    return !ec;
}

bool WritePortFile(const std::string& strPath, unsigned nPort) {
    // Written aside and renamed, so that a reader never sees a half-written number.
    std::string strTemp = strPath + ".tmp";
    std::FILE* pFile = std::fopen(strTemp.c_str(), "w");
    if (pFile == nullptr)
        return false;
    bool bOk = std::fprintf(pFile, "%u\n", nPort) > 0;
    bOk = std::fclose(pFile) == 0 && bOk;
    return bOk && std::rename(strTemp.c_str(), strPath.c_str()) == 0;
}

// Raises the soft descriptor limit to the hard one: every connection costs a descriptor, and
// the soft limit is often far below what the system allows. Returns the limit now in force.
rlim_t RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        // An unlimited hard limit is not a valid soft one for descriptors.
        raised.rlim_cur = raised.rlim_max == RLIM_INFINITY
                              ? std::max<rlim_t>(limit.rlim_cur, rlim_t{1} << 20)
                              : raised.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur;
}

// The connection limits: as given, or from the descriptor limit, keeping room for what the
// process needs besides connections (the database and its log, the access log, and per thread a
// listening socket and the context's own descriptors).
std::pair<unsigned, unsigned> ConnectionLimits(const SERVER_CONFIG& config, rlim_t nDescriptors,
                                               unsigned nThreads) {
    unsigned nTotal = config.nMaxConnections;
    if (nTotal == 0) {
        rlim_t nReserve = 32 + 4 * static_cast<rlim_t>(nThreads);
        rlim_t nFree = nDescriptors > nReserve + 8 ? nDescriptors - nReserve : 8;
        nTotal = static_cast<unsigned>(std::min<rlim_t>(nFree, 10000));
    }
    unsigned nPerClient = config.nMaxConnectionsPerClient;
    if (nPerClient == 0)
        nPerClient = std::max(1u, std::min(nTotal / 2, 256u));
    return {nTotal, nPerClient};
}

} // namespace

int RunHttpServer(const SERVER_CONFIG& config, CHttpHandler& handler,
                  const std::function<void()>& onReload) {
    rlim_t nDescriptors = RaiseDescriptorLimit();
    unsigned nCores = std::max(1u, std::thread::hardware_concurrency());
    unsigned nThreads = config.nThreads != 0 ? config.nThreads : nCores;
    auto [nTotal, nPerClient] = ConnectionLimits(config, nDescriptors, nThreads);
    SERVER_STATE state{config, handler, CConnectionLimits(nTotal, nPerClient), {}};
    if (!state.log.Open(config.strAccessLog)) {
        std::cerr << "quenmarkd: cannot open the access log " << config.strAccessLog << ": "
                  << std::strerror(errno) << "\n";
        return 1;
    }

    beast::error_code ec;
    net::ip::address address = net::ip::make_address(config.strListen, ec);
    if (ec) {
        std::cerr << "quenmarkd: bad listen address " << config.strListen << "\n";
        return 1;
    }
    std::vector<std::unique_ptr<WORKER>> workers;
    tcp::endpoint endpoint(address, config.nPort);
    for (unsigned i = 0; i < nThreads; ++i) {
        workers.push_back(std::make_unique<WORKER>());
        workers.back()->pStopping = &state.bStopping;
        // The first socket fixes the port (the system picks one for port 0); the others join it.
        if (!OpenAcceptor(workers.back()->acceptor, endpoint, ec)) {
            std::cerr << "quenmarkd: cannot listen on " << config.strListen << ":"
                      << endpoint.port() << ": " << ec.message() << "\n";
            return 1;
        }
        endpoint.port(workers.front()->acceptor.local_endpoint().port());
    }
    // HTTPS: TLS 1.2 and later, from Debian's OpenSSL.
    std::optional<net::ssl::context> tls;
    if (!config.strTlsCert.empty()) {
        tls.emplace(net::ssl::context::tls_server);
        tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                         net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                         net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use);
        tls->use_certificate_chain_file(config.strTlsCert, ec);
        if (!ec)
            tls->use_private_key_file(config.strTlsKey, net::ssl::context::pem, ec);
        if (ec) {
            std::cerr << "quenmarkd: TLS certificate " << config.strTlsCert << " or key "
                      << config.strTlsKey << ": " << ec.message() << "\n";
            return 1;
        }
        tcp::endpoint tlsEndpoint(address, config.nTlsPort);
        for (auto& w : workers) {
            if (!OpenAcceptor(w->tlsAcceptor, tlsEndpoint, ec)) {
                std::cerr << "quenmarkd: cannot listen on " << config.strListen << ":"
                          << tlsEndpoint.port() << ": " << ec.message() << "\n";
                return 1;
            }
            tlsEndpoint.port(workers.front()->tlsAcceptor.local_endpoint().port());
        }
        state.pTls = &*tls;
        state.nTlsPort = tlsEndpoint.port();
        std::cout << "quenmarkd listening for HTTPS on " << address.to_string() << ":"
                  << state.nTlsPort << std::endl;
    }
    unsigned nPort = endpoint.port();
    if (!config.strPortFile.empty() && !WritePortFile(config.strPortFile, nPort)) {
        std::cerr << "quenmarkd: cannot write the port file " << config.strPortFile << "\n";
        return 1;
    }

    std::cerr << "quenmarkd: at most " << nTotal << " connections, " << nPerClient
              << " per client; " << nDescriptors << " descriptors" << std::endl;
    std::cout << "quenmarkd listening on " << address.to_string() << ":" << nPort << std::endl;

    // Signals, the table reload and the stop run on a context of their own on this thread, so
    // that a reload parsing a large table holds up no request.
    net::io_context control{1};
    net::signal_set stopSignals(control, SIGTERM, SIGINT);
    net::signal_set reloadSignal(control, SIGHUP);
    net::steady_timer drainTimer(control);
    auto drainDeadline = std::chrono::steady_clock::now();

    std::function<void()> waitReload = [&] {
        reloadSignal.async_wait([&](beast::error_code e, int) {
            if (e)
                return;
            if (!state.log.Reopen())
                std::cerr << "quenmarkd: cannot reopen the access log " << config.strAccessLog
                          << ": " << std::strerror(errno) << ", writing on to the old file"
                          << std::endl;
            onReload();
            waitReload();
        });
    };
    waitReload();

    // Once stopping: accept nothing more, close connections that wait for a request, let
    // requests under way finish, and end when the last connection is gone or the grace period
    // is over.
    std::function<void()> drain = [&] {
        if (state.nSessions.load() == 0 || std::chrono::steady_clock::now() >= drainDeadline) {
            control.stop();
            return;
        }
        drainTimer.expires_after(std::chrono::milliseconds(20));
        drainTimer.async_wait([&](beast::error_code e) {
            if (!e)
                drain();
        });
    };
    stopSignals.async_wait([&](beast::error_code e, int nSignal) {
        if (e)
            return;
        std::cerr << "quenmarkd: signal " << nSignal << ", stopping" << std::endl;
        state.bStopping = true;
        for (auto& w : workers) {
            net::post(w->ioc, [&worker = *w] {
                beast::error_code ignored;
                worker.acceptor.close(ignored);
                worker.tlsAcceptor.close(ignored);
                CSession::Sweep(worker.sessions, CLOCK::now(), true);
            });
        }
        beast::error_code ignored;
        reloadSignal.cancel(ignored);
        drainDeadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(config.nStopGraceMS);
        drain();
    });

    // A context whose acceptor is closed and whose sessions are done would return from run();
    // the guards keep every context running until the stop.
    std::vector<net::executor_work_guard<EXECUTOR>> guards;
    for (auto& w : workers) {
        guards.push_back(net::make_work_guard(w->ioc.get_executor()));
        std::make_shared<CListener>(w->acceptor, state, w->sessions)->Accept();
        if (state.pTls != nullptr)
            std::make_shared<CListener>(w->tlsAcceptor, state, w->sessions, true)->Accept();
        w->Sweep();
    }

    std::vector<std::thread> threads;
    for (auto& w : workers)
        threads.emplace_back([&ioc = w->ioc] { ioc.run(); });
    control.run();
    for (auto& w : workers)
        w->ioc.stop();
    for (std::thread& t : threads)
        t.join();
    // The check and write threads hold answers bound for the contexts: they end before the
    // contexts do. Then the contexts go, with the sessions their handlers still hold, before
    // the state those sessions point to.
    handler.Stop();
    guards.clear();
    workers.clear();
    return 0;
}
