#include "server/http/listener.h"

#include <boost/asio/post.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace zentab {

namespace {

// How long an acceptor rests when the process is out of descriptors or at its connection limit.
constexpr std::chrono::milliseconds kAcceptPause{100};

constexpr std::chrono::milliseconds kSweepPeriod{100};

using REUSE_PORT = net::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

// Connections taken in one turn before the thread's other handlers have theirs.
constexpr int kAcceptsPerTurn = 16;

// A socket over a descriptor from accept4, which made it non-blocking already. Boost.Asio takes
// any descriptor handed to it for a blocking one, which costs a call to change at the first
// read, and for a possible copy of another, which costs a call to take it out of the poll set
// before it is closed (a copy would keep it there). Neither holds here, and the socket is told
// so: two system calls fewer per connection, of the eight a rate query takes.
class CAcceptedSocket : public SOCKET {
public:
    CAcceptedSocket(const EXECUTOR& executor, const tcp& protocol, int fd, beast::error_code& ec)
        : SOCKET(executor) {
        assign(protocol, fd, ec);
        if (ec) {
            ::close(fd);
            return;
        }
        namespace ops = net::detail::socket_ops;
        auto& impl = impl_.get_implementation();
        impl.state_ = static_cast<ops::state_type>((impl.state_ | ops::internal_non_blocking) &
                                                   ~ops::possible_dup);
    }
};

} // namespace

// Running out of descriptors is logged once per interval, not once per failed accept.
void CRateLimitedMessage::Write(const std::string& strText) {
    auto now = CLOCK::now();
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

CListener::CListener(ACCEPTOR& acceptor, SERVER_STATE& state, CONNECTION_LIST& list,
                     CRateLimitedMessage& trouble, bool bTls)
    : m_acceptor(acceptor), m_state(state), m_list(list), m_trouble(trouble),
      m_pause(acceptor.get_executor()), m_bTls(bTls) {}

void CListener::Accept() {
    if (!m_acceptor.is_open())
        return;
    // At the limit, new connections wait in the listening queue until one closes.
    if (m_state.limits.Full()) {
        Pause(std::chrono::milliseconds(10));
        return;
    }
    // The connections are taken by accept4 while there are any, then the socket is waited on.
    // The wait is edge-triggered, so it only starts once the queue has been found empty.
    for (int n = 0; n < kAcceptsPerTurn; ++n) {
        sockaddr_storage address{};
        socklen_t nLength = sizeof address;
        int fd = ::accept4(m_acceptor.native_handle(), reinterpret_cast<sockaddr*>(&address),
                           &nLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                m_acceptor.async_wait(ACCEPTOR::wait_read,
                                      [self = shared_from_this()](beast::error_code ec) {
                                          if (ec != net::error::operation_aborted)
                                              self->Accept();
                                      });
                return;
            }
            if (errno == EINTR || errno == ECONNABORTED)
                continue; // a client that gave up while queued
            return OnAcceptFailed(beast::error_code(errno, boost::system::system_category()));
        }
        tcp::endpoint peer;
        size_t nCopied = std::min<size_t>(nLength, peer.capacity());
        std::memcpy(peer.data(), &address, nCopied);
        peer.resize(nCopied);
        beast::error_code ec;
        CAcceptedSocket socket(m_acceptor.get_executor(), peer.protocol(), fd, ec);
        if (!ec)
            StartConnection(std::move(socket), peer.address());
        if (!m_acceptor.is_open() || m_state.limits.Full())
            break;
    }
    // More may wait: the next turn comes after the handlers that are ready.
    net::post(m_acceptor.get_executor(), [self = shared_from_this()] { self->Accept(); });
}

void CListener::Pause(std::chrono::milliseconds pause) {
    m_pause.expires_after(pause);
    m_pause.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec)
            self->Accept();
    });
}

void CListener::OnAcceptFailed(beast::error_code ec) {
    if (!m_acceptor.is_open())
        return;
    if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
        ec == net::error::no_memory || ec.value() == ENFILE) {
        // Out of descriptors or memory: trying again at once fails again at once, and the loop
        // would only burn the processor and flood the log. Rest instead; closing connections
        // free descriptors meanwhile.
        m_trouble.Write("accept: " + ec.message() + "; pausing new connections");
        Pause(kAcceptPause);
        return;
    }
    // Anything else is the one connection's trouble.
    net::post(m_acceptor.get_executor(), [self = shared_from_this()] { self->Accept(); });
}

void CListener::StartConnection(SOCKET socket, const net::ip::address& peer) {
    std::string strClient = ClientKey(peer);
    if (!m_state.limits.Take(strClient)) {
        // The client holds its share already: this connection is closed at once.
        beast::error_code ignored;
        socket.close(ignored);
        return;
    }
    std::string strPeer = m_state.log.IsOpen() ? peer.to_string() : "";
    std::make_shared<CConnection>(std::move(socket), m_state, m_list, std::move(strClient),
                                  std::move(strPeer), m_bTls)
        ->Start();
}

void WORKER::Sweep() {
    sweepTimer.expires_after(kSweepPeriod);
    sweepTimer.async_wait([this](beast::error_code ec) {
        if (ec)
            return;
        CConnection::Sweep(connections, CLOCK::now(), pStopping->load());
        Sweep();
    });
}

// SO_REUSEPORT lets any process of the same user join a port, and the kernel would then spread
// the connections over both: a second quenmarkd started by mistake on a served port would take
// half the queries, of another version or table. A socket bound without SO_REUSEPORT cannot
// share the port with anyone, so it fails if anything is bound there already. It closes again
// before this process binds its own sockets; two servers started within the same instant could
// still both pass, which only a lock outside the sockets could rule out.
bool PortIsFree(const tcp::endpoint& endpoint, beast::error_code& ec) {
    if (endpoint.port() == 0)
        return true;
    net::io_context ioc{1};
    tcp::acceptor probe(ioc);
    probe.open(endpoint.protocol(), ec);
    if (!ec)
        probe.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        probe.bind(endpoint, ec);
    beast::error_code ignored;
    probe.close(ignored);
    return !ec;
}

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
    if (!ec)
        acceptor.non_blocking(true, ec); // accept4 says when the queue is empty
    return !ec;
}

} // namespace zentab
