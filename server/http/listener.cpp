#include "server/http/listener.h"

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
    m_acceptor.async_accept(m_peer,
                            [self = shared_from_this()](beast::error_code ec, SOCKET socket) {
                                self->OnAccept(ec, std::move(socket));
                            });
}

void CListener::Pause(std::chrono::milliseconds pause) {
    m_pause.expires_after(pause);
    m_pause.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec)
            self->Accept();
    });
}

void CListener::OnAccept(beast::error_code ec, SOCKET socket) {
    if (ec == net::error::operation_aborted || !m_acceptor.is_open())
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
    if (!ec) {
        std::string strClient = ClientKey(m_peer.address());
        if (m_state.limits.Take(strClient)) {
            std::string strPeer = m_state.log.IsOpen() ? m_peer.address().to_string() : "";
            std::make_shared<CConnection>(std::move(socket), m_state, m_list, std::move(strClient),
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
    return !ec;
}

} // namespace zentab
