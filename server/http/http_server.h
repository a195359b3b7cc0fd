#pragma once
// The HTTP side of quenmarkd: listening, reading bounded requests with time-outs, writing
// answers, the access log, and the signals (reload on SIGHUP, graceful stop on SIGTERM/SIGINT).
// The only part that sees the HTTP library, which is slow to compile.

#include "server/http/http_types.h"

#include <cstdint>
#include <functional>
#include <string>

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
    // The host name that redirects to HTTPS name; empty: the listen address.
    std::string strPublicHost;
};

// Runs until SIGTERM or SIGINT, serving requests to handler; returns the process exit code. On
// SIGHUP the access log is reopened (for log rotation) and onReload runs, on a thread that
// serves no requests. handler.Stop() runs once the connections are gone.
int RunHttpServer(const SERVER_CONFIG& config, CHttpHandler& handler,
                  const std::function<void()>& onReload);
