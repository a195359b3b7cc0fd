#include "server/http/http_server.h"

#include "server/http/listener.h"
#include "server/http/signals.h"
#include "server/http/tls.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace zentab {

bool WritePortFile(const std::string& strPath, unsigned nPort) {
    // Written aside and renamed, so that a reader never sees a half-written number.
    std::string strTemp = strPath + ".tmp";
    std::FILE* pFile = std::fopen(strTemp.c_str(), "w");
    if (pFile == nullptr)
        return false;
    bool bOk = std::fprintf(pFile, "%u\n", nPort) > 0;
    bOk = std::fclose(pFile) == 0 && bOk;
    return bOk && std::rename(strTemp.c_str(), strPath.c_str()) == 0;
}

namespace {

// Opens the listening socket of every worker on endpoint (its port as given; the system picks
// one for port 0, which the others then join). False after a message.
bool ListenAll(std::vector<std::unique_ptr<WORKER>>& workers, ACCEPTOR WORKER::*pAcceptor,
               const SERVER_CONFIG& config, tcp::endpoint& endpoint) {
    beast::error_code ec;
    if (!PortIsFree(endpoint, ec)) {
        std::cerr << "quenmarkd: cannot listen on " << config.strListen << ":" << endpoint.port()
                  << ": " << ec.message()
                  << (ec == net::error::address_in_use
                          ? " (another quenmarkd or another program serves it)"
                          : "")
                  << "\n";
        return false;
    }
    for (auto& w : workers) {
        if (!OpenAcceptor((*w).*pAcceptor, endpoint, ec)) {
            std::cerr << "quenmarkd: cannot listen on " << config.strListen << ":"
                      << endpoint.port() << ": " << ec.message() << "\n";
            return false;
        }
        endpoint.port(((*workers.front()).*pAcceptor).local_endpoint().port());
    }
    return true;
}

// A host name (letters, digits, hyphens and dots), an IPv4 address or an IPv6 one (bracketed or
// not): what may stand as the host of a URL without escaping.
bool IsValidPublicHost(const std::string& strHost) {
    if (strHost.empty() || strHost.size() > 253)
        return false;
    std::string strBare = strHost;
    if (strBare.front() == '[' && strBare.back() == ']')
        strBare = strBare.substr(1, strBare.size() - 2);
    beast::error_code ec;
    net::ip::make_address_v6(strBare, ec);
    if (!ec)
        return true;
    if (strBare != strHost)
        return false;
    return std::all_of(strHost.begin(), strHost.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.';
    });
}

// The origin plain requests for HTTPS pages are sent to: the public host, or else the listen
// address, with an IPv6 address in brackets.
std::string TlsOrigin(const SERVER_CONFIG& config, uint16_t nTlsPort) {
    std::string strHost = config.strPublicHost.empty() ? config.strListen : config.strPublicHost;
    beast::error_code ec;
    net::ip::make_address_v6(strHost, ec);
    if (!ec)
        strHost = "[" + strHost + "]";
    return "https://" + strHost + ":" + std::to_string(nTlsPort);
}

} // namespace

int RunHttpServer(const SERVER_CONFIG& config, CHttpHandler& handler,
                  const std::function<void()>& onReload) {
    rlim_t nDescriptors = RaiseDescriptorLimit();
    unsigned nCores = std::max(1u, std::thread::hardware_concurrency());
    unsigned nThreads = config.nThreads != 0 ? config.nThreads : nCores;
    auto [nTotal, nPerClient] = ConnectionLimits(config, nDescriptors, nThreads);
    SERVER_STATE state{config, handler, CConnectionLimits(nTotal, nPerClient), {}};
    if (!state.log.Open(config.strAccessLog)) {
        std::cerr << "quenmarkd: cannot open the access log " << config.strAccessLog << ": "
                  << std::strerror(errno) << "\n";
        return 1;
    }

    beast::error_code ec;
    net::ip::address address = net::ip::make_address(config.strListen, ec);
    if (ec) {
        std::cerr << "quenmarkd: bad listen address " << config.strListen << "\n";
        return 1;
    }
    if (!config.strTlsCert.empty()) {
        // Both on one port, the HTTPS sockets would take the plain queries, or the other way
        // round.
        if (config.nTlsPort == config.nPort && config.nPort != 0) {
            std::cerr << "quenmarkd: --tls-port " << config.nTlsPort
                      << " is --port as well: HTTPS needs a port of its own\n";
            return 1;
        }
        if (!config.strPublicHost.empty() && !IsValidPublicHost(config.strPublicHost)) {
            std::cerr << "quenmarkd: bad public host " << config.strPublicHost << "\n";
            return 1;
        }
    }
    if (!config.strTlsCert.empty() && config.strPublicHost.empty() && address.is_unspecified()) {
        // A redirect to https://0.0.0.0 leads nowhere.
        std::cerr << "quenmarkd: HTTPS on every address (" << config.strListen
                  << ") needs --public-host NAME, the host the redirects to HTTPS name\n";
        return 1;
    }
    std::vector<std::unique_ptr<WORKER>> workers;
    for (unsigned i = 0; i < nThreads; ++i) {
        workers.push_back(std::make_unique<WORKER>());
        workers.back()->pStopping = &state.bStopping;
    }
    tcp::endpoint endpoint(address, config.nPort);
    if (!ListenAll(workers, &WORKER::acceptor, config, endpoint))
        return 1;
    std::optional<net::ssl::context> tls;
    if (!config.strTlsCert.empty()) {
        std::string strError;
        if (!MakeTlsContext(config, tls, strError)) {
            std::cerr << "quenmarkd: " << strError << "\n";
            return 1;
        }
        tcp::endpoint tlsEndpoint(address, config.nTlsPort);
        if (!ListenAll(workers, &WORKER::tlsAcceptor, config, tlsEndpoint))
            return 1;
        state.pTls = &*tls;
        state.nTlsPort = tlsEndpoint.port();
        state.strTlsOrigin = TlsOrigin(config, state.nTlsPort);
        std::cout << "quenmarkd listening for HTTPS on " << address.to_string() << ":"
                  << state.nTlsPort << std::endl;
    }
    CSignals signals;
    unsigned nPort = endpoint.port();
    if (!config.strPortFile.empty() && !WritePortFile(config.strPortFile, nPort)) {
        std::cerr << "quenmarkd: cannot write the port file " << config.strPortFile << "\n";
        return 1;
    }

    std::cerr << "quenmarkd: at most " << nTotal << " connections, " << nPerClient
              << " per client; " << nDescriptors << " descriptors" << std::endl;
    std::cout << "quenmarkd listening on " << address.to_string() << ":" << nPort << std::endl;
    if (config.onServing)
        config.onServing(true);

    // A context whose acceptor is closed and whose connections are done would return from
    // run(); the guards keep every context running until the stop.
    CRateLimitedMessage acceptTrouble(std::chrono::seconds(10));
    std::vector<net::executor_work_guard<EXECUTOR>> guards;
    for (auto& w : workers) {
        guards.push_back(net::make_work_guard(w->ioc.get_executor()));
        std::make_shared<CListener>(w->acceptor, state, w->connections, acceptTrouble, false)
            ->Accept();
        if (state.pTls != nullptr)
            std::make_shared<CListener>(w->tlsAcceptor, state, w->connections, acceptTrouble, true)
                ->Accept();
        w->Sweep();
    }
    std::vector<std::thread> threads;
    for (auto& w : workers)
        threads.emplace_back([&ioc = w->ioc] { ioc.run(); });

    CONTROL_HOOKS hooks;
    hooks.onReload = [&] {
        if (!state.log.Reopen())
            std::cerr << "quenmarkd: cannot reopen the access log " << config.strAccessLog << ": "
                      << std::strerror(errno) << ", writing on to the old file" << std::endl;
        onReload();
    };
    // Accept nothing more, close connections that wait for a request, and let requests under
    // way finish.
    hooks.onStop = [&] {
        state.bStopping = true;
        if (config.onServing)
            config.onServing(false);
        for (auto& w : workers) {
            net::post(w->ioc, [&worker = *w] {
                beast::error_code ignored;
                worker.acceptor.close(ignored);
                worker.tlsAcceptor.close(ignored);
                CConnection::Sweep(worker.connections, CLOCK::now(), true);
            });
        }
    };
    hooks.isDrained = [&] { return state.nConnections.load() == 0; };
    hooks.grace = std::chrono::milliseconds(config.nStopGraceMS);
    signals.Run(hooks);

    for (auto& w : workers)
        w->ioc.stop();
    for (std::thread& t : threads)
        t.join();
    // The check and write threads hold answers bound for the contexts: they end before the
    // contexts do. Then the contexts go, with the connections their handlers still hold, before
    // the state those connections point to.
    handler.Stop();
    for (auto& w : workers)
        CConnection::DropSources(w->connections);
    guards.clear();
    workers.clear();
    return 0;
}

} // namespace zentab
