// The loopback servers' logic; the socket calls live in scripted_server_<platform>.cpp.

#include "tests/common/scripted_server.h"

#include <chrono>
#include <stdexcept>
#include <utility>

namespace zentab::test {

namespace {

constexpr int nPollMS = 20;
constexpr auto requestTimeout = std::chrono::seconds(5);

} // namespace

ScriptedServer::Script ScriptedServer::Answer(std::string bytes) {
    Script script;
    script.chunks.push_back(std::move(bytes));
    return script;
}

ScriptedServer::ScriptedServer(Script script) : m_script(std::move(script)) {
    m_hListen = loopback::Listen(16, &m_nPort);
    if (m_hListen < 0) {
        throw std::runtime_error("ScriptedServer: cannot listen on 127.0.0.1");
    }
    m_thread = std::thread([this] { Run(); });
}

ScriptedServer::~ScriptedServer() {
    m_bStop = true;
    m_thread.join();
    loopback::Close(m_hListen);
    for (std::int64_t hConn : m_held) {
        loopback::Close(hConn);
    }
}

int ScriptedServer::connections() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_requests.size());
}

std::vector<std::string> ScriptedServer::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool ScriptedServer::WaitServed(int n) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_served.wait_for(lock, requestTimeout, [&] { return m_nServed >= n; });
}

void ScriptedServer::Run() {
    while (!m_bStop) {
        const std::int64_t hConn = loopback::Accept(m_hListen, nPollMS);
        if (hConn >= 0) {
            Serve(hConn);
        }
    }
}

void ScriptedServer::Pause(int nMS) const {
    for (int nWaited = 0; nWaited < nMS && !m_bStop; nWaited += nPollMS) {
        std::this_thread::sleep_for(std::chrono::milliseconds(nPollMS));
    }
}

void ScriptedServer::Serve(std::int64_t hConn) {
    std::size_t nIndex;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        nIndex = m_requests.size();
        m_requests.emplace_back();
    }
    if (m_script.bReadRequest) {
        const auto deadline = std::chrono::steady_clock::now() + requestTimeout;
        std::string request;
        char achBuffer[4096];
        while (!m_bStop && request.find("\r\n\r\n") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            const int nRead = loopback::Receive(hConn, achBuffer, sizeof achBuffer, nPollMS);
            if (nRead == -2) {
                continue;
            }
            if (nRead <= 0) {
                break;
            }
            request.append(achBuffer, static_cast<std::size_t>(nRead));
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests[nIndex] = std::move(request);
    }
    for (std::size_t i = 0; i < m_script.chunks.size() && !m_bStop; ++i) {
        if (i > 0) {
            Pause(m_script.nPauseMS);
        }
        if (!loopback::SendAll(hConn, m_script.chunks[i])) {
            break;
        }
    }
    Pause(m_script.nEndPauseMS);
    switch (m_script.ending) {
    case Ending::Close:
        loopback::Close(hConn);
        break;
    case Ending::Reset:
        loopback::Reset(hConn);
        break;
    case Ending::Hang:
        m_held.push_back(hConn);
        break;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_nServed;
    }
    m_served.notify_all();
}

RefusingPort::RefusingPort() {
    m_hSocket = loopback::BindOnly(&m_nPort);
    if (m_hSocket < 0) {
        throw std::runtime_error("RefusingPort: cannot bind on 127.0.0.1");
    }
}

RefusingPort::~RefusingPort() {
    loopback::Close(m_hSocket);
}

SilentListener::SilentListener() {
    m_hListen = loopback::Listen(0, &m_nPort);
    if (m_hListen < 0) {
        throw std::runtime_error("SilentListener: cannot listen on 127.0.0.1");
    }
    // Fill the accept queue (its length varies by system) until a connect goes unanswered.
    for (int i = 0; i < 16 && !m_bSilent; ++i) {
        const std::int64_t hProbe = loopback::NewSocket();
        if (hProbe < 0) {
            break;
        }
        if (loopback::ConnectWithin(hProbe, m_nPort, 300)) {
            m_fillers.push_back(hProbe);
        } else {
            loopback::Close(hProbe);
            m_bSilent = true;
        }
    }
}

SilentListener::~SilentListener() {
    for (std::int64_t hFiller : m_fillers) {
        loopback::Close(hFiller);
    }
    loopback::Close(m_hListen);
}

} // namespace zentab::test
