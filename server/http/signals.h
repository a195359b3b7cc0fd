#pragma once
// The signals of quenmarkd: SIGHUP reloads, SIGTERM and SIGINT stop gracefully.

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <chrono>
#include <functional>

namespace zentab {

struct CONTROL_HOOKS {
    std::function<void()> onReload;  // on SIGHUP
    std::function<void()> onStop;    // once, on the first SIGTERM or SIGINT
    std::function<bool()> isDrained; // no connection is left
    std::chrono::milliseconds grace; // how long the stop waits for connections to end
};

class CSignals {
public:
    // Takes the signals over from here on, so that a stop sent as soon as the server is seen
    // listening is a graceful one.
    CSignals();
    // Runs on the calling thread, which serves no requests, until the stop is over: the
    // connections are gone, or the grace period after the stop signal has passed.
    void Run(const CONTROL_HOOKS& hooks);

private:
    boost::asio::io_context m_control{1};
    boost::asio::signal_set m_stopSignals{m_control, SIGTERM, SIGINT};
    boost::asio::signal_set m_reloadSignal{m_control, SIGHUP};
};

} // namespace zentab
