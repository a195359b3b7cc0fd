#include "server/http/signals.h"

#include <boost/asio/steady_timer.hpp>

#include <iostream>

namespace net = boost::asio;

namespace zentab {

CSignals::CSignals() = default;

// The signals, the table reload and the stop run on a context of their own, so that a reload
// parsing a large table holds up no request.
void CSignals::Run(const CONTROL_HOOKS& hooks) {
    net::steady_timer drainTimer(m_control);
    auto drainDeadline = std::chrono::steady_clock::now();

    std::function<void()> waitReload = [&] {
        m_reloadSignal.async_wait([&](boost::system::error_code e, int) {
            if (e)
                return;
            hooks.onReload();
            waitReload();
        });
    };
    waitReload();

    // Once stopping: end when the last connection is gone or the grace period is over.
    std::function<void()> drain = [&] {
        if (hooks.isDrained() || std::chrono::steady_clock::now() >= drainDeadline) {
            m_control.stop();
            return;
        }
        drainTimer.expires_after(std::chrono::milliseconds(20));
        drainTimer.async_wait([&](boost::system::error_code e) {
            if (!e)
                drain();
        });
    };
    m_stopSignals.async_wait([&](boost::system::error_code e, int nSignal) {
        if (e)
            return;
        std::cerr << "quenmarkd: signal " << nSignal << ", stopping" << std::endl;
        hooks.onStop();
        boost::system::error_code ignored;
        m_reloadSignal.cancel(ignored);
        drainDeadline = std::chrono::steady_clock::now() + hooks.grace;
        drain();
    });
    m_control.run();
}

} // namespace zentab
