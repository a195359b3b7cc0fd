#pragma once
// Loopback servers for transport tests, all on 127.0.0.1 with a port the system assigns:
//   ScriptedServer  accepts connections and answers each with a script: read the request (or
//                   not), send chosen bytes chunk by chunk with a pause between chunks, then
//                   close, hang (keep the connection open until the server stops) or reset;
//   RefusingPort    a port with a bound socket that does not listen: connects are refused;
//   SilentListener  a listener whose accept queue is full: connects get no answer at all.
// Every holder stops its threads and closes its sockets when it goes away.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zentab::test {

class ScriptedServer {
public:
    enum class Ending { Close, Hang, Reset };

    struct Script {
        bool bReadRequest = true;        // read the request header before answering
        std::vector<std::string> chunks; // sent in order, one send each
        int nPauseMS = 100;              // between two chunks, so that they arrive apart
        int nEndPauseMS = 0;             // after the last chunk, before the ending
        Ending ending = Ending::Close;
    };

    // Serves every connection with the script.
    explicit ScriptedServer(Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t port() const { return m_nPort; }
    // Connections accepted so far.
    int connections() const;
    // The bytes received on each connection, in the order of the connections (what arrived up to
    // the end of the request header, or until the client stopped sending).
    std::vector<std::string> requests() const;
    // Waits (at most five seconds) until n connections have been served to their ending; false
    // when they have not.
    bool WaitServed(int n) const;

    // A script that sends an answer in one chunk and closes.
    static Script Answer(std::string bytes);

private:
    void Run();
    void Serve(std::int64_t hConn);
    void Pause(int nMS) const;

    Script m_script;
    std::int64_t m_hListen = -1;
    std::uint16_t m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    int m_nServed = 0;
    mutable std::condition_variable m_served;
    std::vector<std::int64_t> m_held; // hung connections, closed at the end
    std::thread m_thread;
};

class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    std::uint16_t port() const { return m_nPort; }

private:
    std::int64_t m_hSocket = -1;
    std::uint16_t m_nPort = 0;
};

// The system drops connection requests to a listener whose accept queue is full, so a connect to
// it neither succeeds nor fails until the client gives up: a stand-in for an unreachable host
// that keeps all traffic on 127.0.0.1.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::uint16_t port() const { return m_nPort; }
    // False when the queue could not be filled (the system accepted every try).
    bool silent() const { return m_bSilent; }

private:
    std::int64_t m_hListen = -1;
    std::vector<std::int64_t> m_fillers;
    std::uint16_t m_nPort = 0;
    bool m_bSilent = false;
};

// The platform's socket calls for these servers (scripted_server_posix.cpp / _win32.cpp).
// Handles are negative on failure.
namespace loopback {
std::int64_t Listen(int nBacklog, std::uint16_t* pnPort);  // bound to 127.0.0.1, port 0
std::int64_t BindOnly(std::uint16_t* pnPort);              // bound, not listening
std::int64_t Accept(std::int64_t hListen, int nTimeoutMS); // -1 when nothing came in time
// Starts a connect to 127.0.0.1:port; true when it completed within nTimeoutMS.
bool ConnectWithin(std::int64_t hSocket, std::uint16_t nPort, int nTimeoutMS);
std::int64_t NewSocket();
int Receive(std::int64_t hSocket, char* pBuffer, int nSize, int nTimeoutMS); // -2 on time-out
bool SendAll(std::int64_t hSocket, const std::string& bytes);
void Close(std::int64_t hSocket);
void Reset(std::int64_t hSocket); // close with an RST instead of a FIN
} // namespace loopback

} // namespace zentab::test
