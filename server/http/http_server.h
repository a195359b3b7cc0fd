#pragma once
// The HTTP side of quenmarkd: listening, reading bounded requests with time-outs, writing
// answers, the access log, and the signals (reload on SIGHUP, graceful stop on SIGTERM/SIGINT).
// Its sources are the only ones that see the HTTP library, which is slow to compile:
//   access_log       the common-log-format access log
//   connection_limits  open connections in all and per client, from the descriptor limit
//   connection       one connection's state machine: read, answer, time-outs
//   listener         the accepting sockets, one per worker thread
//   tls              the HTTPS context: certificate, key, protocols and suites
//   signals          reload and graceful stop
//   http_server      the start-up that ties them together

#include "server/http/http_types.h"
#include "server/http/server_config.h"

#include <functional>
#include <string>

namespace zentab {

// Runs until SIGTERM or SIGINT, serving requests to handler; returns the process exit code. On
// SIGHUP the access log is reopened (for log rotation) and onReload runs, on a thread that
// serves no requests. handler.Stop() runs once the connections are gone.
int RunHttpServer(const SERVER_CONFIG& config, CHttpHandler& handler,
                  const std::function<void()>& onReload);

// Writes the port, one line, to strPath: aside first and renamed over it, so that a reader never
// sees a half-written number. False when it cannot be written.
bool WritePortFile(const std::string& strPath, unsigned nPort);

} // namespace zentab
