#pragma once
// The accepting side of quenmarkd: one worker per thread, each a single-threaded context with
// its own listening sockets on the shared ports (SO_REUSEPORT), so that the kernel spreads
// connections over the threads and no handler ever needs a lock.

#include "server/http/connection.h"

#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/basic_waitable_timer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace zentab {

using ACCEPTOR = boost::asio::basic_socket_acceptor<boost::asio::ip::tcp, EXECUTOR>;
using TIMER = boost::asio::basic_waitable_timer<CLOCK, boost::asio::wait_traits<CLOCK>, EXECUTOR>;

// A message written at most once per interval, with the count of those held back.
class CRateLimitedMessage {
public:
    explicit CRateLimitedMessage(std::chrono::seconds interval) : m_interval(interval) {}
    void Write(const std::string& strText);

private:
    std::chrono::seconds m_interval;
    std::mutex m_lock;
    bool m_bWritten = false;
    CLOCK::time_point m_tLast{};
    uint64_t m_nSuppressed = 0;
};

// Accepts on one listening socket and starts a connection for each client within its limits.
class CListener : public std::enable_shared_from_this<CListener> {
public:
    CListener(ACCEPTOR& acceptor, SERVER_STATE& state, CONNECTION_LIST& list,
              CRateLimitedMessage& trouble, bool bTls);
    void Accept();

private:
    void Pause(std::chrono::milliseconds pause);
    void OnAcceptFailed(boost::beast::error_code ec);
    void StartConnection(SOCKET socket, const boost::asio::ip::address& peer);

    ACCEPTOR& m_acceptor;
    SERVER_STATE& m_state;
    CONNECTION_LIST& m_list;
    CRateLimitedMessage& m_trouble;
    TIMER m_pause;
    bool m_bTls;
};

struct WORKER {
    // Before the context: connections still held by its handlers unlink themselves from the
    // list when the context is destroyed.
    CONNECTION_LIST connections;
    const std::atomic<bool>* pStopping = nullptr;
    boost::asio::io_context ioc{1};
    ACCEPTOR acceptor{ioc.get_executor()};
    ACCEPTOR tlsAcceptor{ioc.get_executor()}; // open when HTTPS is served
    TIMER sweepTimer{ioc.get_executor()};

    // The time-out sweep, a few times a second until the context stops.
    void Sweep();
};

// True when no socket is bound to endpoint (whose port is not 0), of this or any other process;
// else ec says why.
bool PortIsFree(const boost::asio::ip::tcp::endpoint& endpoint, boost::beast::error_code& ec);

// Opens, binds and listens on endpoint, joining the other sockets of this process on it.
bool OpenAcceptor(ACCEPTOR& acceptor, const boost::asio::ip::tcp::endpoint& endpoint,
                  boost::beast::error_code& ec);

} // namespace zentab
