#pragma once
// The admin address of quenmarkd: /healthz (the process answers), /readyz (200 when it serves,
// 503 with the reason when not) and /metrics (the Prometheus text format), on a socket of their
// own, never the public port. One thread, one request per connection, short time-outs: a load
// balancer's checks and a scraper need nothing more, and a stuck client cannot hold it up.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zentab {

struct ADMIN_PAGES {
    std::function<std::string()> notReady; // "" when ready, else why not (one line)
    std::function<std::string()> metrics;  // the text of /metrics
};

class CAdminServer {
public:
    CAdminServer();
    CAdminServer(const CAdminServer&) = delete;
    CAdminServer& operator=(const CAdminServer&) = delete;
    ~CAdminServer();

    // Listens on strListen:nPort (0: the system picks) and serves on a thread of its own. False
    // with the reason in strError.
    bool Start(const std::string& strListen, uint16_t nPort, ADMIN_PAGES pages,
               std::string& strError);
    uint16_t port() const;
    // Closes the socket and the open connections and ends the thread.
    void Stop();

private:
    struct IMPL;
    std::unique_ptr<IMPL> m_impl;
};

} // namespace zentab
