#pragma once
// What the HTTP side of quenmarkd is told at start: where to listen, its limits and time-outs,
// the access log, and HTTPS.

#include <cstdint>
#include <functional>
#include <string>

namespace zentab {

struct SERVER_CONFIG {
    std::string strListen = "127.0.0.1";
    uint16_t nPort = 80;
    std::string strPortFile;  // written once listening: the port, one line
    std::string strAccessLog; // "" none, "-" standard output, else a file to append to
    unsigned nThreads = 0;    // 0: one per core
    unsigned nReadTimeoutMS = 10000;
    unsigned nStopGraceMS = 5000;
    // Open connections in all and from one client address (an IPv6 client: its /64). 0: from
    // the descriptor limit, leaving room for the database, the log and the listening sockets;
    // one client gets at most half of the whole.
    unsigned nMaxConnections = 0;
    unsigned nMaxConnectionsPerClient = 0;
    // HTTPS for the account pages on a port of its own, with a certificate chain and its key
    // (PEM files); none when strTlsCert is empty. The plain port then sends account-page
    // requests there.
    std::string strTlsCert;
    std::string strTlsKey;
    uint16_t nTlsPort = 443;
    // The host name that plain requests for HTTPS pages are redirected to; "" the listen
    // address. Never the client's Host header, which anyone can set.
    std::string strPublicHost;
    // Told true once the public ports listen and false when the stop begins (the admin
    // address's readiness); may be empty.
    std::function<void(bool bServing)> onServing{};
};

} // namespace zentab
