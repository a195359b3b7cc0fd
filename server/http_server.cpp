#include "server/http_server.h"

#include "server/query.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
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

// One line per request in the common log format; passwords are masked before they get here.
class CAccessLog {
public:
    bool Open(const std::string& strWhere) {
        if (strWhere.empty())
            return true;
        if (strWhere == "-") {
            m_pFile = stdout;
            return true;
        }
        m_pFile = std::fopen(strWhere.c_str(), "a");
        m_bOwned = m_pFile != nullptr;
        return m_pFile != nullptr;
    }
    ~CAccessLog() {
        if (m_bOwned)
            std::fclose(m_pFile);
    }
    bool IsOpen() const { return m_pFile != nullptr; }
    void Write(const std::string& strPeer, const std::string& strRequestLine, unsigned nStatus,
               size_t nBytes) {
        if (m_pFile == nullptr)
            return;
        std::time_t now = std::time(nullptr);
        std::tm tmUTC{};
        char szTime[40] = "-";
        if (gmtime_r(&now, &tmUTC) != nullptr)
            std::strftime(szTime, sizeof szTime, "%d/%b/%Y:%H:%M:%S +0000", &tmUTC);
        std::lock_guard guard(m_lock);
        std::fprintf(m_pFile, "%s - - [%s] \"%s\" %u %zu\n", strPeer.c_str(), szTime,
                     strRequestLine.c_str(), nStatus, nBytes);
        std::fflush(m_pFile);
    }

private:
    std::FILE* m_pFile = nullptr;
    bool m_bOwned = false;
    std::mutex m_lock;
};

struct SERVER_STATE {
    const SERVER_CONFIG& config;
    CRateService& service;
    CAccessLog log;
    std::atomic<bool> bStopping{false};
    std::atomic<int> nSessions{0};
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
    CSession(SOCKET&& socket, SERVER_STATE& state, SESSION_LIST& list)
        : m_socket(std::move(socket)), m_state(state), m_list(list) {
        ++m_state.nSessions;
        m_pNext = m_list.pHead;
        if (m_pNext != nullptr)
            m_pNext->m_pPrev = this;
        m_list.pHead = this;
        // The peer address is only for the access log: no system call when there is none.
        if (m_state.log.IsOpen()) {
            beast::error_code ec;
            auto ep = m_socket.remote_endpoint(ec);
            m_strPeer = ec ? "-" : ep.address().to_string();
        }
    }
    ~CSession() {
        if (m_pPrev != nullptr)
            m_pPrev->m_pNext = m_pNext;
        else
            m_list.pHead = m_pNext;
        if (m_pNext != nullptr)
            m_pNext->m_pPrev = m_pPrev;
        --m_state.nSessions;
    }

    // Cancels the pending read or write when its deadline has passed.
    static void Sweep(SESSION_LIST& list, CLOCK::time_point now) {
        for (CSession* p = list.pHead; p != nullptr; p = p->m_pNext) {
            if (!p->m_bTimedOut && now >= p->m_tDeadline) {
                p->m_bTimedOut = true;
                beast::error_code ec;
                p->m_socket.cancel(ec);
            }
        }
    }

    void Start() {
        // Called from the accept handler, on the thread that owns this connection.
        Read();
    }

private:
    void Read() {
        m_parser.emplace();
        m_parser->header_limit(kHeaderLimit);
        m_parser->body_limit(kBodyLimit);
        // A deadline for the whole request, so that a client sending a byte now and then
        // cannot hold the connection.
        m_tDeadline = CLOCK::now() + std::chrono::milliseconds(m_state.config.nReadTimeoutMS);
        http::async_read(
            m_socket, m_buffer, *m_parser,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
    }

    void OnRead(beast::error_code ec) {
        if (m_bTimedOut)
            ec = beast::error::timeout;
        if (ec == http::error::end_of_stream || ec == net::error::eof ||
            ec == beast::error::timeout || ec == net::error::connection_reset ||
            ec == net::error::operation_aborted) {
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
        in.strCookie = std::string(req[http::field::cookie]);
        in.strHost = std::string(req[http::field::host]);
        std::string strRequestLine = in.strMethod + " " + MaskTargetForLog(in.strTarget) +
                                     (req.version() == 10 ? " HTTP/1.0" : " HTTP/1.1");
        HTTP_OUT out;
        if (in.strTarget.empty() || in.strTarget.front() != '/') {
            out.nStatus = 400;
            out.strContentType = "text/plain; charset=us-ascii";
            out.strBody = "400 Bad Request\r\n";
        } else {
            out = m_state.service.Handle(in);
        }
        bool bKeep = WantsKeepAlive(req) && !m_state.bStopping;
        Respond(std::move(out), strRequestLine, req.version(), bKeep);
    }

    void Respond(HTTP_OUT out, const std::string& strRequestLine, unsigned nVersion, bool bKeep) {
        m_state.log.Write(m_strPeer, strRequestLine, out.nStatus, out.strBody.size());
        m_response.emplace(static_cast<http::status>(out.nStatus), nVersion == 10 ? 10 : 11);
        m_response->set(http::field::content_type, out.strContentType);
        for (auto& [name, value] : out.headers)
            m_response->insert(name, value); // a login sets two cookies
        m_response->body() = std::move(out.strBody);
        m_response->keep_alive(bKeep);
        m_response->prepare_payload();
        m_bKeep = bKeep;
        m_tDeadline = CLOCK::now() + std::chrono::milliseconds(m_state.config.nReadTimeoutMS);
        http::async_write(
            m_socket, *m_response,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnWrite(ec); });
    }

    void OnWrite(beast::error_code ec) {
        if (ec || !m_bKeep || m_bTimedOut) {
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
    SERVER_STATE& m_state;
    SESSION_LIST& m_list;
    CSession* m_pPrev = nullptr;
    CSession* m_pNext = nullptr;
    CLOCK::time_point m_tDeadline{};
    bool m_bTimedOut = false;
    beast::flat_buffer m_buffer{kHeaderLimit + kBodyLimit};
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::optional<http::response<http::string_body>> m_response;
    std::string m_strPeer;
    bool m_bKeep = false;
};

using ACCEPTOR = net::basic_socket_acceptor<tcp, EXECUTOR>;

class CListener : public std::enable_shared_from_this<CListener> {
public:
    CListener(ACCEPTOR& acceptor, SERVER_STATE& state, SESSION_LIST& list)
        : m_acceptor(acceptor), m_state(state), m_list(list) {}

    void Accept() {
        m_acceptor.async_accept([self = shared_from_this()](beast::error_code ec, SOCKET socket) {
            self->OnAccept(ec, std::move(socket));
        });
    }

private:
    void OnAccept(beast::error_code ec, SOCKET socket) {
        if (ec == net::error::operation_aborted || !m_acceptor.is_open())
            return;
        if (!ec)
            std::make_shared<CSession>(std::move(socket), m_state, m_list)->Start();
        else if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space)
            std::cerr << "quenmarkd: accept: " << ec.message() << "\n";
        Accept();
    }

    ACCEPTOR& m_acceptor;
    SERVER_STATE& m_state;
    SESSION_LIST& m_list;
};

// One context per thread, each with its own listening socket on the same port (SO_REUSEPORT):
// the kernel spreads connections over the threads, and no handler ever needs a lock.
struct WORKER {
    net::io_context ioc{1};
    ACCEPTOR acceptor{ioc.get_executor()};
    SESSION_LIST sessions;
    net::basic_waitable_timer<CLOCK, net::wait_traits<CLOCK>, EXECUTOR> sweepTimer{
        ioc.get_executor()};

    void Sweep() {
        sweepTimer.expires_after(kSweepPeriod);
        sweepTimer.async_wait([this](beast::error_code ec) {
            if (ec)
                return;
            CSession::Sweep(sessions, CLOCK::now());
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

} // namespace

int RunHttpServer(const SERVER_CONFIG& config, CRateService& service,
                  const std::function<void()>& onReload) {
    SERVER_STATE state{config, service, {}, {}, {}};
    if (!state.log.Open(config.strAccessLog)) {
        std::cerr << "quenmarkd: cannot open the access log " << config.strAccessLog << "\n";
        return 1;
    }
    unsigned nThreads =
        config.nThreads != 0 ? config.nThreads : std::thread::hardware_concurrency();
    if (nThreads == 0)
        nThreads = 1;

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
        // The first socket fixes the port (the system picks one for port 0); the others join it.
        if (!OpenAcceptor(workers.back()->acceptor, endpoint, ec)) {
            std::cerr << "quenmarkd: cannot listen on " << config.strListen << ":"
                      << endpoint.port() << ": " << ec.message() << "\n";
            return 1;
        }
        endpoint.port(workers.front()->acceptor.local_endpoint().port());
    }
    unsigned nPort = endpoint.port();
    if (!config.strPortFile.empty() && !WritePortFile(config.strPortFile, nPort)) {
        std::cerr << "quenmarkd: cannot write the port file " << config.strPortFile << "\n";
        return 1;
    }
    std::cout << "quenmarkd listening on " << address.to_string() << ":" << nPort << std::endl;

    net::io_context& mainContext = workers.front()->ioc;
    net::signal_set stopSignals(mainContext, SIGTERM, SIGINT);
    net::signal_set reloadSignal(mainContext, SIGHUP);
    net::steady_timer drainTimer(mainContext);
    auto drainDeadline = std::chrono::steady_clock::now();

    std::function<void()> waitReload = [&] {
        reloadSignal.async_wait([&](beast::error_code e, int) {
            if (e)
                return;
            onReload();
            waitReload();
        });
    };
    waitReload();

    // Once stopping: accept nothing more, let requests under way finish, and end when the last
    // connection is gone or the grace period is over.
    auto stopAll = [&] {
        for (auto& w : workers)
            w->ioc.stop();
    };
    std::function<void()> drain = [&] {
        if (state.nSessions.load() == 0 || std::chrono::steady_clock::now() >= drainDeadline) {
            stopAll();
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
            net::post(w->ioc, [&acceptor = w->acceptor] {
                beast::error_code ignored;
                acceptor.close(ignored);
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
        w->Sweep();
    }

    std::vector<std::thread> threads;
    for (unsigned i = 1; i < nThreads; ++i)
        threads.emplace_back([&ioc = workers[i]->ioc] { ioc.run(); });
    mainContext.run();
    for (std::thread& t : threads)
        t.join();
    // Destruction in reverse order: the signal sets and the timer before their context, and the
    // sessions still held by handlers (with their contexts) before the state they point to.
    return 0;
}
