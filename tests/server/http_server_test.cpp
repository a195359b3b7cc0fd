// quenmarkd's HTTP side: bodies made by a source while they are sent (through RunHttpServer in
// this process, with a handler of the test's own), and the start-up checks of the real binary:
// ports already served, HTTPS settings and certificate trouble, and the redirect to HTTPS.

#include "server/http/http_server.h"
#include "tests/common/quenmarkd_process.h"
#include "tests/common/temp_dir.h"
#include "tests/server/http_client.h"

#include "tests/common/posix_child.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

using namespace zentab;

namespace {

using zentab::test::TempDir;

// Waits for pred with a generous limit; false when it never held.
template <class PRED>
bool WaitFor(PRED pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::atomic<int> theLiveSources{0};

// A body source that makes its pieces on a thread of its own: nPieces pieces of nSize bytes
// ("<index>:" then 'x's), failing at piece nFailAt when that is below nPieces. With bHold it
// never answers and leaves each request for a piece in *pHeld for the test to answer.
class CThreadSource : public CBodySource {
public:
    struct HELD {
        std::mutex lock;
        CBodySource::PIECE done;
    };

    CThreadSource(int nPieces, size_t nSize, int nFailAt, std::shared_ptr<HELD> held)
        : m_nPieces(nPieces), m_nSize(nSize), m_nFailAt(nFailAt), m_held(std::move(held)) {
        ++theLiveSources;
        m_thread = std::thread([this] { Run(); });
    }
    ~CThreadSource() override {
        {
            std::lock_guard guard(m_lock);
            m_bQuit = true;
        }
        m_wake.notify_one();
        m_thread.join();
        --theLiveSources;
    }
    void Next(PIECE done) override {
        if (m_held) {
            std::lock_guard guard(m_held->lock);
            m_held->done = std::move(done);
            return;
        }
        std::lock_guard guard(m_lock);
        m_pending = std::move(done);
        m_wake.notify_one();
    }

private:
    void Run() {
        for (int i = 0;; ++i) {
            PIECE done;
            {
                std::unique_lock guard(m_lock);
                m_wake.wait(guard, [this] { return m_bQuit || m_pending; });
                if (m_bQuit)
                    return;
                done = std::move(m_pending);
                m_pending = nullptr;
            }
            std::string strPiece = std::to_string(i) + ":";
            strPiece.resize(std::max(m_nSize, strPiece.size()), 'x');
            done(std::move(strPiece), i + 1 < m_nPieces, i != m_nFailAt);
        }
    }

    const int m_nPieces;
    const size_t m_nSize;
    const int m_nFailAt;
    std::shared_ptr<HELD> m_held;
    std::mutex m_lock;
    std::condition_variable m_wake;
    PIECE m_pending;
    bool m_bQuit = false;
    std::thread m_thread;
};

// Serves /stream?pieces=N&size=S&fail=F&hold with a CThreadSource after the body "head;",
// /big?size=S with S bytes counting through the digits, and anything else with "plain".
class CStreamHandler : public CHttpHandler {
public:
    std::shared_ptr<CThreadSource::HELD> held = std::make_shared<CThreadSource::HELD>();

    void Handle(const HTTP_IN& request, DONE done) override {
        HTTP_OUT out;
        if (request.strTarget.rfind("/big?size=", 0) == 0) {
            out.strBody = BigBody(std::stoul(request.strTarget.substr(10)));
            return done(std::move(out));
        }
        if (request.strTarget.rfind("/stream?", 0) != 0) {
            out.strBody = "plain";
            return done(std::move(out));
        }
        std::map<std::string, std::string> params;
        std::istringstream query(request.strTarget.substr(8));
        for (std::string strParam; std::getline(query, strParam, '&');) {
            size_t nEq = strParam.find('=');
            params[strParam.substr(0, nEq)] =
                nEq == std::string::npos ? "" : strParam.substr(nEq + 1);
        }
        auto number = [&](const char* pszName, int nDefault) {
            return params.count(pszName) ? std::atoi(params[pszName].c_str()) : nDefault;
        };
        out.strBody = "head;";
        out.headers.emplace_back("X-Test", "streamed");
        out.source = std::make_shared<CThreadSource>(
            number("pieces", 3), static_cast<size_t>(number("size", 4)), number("fail", -1),
            params.count("hold") ? held : nullptr);
        done(std::move(out));
    }
    bool NeedsTls(std::string_view) const override { return false; }
    void Stop() override {}

    static std::string BigBody(size_t nSize) {
        std::string strBody(nSize, '0');
        for (size_t i = 0; i < nSize; ++i)
            strBody[i] = static_cast<char>('0' + i % 10);
        return strBody;
    }
};

// RunHttpServer on a thread of the test, on 127.0.0.1 with a port the system picks; stopped
// with SIGTERM (which the server takes over while it runs) on destruction.
class CServerInThread {
public:
    explicit CServerInThread(unsigned nReadTimeoutMS = 10000, unsigned nStopGraceMS = 5000) {
        m_config.strListen = "127.0.0.1";
        m_config.nPort = 0;
        m_config.strPortFile = (m_dir / "port").string();
        m_config.nThreads = 2;
        m_config.nReadTimeoutMS = nReadTimeoutMS;
        m_config.nStopGraceMS = nStopGraceMS;
        m_thread = std::thread([this] { m_nExit = RunHttpServer(m_config, handler, [] {}); });
        WaitFor([this] { return std::filesystem::exists(m_config.strPortFile) || m_nExit >= 0; });
        std::ifstream file(m_config.strPortFile);
        file >> m_nPort;
    }
    ~CServerInThread() { Stop(); }
    uint16_t port() const { return m_nPort; }
    // Stops the server; its exit code.
    int Stop() {
        if (m_thread.joinable()) {
            if (m_nExit < 0)
                kill(getpid(), SIGTERM);
            m_thread.join();
        }
        return m_nExit;
    }

    CStreamHandler handler;

private:
    TempDir m_dir;
    SERVER_CONFIG m_config;
    std::atomic<int> m_nExit{-1};
    std::thread m_thread;
    uint16_t m_nPort = 0;
};

struct CHUNKED {
    std::string strBody;
    bool bEnded = false; // the last chunk came
};

// Decodes a chunked body as far as it is whole.
CHUNKED DecodeChunked(const std::string& strData) {
    CHUNKED out;
    size_t nAt = 0;
    while (true) {
        size_t nLineEnd = strData.find("\r\n", nAt);
        if (nLineEnd == std::string::npos)
            return out;
        size_t nSize = std::stoul(strData.substr(nAt, nLineEnd - nAt), nullptr, 16);
        if (nSize == 0) {
            out.bEnded = strData.compare(nLineEnd, 4, "\r\n\r\n") == 0;
            return out;
        }
        if (nLineEnd + 2 + nSize + 2 > strData.size())
            return out;
        out.strBody.append(strData, nLineEnd + 2, nSize);
        nAt = nLineEnd + 2 + nSize + 2;
    }
}

std::string Get(const std::string& strTarget, const char* pszVersion = "HTTP/1.1",
                const std::string& strExtra = "") {
    return "GET " + strTarget + " " + pszVersion + "\r\nHost: 127.0.0.1\r\n" + strExtra + "\r\n";
}

std::string Header(const std::string& strResponse, const std::string& strName) {
    std::string strHead = strResponse.substr(0, strResponse.find("\r\n\r\n") + 2);
    size_t nAt = strHead.find("\r\n" + strName + ": ");
    if (nAt == std::string::npos)
        return "";
    nAt += strName.size() + 4;
    return strHead.substr(nAt, strHead.find("\r\n", nAt) - nAt);
}

TEST(HttpBodySourceTest, PiecesFromAnotherThreadArriveInOrderAndTheBodyEndsAsTheVersionWants) {
    CServerInThread server;
    ASSERT_NE(server.port(), 0);
    const std::string strWhole = "head;0:xx1:xx2:xx";
    struct CASE {
        const char* pszName;
        std::string strRequest;
        bool bChunked;
        std::string strBody; // decoded
        bool bEnded;         // chunked: the last chunk came
    };
    const CASE cases[] = {
        {"HTTP/1.1, chunked", Get("/stream?pieces=3&size=4"), true, strWhole, true},
        {"HTTP/1.0, to the close", Get("/stream?pieces=3&size=4", "HTTP/1.0"), false, strWhole,
         false},
        // The source gives up at its second piece: the client sees the body cut, without the
        // last chunk, never a short body that looks whole.
        {"a source that fails", Get("/stream?pieces=3&size=4&fail=1"), true, "head;0:xx", false},
        {"one piece of nothing", Get("/stream?pieces=1&size=0"), true, "head;0:", true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        RAW_REPLY reply = Exchange(server.port(), c.strRequest, std::chrono::seconds(30));
        EXPECT_TRUE(reply.bClosed);
        EXPECT_EQ(StatusOf(reply.strData), 200) << reply.strData;
        EXPECT_EQ(Header(reply.strData, "X-Test"), "streamed");
        EXPECT_EQ(Header(reply.strData, "Content-Length"), "");
        if (c.bChunked) {
            EXPECT_EQ(Header(reply.strData, "Transfer-Encoding"), "chunked");
            CHUNKED body = DecodeChunked(BodyOf(reply.strData));
            EXPECT_EQ(body.strBody, c.strBody);
            EXPECT_EQ(body.bEnded, c.bEnded);
        } else {
            EXPECT_EQ(Header(reply.strData, "Transfer-Encoding"), "");
            EXPECT_EQ(BodyOf(reply.strData), c.strBody);
        }
    }
    EXPECT_TRUE(WaitFor([] { return theLiveSources == 0; }));
}

TEST(HttpBodySourceTest, AKeptConnectionServesTheNextRequestAfterAStreamedBody) {
    CServerInThread server;
    CTestConnection conn(server.port());
    ASSERT_TRUE(conn.IsOpen());
    ASSERT_TRUE(
        conn.Send(Get("/stream?pieces=40&size=1000", "HTTP/1.1", "Connection: keep-alive\r\n")));
    RAW_REPLY first = conn.Read(std::chrono::seconds(30), "\r\n0\r\n\r\n");
    ASSERT_FALSE(first.bClosed);
    CHUNKED body = DecodeChunked(BodyOf(first.strData));
    EXPECT_TRUE(body.bEnded);
    EXPECT_EQ(body.strBody.size(), 5u + 40 * 1000);
    EXPECT_EQ(body.strBody.substr(body.strBody.size() - 1000, 3), "39:");
    ASSERT_TRUE(conn.Send(Get("/plain")));
    RAW_REPLY second = conn.Read(std::chrono::seconds(30));
    EXPECT_EQ(BodyOf(second.strData), "plain");
}

// The last answer of a connection is sent by one call and the connection closed after it; an
// answer larger than the socket takes at once (8 MB is twice the most a Linux socket buffers
// for sending) must still arrive whole, before the close.
TEST(HttpBodySourceTest, ALastAnswerLargerThanTheSocketTakesArrivesWhole) {
    CServerInThread server;
    for (size_t nSize : {size_t{5}, size_t{64} * 1024, size_t{8} << 20}) {
        SCOPED_TRACE(nSize);
        CTestConnection conn(server.port());
        ASSERT_TRUE(conn.Send(Get("/big?size=" + std::to_string(nSize))));
        RAW_REPLY reply = conn.Read(std::chrono::seconds(60));
        EXPECT_TRUE(reply.bClosed);
        EXPECT_EQ(StatusOf(reply.strData), 200);
        EXPECT_EQ(Header(reply.strData, "Content-Length"), std::to_string(nSize));
        EXPECT_TRUE(BodyOf(reply.strData) == CStreamHandler::BigBody(nSize));
    }
}

// A client that stops reading: the server's writes stall, the write deadline ends the
// connection, and the source is let go, long before it made all of its 1 GB.
TEST(HttpBodySourceTest, AClientThatStopsReadingIsCutOffAndTheSourceLetGo) {
    CServerInThread server(300);
    CTestConnection conn(server.port());
    ASSERT_TRUE(conn.Send(Get("/stream?pieces=4096&size=262144")));
    EXPECT_TRUE(WaitFor([] { return theLiveSources == 1; }));
    EXPECT_TRUE(WaitFor([] { return theLiveSources == 0; }));
    // What the client reads now ends without the last chunk.
    RAW_REPLY reply = conn.Read(std::chrono::seconds(60));
    EXPECT_TRUE(reply.bClosed);
    EXPECT_EQ(Header(reply.strData, "Transfer-Encoding"), "chunked");
    EXPECT_FALSE(DecodeChunked(BodyOf(reply.strData)).bEnded);
}

// A stop while a source still owes a piece: once the grace period is over the server ends, lets
// go of the source, and a piece that comes after that is dropped.
TEST(HttpBodySourceTest, AStoppingServerDropsTheSourceItWaitsFor) {
    std::shared_ptr<CThreadSource::HELD> held;
    {
        CServerInThread server(10000, 200);
        held = server.handler.held;
        CTestConnection conn(server.port());
        ASSERT_TRUE(conn.Send(Get("/stream?hold")));
        RAW_REPLY start = conn.Read(std::chrono::seconds(30), "head;");
        EXPECT_NE(start.strData.find("head;"), std::string::npos);
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard guard(held->lock);
            return held->done != nullptr;
        }));
        EXPECT_EQ(server.Stop(), 0);
        EXPECT_EQ(theLiveSources, 0);
        RAW_REPLY rest = conn.Read(std::chrono::seconds(30));
        EXPECT_TRUE(rest.bClosed);
        EXPECT_EQ(rest.strData.find("\r\n0\r\n"), std::string::npos);
    }
    CBodySource::PIECE done;
    {
        std::lock_guard guard(held->lock);
        done = std::move(held->done);
    }
    done("late", false, true);
}

const std::string kRates = ZENTAB_SOURCE_DIR "/data/rates.csv";

// Runs "quenmarkd serve" with args after --rates and --db (a fresh database in dir), standard
// input closed (read from /dev/null) and standard error into strErrors; its exit code, or -1
// when it did not end by itself within a minute (a start that waits for something).
int ServeAndFail(const TempDir& dir, const std::vector<std::string>& extra,
                 std::string& strErrors) {
    std::vector<std::string> args = {"serve", "--rates", kRates, "--db",
                                     (dir / "serve.db").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const std::string strBinary = QUENMARKD_BIN; // argv points into it
    std::vector<char*> argv = zentab::test::MakeArgv(strBinary, args);
    const std::string strErrFile = (dir / "serve.err").string();
    std::remove(strErrFile.c_str());
    pid_t pid = fork();
    if (pid == 0) {
        int fdIn = open("/dev/null", O_RDONLY);
        int fdOut = open("/dev/null", O_WRONLY);
        int fdErr = open(strErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fdIn < 0 || fdOut < 0 || fdErr < 0)
            _exit(126);
        dup2(fdIn, 0);
        dup2(fdOut, 1);
        dup2(fdErr, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int nStatus = zentab::test::WaitWithLimit(pid, std::chrono::seconds(60));
    strErrors = zentab::test::ReadWholeFile(strErrFile);
    return nStatus >= 0 && WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

// Runs a shell command of the test's own (openssl making keys); true when it succeeded.
bool Shell(const std::string& strCommand) {
    return std::system((strCommand + " 2>/dev/null").c_str()) == 0;
}

// A self-signed certificate for 127.0.0.1 and its unencrypted key, in dir: a P-256 key, or an
// RSA one with bRsa.
struct CERT_FILES {
    std::string strCert;
    std::string strKey;
};
CERT_FILES MakeCertificate(const TempDir& dir, const std::string& strName = "server",
                           bool bRsa = false) {
    CERT_FILES files{(dir / (strName + ".crt")).string(), (dir / (strName + ".key")).string()};
    EXPECT_TRUE(Shell(std::string("openssl req -x509 -newkey ") +
                      (bRsa ? "rsa:2048" : "ec -pkeyopt ec_paramgen_curve:prime256v1") +
                      " -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" + files.strKey + "' -out '" +
                      files.strCert + "'"))
        << "openssl must make a test certificate";
    return files;
}

uint16_t HttpsPortOf(const CQuenmarkdProcess& server) {
    std::smatch match;
    std::string strOut = zentab::test::ReadWholeFile(server.dir() + "/server.out");
    if (!std::regex_search(strOut, match, std::regex("listening for HTTPS on [0-9.]+:([0-9]+)")))
        return 0;
    return static_cast<uint16_t>(std::stoi(match[1]));
}

struct TLS_RESULT {
    bool bHandshake = false;
    bool bResumed = false; // the session offered was taken up
    int nTickets = 0;      // sessions the server handed out on this connection
    int nGroup = 0;        // the key exchange's group, 0 for none
    std::string strReply;  // the whole answer to strRequest
};

// The sessions a client is handed: counted, and the last one kept to be offered again.
struct TICKETS {
    int nCount = 0;
    SSL_SESSION* pLast = nullptr;
};

int KeepTicket(SSL* pSsl, SSL_SESSION* pSession) {
    auto* pTickets = static_cast<TICKETS*>(SSL_get_app_data(pSsl));
    ++pTickets->nCount;
    if (pTickets->pLast != nullptr)
        SSL_SESSION_free(pTickets->pLast);
    pTickets->pLast = pSession;
    return 1;
}

// A TLS client on 127.0.0.1:nPort that offers only strSuites (TLS 1.2 names) up to nMaxVersion
// and trusts strCertFile; sends strRequest when the handshake succeeds. With ppSession, offers
// *ppSession (when set) and replaces it with the last session the server handed out, if any.
TLS_RESULT TlsClient(uint16_t nPort, const std::string& strCertFile, int nMaxVersion,
                     const std::string& strSuites, const std::string& strRequest,
                     SSL_SESSION** ppSession = nullptr) {
    TLS_RESULT result;
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx(SSL_CTX_new(TLS_client_method()),
                                                     SSL_CTX_free);
    if (!ctx || SSL_CTX_load_verify_locations(ctx.get(), strCertFile.c_str(), nullptr) != 1)
        return result;
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_max_proto_version(ctx.get(), nMaxVersion);
    // Security level 0, so that the client offers even the suites OpenSSL would rather not:
    // the server is what must refuse them.
    if (!strSuites.empty() &&
        SSL_CTX_set_cipher_list(ctx.get(), (strSuites + ":@SECLEVEL=0").c_str()) != 1)
        return result;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        TICKETS tickets;
        // The server closes without close_notify: taken as the end of the answer, not as a
        // failure that would make the session unresumable.
        SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
        SSL_CTX_set_session_cache_mode(ctx.get(),
                                       SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(ctx.get(), KeepTicket);
        std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(ctx.get()), SSL_free);
        SSL_set_app_data(ssl.get(), &tickets);
        SSL_set_fd(ssl.get(), fd);
        if (ppSession != nullptr && *ppSession != nullptr)
            SSL_set_session(ssl.get(), *ppSession);
        result.bHandshake = SSL_connect(ssl.get()) == 1;
        result.bResumed = result.bHandshake && SSL_session_reused(ssl.get()) == 1;
        result.nGroup = result.bHandshake ? SSL_get_negotiated_group(ssl.get()) : 0;
        if (result.bHandshake &&
            SSL_write(ssl.get(), strRequest.data(), static_cast<int>(strRequest.size())) > 0) {
            char buf[16384];
            int n;
            while ((n = SSL_read(ssl.get(), buf, sizeof buf)) > 0)
                result.strReply.append(buf, static_cast<size_t>(n));
        }
        SSL_set_shutdown(ssl.get(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
        result.nTickets = tickets.nCount;
        if (ppSession != nullptr && tickets.pLast != nullptr) {
            if (*ppSession != nullptr)
                SSL_SESSION_free(*ppSession);
            *ppSession = tickets.pLast;
        } else if (tickets.pLast != nullptr) {
            SSL_SESSION_free(tickets.pLast);
        }
    }
    close(fd);
    return result;
}

// A port already served by one quenmarkd: a second one fails at start, names the port, and
// leaves the first serving every query.
TEST(QuenmarkdStartTest, ASecondServerOnAServedPortFailsAtStart) {
    CQuenmarkdProcess first(QUENMARKD_BIN, kRates);
    ASSERT_TRUE(first.IsReady());
    const std::string strPort = std::to_string(first.port());
    TempDir dir;
    struct CASE {
        const char* pszListen;
    };
    const CASE cases[] = {{"127.0.0.1"}, {"0.0.0.0"}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszListen);
        std::string strErrors;
        EXPECT_EQ(ServeAndFail(dir, {"--listen", c.pszListen, "--port", strPort}, strErrors), 1);
        EXPECT_NE(strErrors.find(std::string("cannot listen on ") + c.pszListen + ":" + strPort),
                  std::string::npos)
            << strErrors;
        EXPECT_NE(strErrors.find("in use"), std::string::npos) << strErrors;
    }
    // Every query still reaches the first (were the port shared, about half would go nowhere).
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(StatusOf(Exchange(first.port(), ClientRequest("/tc/rates.cgi?V1&MID=12345&Pwd="
                                                                "12345&ZIP=02134"))
                               .strData),
                  200);
    }
}

TEST(QuenmarkdStartTest, BadHttpsSettingsFailAtStartWithAClearMessage) {
    TempDir dir;
    CERT_FILES files = MakeCertificate(dir);
    const std::vector<std::string> tls = {"--tls-cert", files.strCert, "--tls-key", files.strKey};
    struct CASE {
        const char* pszName;
        bool bTls; // with the certificate and key
        std::vector<std::string> extra;
        int nExit;
        std::string strMessage;
    };
    const CASE cases[] = {
        {"HTTPS on the plain port",
         true,
         {"--port", "18443", "--tls-port", "18443"},
         1,
         "--tls-port 18443 is --port as well"},
        {"a public host that is no host name",
         true,
         {"--port", "0", "--tls-port", "0", "--public-host", "evil.example/x"},
         1,
         "bad public host evil.example/x"},
        {"HTTPS on every address without a public host",
         true,
         {"--listen", "0.0.0.0", "--port", "0", "--tls-port", "0"},
         1,
         "needs --public-host"},
        {"a public host without HTTPS",
         false,
         {"--port", "0", "--public-host", "rates.example.com"},
         2,
         "--public-host needs --tls-cert"},
        {"passwords required over TLS without HTTPS",
         false,
         {"--port", "0", "--require-tls-for-passwords"},
         2,
         "--require-tls-for-passwords needs --tls-cert"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<std::string> args = {"--listen", "127.0.0.1"};
        if (c.bTls)
            args.insert(args.end(), tls.begin(), tls.end());
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        std::string strErrors;
        EXPECT_EQ(ServeAndFail(dir, args, strErrors), c.nExit);
        EXPECT_NE(strErrors.find(c.strMessage), std::string::npos) << strErrors;
    }
}

// A missing, unreadable or encrypted certificate or key: the start fails at once, naming the
// file and the reason, and never waits for a passphrase.
TEST(QuenmarkdStartTest, CertificateAndKeyTroubleNamesTheFileAndTheReason) {
    TempDir dir;
    CERT_FILES files = MakeCertificate(dir);
    CERT_FILES other = MakeCertificate(dir, "other");
    const std::string strGarbage = (dir / "garbage.pem").string();
    std::ofstream(strGarbage) << "not a certificate\n";
    const std::string strEncrypted = (dir / "encrypted.key").string();
    ASSERT_TRUE(Shell("openssl pkcs8 -topk8 -in '" + files.strKey + "' -out '" + strEncrypted +
                      "' -passout pass:secret"));
    const std::string strTraditional = (dir / "traditional.key").string();
    ASSERT_TRUE(Shell("openssl ec -in '" + files.strKey + "' -out '" + strTraditional +
                      "' -aes128 -passout pass:secret"));
    const std::string strFifo = (dir / "fifo.key").string();
    ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
    const std::string strMissing = (dir / "missing.pem").string();
    const std::string strFolder = dir.path().string();

    struct CASE {
        const char* pszName;
        std::string strCert;
        std::string strKey;
        std::string strMessage;
    };
    const CASE cases[] = {
        {"missing certificate", strMissing, files.strKey,
         "cannot read the TLS certificate " + strMissing + ": No such file or directory"},
        {"certificate is a folder", strFolder, files.strKey,
         "cannot read the TLS certificate " + strFolder + ": not a regular file"},
        {"certificate is not PEM", strGarbage, files.strKey,
         "the TLS certificate " + strGarbage + " holds no usable PEM certificate: no start line"},
        {"missing key", files.strCert, strMissing,
         "cannot read the TLS key " + strMissing + ": No such file or directory"},
        {"key is a FIFO", files.strCert, strFifo,
         "cannot read the TLS key " + strFifo + ": not a regular file"},
        {"key is not PEM", files.strCert, strGarbage,
         "the TLS key " + strGarbage + " holds no usable PEM private key"},
        {"encrypted key, PKCS#8", files.strCert, strEncrypted,
         "the TLS key " + strEncrypted + " is encrypted"},
        {"encrypted key, traditional", files.strCert, strTraditional,
         "the TLS key " + strTraditional + " is encrypted"},
        {"key of another certificate", files.strCert, other.strKey,
         "the TLS key " + other.strKey + " does not belong to the certificate " + files.strCert},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::string strErrors;
        EXPECT_EQ(ServeAndFail(dir,
                               {"--listen", "127.0.0.1", "--port", "0", "--tls-port", "0",
                                "--tls-cert", c.strCert, "--tls-key", c.strKey},
                               strErrors),
                  1);
        EXPECT_NE(strErrors.find(c.strMessage), std::string::npos) << strErrors;
    }
    if (geteuid() != 0) {
        // The superuser reads every file; anyone else is refused a file of mode 000.
        ASSERT_EQ(chmod(files.strKey.c_str(), 0), 0);
        std::string strErrors;
        EXPECT_EQ(ServeAndFail(dir,
                               {"--listen", "127.0.0.1", "--port", "0", "--tls-port", "0",
                                "--tls-cert", files.strCert, "--tls-key", files.strKey},
                               strErrors),
                  1);
        EXPECT_NE(strErrors.find("cannot read the TLS key " + files.strKey + ": Permission denied"),
                  std::string::npos)
            << strErrors;
    }
}

// The redirect to HTTPS names the configured public host (by default the listen address),
// whatever Host the request claims, and is not to be cached; HTTPS answers tell the browser to
// keep to HTTPS.
TEST(QuenmarkdTlsTest, TheRedirectNamesThePublicHostAndHttpsAnswersCarryHsts) {
    TempDir dir;
    CERT_FILES files = MakeCertificate(dir);
    struct CASE {
        const char* pszName;
        std::vector<std::string> extra;
        std::string strHost; // in the Location
    };
    const CASE cases[] = {
        {"the listen address", {}, "127.0.0.1"},
        {"a public host", {"--public-host", "rates.example.com"}, "rates.example.com"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<std::string> args = {"--tls-cert", files.strCert, "--tls-key",
                                         files.strKey, "--tls-port",  "0"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        CQuenmarkdProcess server(QUENMARKD_BIN, kRates, {12345, "", args});
        ASSERT_TRUE(server.IsReady());
        const uint16_t nTlsPort = HttpsPortOf(server);
        ASSERT_NE(nTlsPort, 0);
        for (const char* pszHost : {"evil.example", "evil.example:1", "[::1]:8", ""}) {
            SCOPED_TRACE(pszHost);
            std::string strHostLine = *pszHost ? std::string("Host: ") + pszHost + "\r\n" : "";
            std::string strReply =
                Exchange(server.port(),
                         "GET /m.cgi?MID=12345&Login HTTP/1.1\r\n" + strHostLine + "\r\n")
                    .strData;
            EXPECT_EQ(StatusOf(strReply), 308) << strReply;
            EXPECT_EQ(Header(strReply, "Location"), "https://" + c.strHost + ":" +
                                                        std::to_string(nTlsPort) +
                                                        "/m.cgi?MID=12345&Login");
            EXPECT_EQ(Header(strReply, "Cache-Control"), "no-store");
            EXPECT_EQ(Header(strReply, "Strict-Transport-Security"), "");
        }
        TLS_RESULT https = TlsClient(nTlsPort, files.strCert, TLS1_3_VERSION, "",
                                     "GET /m.cgi?MID=12345&Login HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(https.bHandshake);
        EXPECT_EQ(StatusOf(https.strReply), 200);
        EXPECT_EQ(Header(https.strReply, "Strict-Transport-Security"), "max-age=31536000");
    }
}

// A client that keeps the session of its query resumes it at the next one; TLS 1.3 resumes with a
// key exchange of its own, so that a resumed connection keeps forward secrecy. Each TLS 1.3
// connection hands out exactly one ticket, with its first answer, also when it was itself resumed
// (a client uses a TLS 1.3 ticket once) and when it answers several requests; TLS 1.2 has its
// ticket in the full handshake and keeps it on resumption.
TEST(QuenmarkdTlsTest, ASecondConnectionResumesTheSessionOfTheFirst) {
    TempDir dir;
    CERT_FILES files = MakeCertificate(dir);
    CQuenmarkdProcess server(
        QUENMARKD_BIN, kRates,
        {12345, "", {"--tls-cert", files.strCert, "--tls-key", files.strKey, "--tls-port", "0"}});
    ASSERT_TRUE(server.IsReady());
    const uint16_t nTlsPort = HttpsPortOf(server);
    ASSERT_NE(nTlsPort, 0);
    const std::string strQuery = "GET /tc/rates.cgi?V1&MID=12345&Pwd=12345&ZIP=02134 HTTP/1.1\r\n"
                                 "Host: x\r\n";
    const std::string strOne = strQuery + "\r\n";
    const std::string strTwo = strQuery + "Connection: keep-alive\r\n\r\n" + strOne;
    struct CASE {
        const char* pszName;
        int nVersion;
        int nTicketsResumed; // handed out by a resumed connection
    };
    const CASE cases[] = {{"TLS 1.3", TLS1_3_VERSION, 1}, {"TLS 1.2", TLS1_2_VERSION, 0}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        SSL_SESSION* pSession = nullptr;
        TLS_RESULT first = TlsClient(nTlsPort, files.strCert, c.nVersion, "", strOne, &pSession);
        ASSERT_TRUE(first.bHandshake);
        EXPECT_EQ(StatusOf(first.strReply), 200) << first.strReply;
        EXPECT_FALSE(first.bResumed);
        EXPECT_EQ(first.nTickets, 1);
        ASSERT_NE(pSession, nullptr) << "no session to resume";
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            TLS_RESULT next = TlsClient(nTlsPort, files.strCert, c.nVersion, "",
                                        i == 0 ? strOne : strTwo, &pSession);
            ASSERT_TRUE(next.bHandshake);
            EXPECT_TRUE(next.bResumed) << "a full handshake where the session was offered";
            EXPECT_EQ(next.nTickets, c.nTicketsResumed);
            if (c.nVersion == TLS1_3_VERSION) {
                EXPECT_NE(next.nGroup, 0) << "resumed without a key exchange";
            }
            // Both answers of the kept connection, and a single ticket for them.
            size_t nAnswers = 0;
            for (size_t at = 0;
                 (at = next.strReply.find("HTTP/1.1 200 OK\r\n", at)) != std::string::npos; ++at)
                ++nAnswers;
            EXPECT_EQ(nAnswers, i == 0 ? 1u : 2u) << next.strReply;
        }
        SSL_SESSION_free(pSession);
    }
}

// Rate queries are answered on the HTTPS port as on the plain one. With
// --require-tls-for-passwords the plain port refuses every query that carries a password, in
// any spelling of its key, as a wrong login, and logs it without the password; HTTPS answers as
// before, and a plain query without a password is not taken for one.
TEST(QuenmarkdTlsTest, RateQueriesOverHttpsAndPasswordsRefusedOnThePlainPort) {
    TempDir dir;
    CERT_FILES files = MakeCertificate(dir);
    const std::string strSecret = "Tq8-secret";
    const std::string strQuery = "/tc/rates.cgi?V1&MID=12345&Pwd=" + strSecret + "&ZIP=02134";
    const std::string strLoginError = "ERR" + std::to_string(0x80040200u);
    const std::string strRefusedLine = "refused a rate query with a password on the plain port";
    struct CASE {
        const char* pszName;
        bool bRequire;
        std::string strTarget;
        bool bTls;
        bool bRefused; // by the rule: the login error and the log line
    };
    const CASE cases[] = {
        {"plain, not required", false, strQuery, false, false},
        {"HTTPS, not required", false, strQuery, true, false},
        {"HTTPS, required", true, strQuery, true, false},
        {"plain, required", true, strQuery, false, true},
        {"plain, required, key percent-coded", true,
         "/tc/rates.cgi?V1&MID=12345&%50wd=" + strSecret + "&ZIP=02134", false, true},
        {"plain, required, key in lower case", true,
         "/tc/rates.cgi?V1&MID=12345&pwd=" + strSecret + "&ZIP=02134", false, true},
        {"plain, required, no password", true, "/tc/rates.cgi?V1&MID=12345&ZIP=02134", false,
         false},
    };
    std::string strReference; // the plain port's answer without the rule
    for (bool bRequire : {false, true}) {
        std::vector<std::string> args = {"--tls-cert", files.strCert, "--tls-key",
                                         files.strKey, "--tls-port",  "0"};
        if (bRequire)
            args.push_back("--require-tls-for-passwords");
        CQuenmarkdProcess server(QUENMARKD_BIN, kRates, {12345, strSecret, args});
        ASSERT_TRUE(server.IsReady());
        const uint16_t nTlsPort = HttpsPortOf(server);
        ASSERT_NE(nTlsPort, 0);
        for (const CASE& c : cases) {
            if (c.bRequire != bRequire)
                continue;
            SCOPED_TRACE(c.pszName);
            const std::string strErrorsBefore = server.ServerErrors();
            std::string strReply =
                c.bTls ? TlsClient(nTlsPort, files.strCert, TLS1_3_VERSION, "",
                                   "GET " + c.strTarget + " HTTP/1.1\r\nHost: x\r\n\r\n")
                             .strReply
                       : Exchange(server.port(), ClientRequest(c.strTarget)).strData;
            EXPECT_EQ(StatusOf(strReply), 200) << strReply;
            const std::string strBody = strReply.substr(strReply.find("\r\n\r\n") + 4);
            const std::string strNewErrors = server.ServerErrors().substr(strErrorsBefore.size());
            if (strReference.empty()) {
                ASSERT_EQ(strBody.rfind("ERR", 0), std::string::npos) << strBody;
                strReference = strBody;
            }
            if (c.bRefused) {
                EXPECT_EQ(strBody.substr(0, strLoginError.size()), strLoginError) << strBody;
                EXPECT_NE(strNewErrors.find(strRefusedLine), std::string::npos) << strNewErrors;
            } else {
                if (c.strTarget == strQuery) {
                    EXPECT_EQ(strBody, strReference);
                }
                EXPECT_EQ(strNewErrors.find(strRefusedLine), std::string::npos) << strNewErrors;
            }
        }
        EXPECT_EQ(server.ServerErrors().find(strSecret), std::string::npos);
    }
}

// TLS 1.2 is spoken only with suites that keep past sessions secret and authenticate what they
// encrypt; TLS 1.3 as OpenSSL has it.
TEST(QuenmarkdTlsTest, Tls12OffersOnlyForwardSecretAeadSuites) {
    TempDir dir;
    CERT_FILES files = MakeCertificate(dir, "server", true);
    CQuenmarkdProcess server(
        QUENMARKD_BIN, kRates,
        {12345, "", {"--tls-cert", files.strCert, "--tls-key", files.strKey, "--tls-port", "0"}});
    ASSERT_TRUE(server.IsReady());
    const uint16_t nTlsPort = HttpsPortOf(server);
    ASSERT_NE(nTlsPort, 0);
    struct CASE {
        int nVersion;
        const char* pszSuites;
        bool bAccepted;
    };
    const CASE cases[] = {
        {TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256", true},
        {TLS1_2_VERSION, "ECDHE-RSA-AES256-GCM-SHA384", true},
        {TLS1_2_VERSION, "ECDHE-RSA-CHACHA20-POLY1305", true},
        // Forward secret, but CBC with a MAC apart rather than authenticated encryption.
        {TLS1_2_VERSION, "ECDHE-RSA-AES128-SHA256", false},
        {TLS1_2_VERSION, "ECDHE-RSA-AES256-SHA", false},
        // Authenticated encryption without forward secrecy (the RSA key exchange), and
        // finite-field Diffie-Hellman.
        {TLS1_2_VERSION, "AES128-GCM-SHA256:AES256-GCM-SHA384", false},
        {TLS1_2_VERSION, "DHE-RSA-AES128-GCM-SHA256", false},
        {TLS1_2_VERSION, "AES128-SHA256:AES128-SHA", false},
        {TLS1_3_VERSION, "", true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszSuites);
        TLS_RESULT result = TlsClient(nTlsPort, files.strCert, c.nVersion, c.pszSuites,
                                      "GET /m.cgi?MID=12345&Login HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(result.bHandshake, c.bAccepted);
        if (c.bAccepted) {
            EXPECT_EQ(StatusOf(result.strReply), 200);
        }
    }
}

} // namespace
