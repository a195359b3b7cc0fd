#pragma once
// The HTTP side of quenmarkd: listening, reading bounded requests with time-outs, writing
// answers, the access log, and the signals (reload on SIGHUP, graceful stop on SIGTERM/SIGINT).
// The only part that sees the HTTP library, which is slow to compile.

#include "server/service.h"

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
};

// Runs until SIGTERM or SIGINT; returns the process exit code. onReload runs on SIGHUP.
int RunHttpServer(const SERVER_CONFIG& config, CRateService& service,
                  const std::function<void()>& onReload);
