#include "tests/common/postgres_server.h"

#include "tests/common/posix_child.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using zentab::test::MakeArgv;
using zentab::test::ReadWholeFile;
using zentab::test::WaitWithLimit;

// The newest installed server's programs.
std::string FindBin() {
    std::string strBest;
    int nBest = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
        int nVersion = std::atoi(entry.path().filename().c_str());
        if (nVersion > nBest && std::filesystem::exists(entry.path() / "bin" / "postgres")) {
            nBest = nVersion;
            strBest = (entry.path() / "bin").string();
        }
    }
    return strBest;
}

uint16_t FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof addr;
    uint16_t nPort = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLen) == 0)
        nPort = ntohs(addr.sin_port);
    if (fd >= 0)
        close(fd);
    return nPort;
}

} // namespace

CPostgresServer::CPostgresServer() {
    m_strBin = FindBin();
    if (m_strBin.empty()) {
        ADD_FAILURE() << "no PostgreSQL server in /usr/lib/postgresql (Debian's postgresql)";
        return;
    }
    std::string strTemplate =
        (std::filesystem::temp_directory_path() / "zentab-pg-XXXXXX").string();
    if (mkdtemp(strTemplate.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a temporary folder";
        return;
    }
    m_strDir = strTemplate;
    std::filesystem::create_directory(socketDir());
    if (geteuid() == 0) {
        const passwd* pUser = getpwnam("nobody");
        if (pUser == nullptr) {
            ADD_FAILURE() << "running as root, and there is no user nobody to run PostgreSQL as";
            return;
        }
        m_bSwitchUser = true;
        m_uid = pUser->pw_uid;
        m_gid = pUser->pw_gid;
        if (chown(m_strDir.c_str(), m_uid, m_gid) != 0 ||
            chown(socketDir().c_str(), m_uid, m_gid) != 0) {
            ADD_FAILURE() << "cannot give " << m_strDir << " to nobody";
            return;
        }
    }
    std::string strOut;
    int nExit = Run(m_strBin + "/initdb",
                    {"-D", m_strDir + "/data", "-U", "postgres", "-A", "trust", "-E", "UTF8",
                     "--no-locale", "--no-sync"},
                    &strOut);
    if (nExit != 0) {
        ADD_FAILURE() << "initdb failed (" << nExit << "): " << strOut
                      << ReadWholeFile(m_strDir + "/run.err");
        return;
    }
    for (int nTry = 0; nTry < 3 && !IsRunning(); ++nTry) {
        m_nPort = FreePort();
        Start();
    }
    if (!IsRunning())
        ADD_FAILURE() << "PostgreSQL did not start: " << Log();
}

CPostgresServer::~CPostgresServer() {
    Stop();
    if (!m_strDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_strDir, ec);
    }
}

pid_t CPostgresServer::Spawn(const std::string& strProgram, const std::vector<std::string>& args,
                             const std::string& strLog, int fdOut) const {
    std::vector<char*> argv = MakeArgv(strProgram, args);
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // Only async-signal-safe calls between fork and exec.
    int fdIn = open("/dev/null", O_RDONLY);
    int fdLog = open(strLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fdIn < 0 || fdLog < 0)
        _exit(126);
    dup2(fdIn, 0);
    dup2(fdOut >= 0 ? fdOut : fdLog, 1);
    dup2(fdLog, 2);
    if (m_bSwitchUser && (fchown(2, m_uid, m_gid) != 0 || setgroups(0, nullptr) != 0 ||
                          setgid(m_gid) != 0 || setuid(m_uid) != 0))
        _exit(125);
    close_range(3, ~0U, 0); // nothing of the test's (its sockets) lives on in the server
    execv(argv[0], argv.data());
    _exit(127);
}

int CPostgresServer::Run(const std::string& strProgram, const std::vector<std::string>& args,
                         std::string* pOutput) const {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = Spawn(strProgram, args, m_strDir + "/run.err", fds[1]);
    close(fds[1]);
    std::string strOut;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        strOut.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    if (pid < 0)
        return -1;
    int nStatus = WaitWithLimit(pid, 120s);
    if (pOutput != nullptr)
        *pOutput = strOut;
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

bool CPostgresServer::Start() {
    if (m_strBin.empty() || m_strDir.empty() || m_pid > 0 || m_nPort == 0)
        return false;
    m_pid = Spawn(m_strBin + "/postgres",
                  {"-D", m_strDir + "/data", "-k", socketDir(), "-p", std::to_string(m_nPort), "-c",
                   "listen_addresses=127.0.0.1", "-c", "shared_buffers=16MB", "-c",
                   "max_connections=60"},
                  m_strDir + "/server.log");
    if (m_pid < 0)
        return false;
    auto tEnd = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < tEnd) {
        int nStatus = 0;
        if (waitpid(m_pid, &nStatus, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        if (Run(m_strBin + "/pg_isready",
                {"-q", "-h", "127.0.0.1", "-p", std::to_string(m_nPort), "-t", "1"}, nullptr) == 0)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    Stop();
    return false;
}

bool CPostgresServer::Stop() {
    if (m_pid <= 0)
        return false;
    // SIGINT is the fast shutdown: sessions end, committed work is kept.
    kill(m_pid, SIGINT);
    int nStatus = WaitWithLimit(m_pid, 30s);
    m_pid = -1;
    return nStatus != -1;
}

std::string CPostgresServer::Log() const {
    return ReadWholeFile(m_strDir + "/server.log");
}

std::string CPostgresServer::Uri(const std::string& strDatabase) const {
    return "postgresql://postgres@127.0.0.1:" + std::to_string(m_nPort) + "/" + strDatabase;
}

std::string CPostgresServer::SocketUri(const std::string& strDatabase) const {
    return "postgresql:///" + strDatabase + "?host=" + socketDir() +
           "&port=" + std::to_string(m_nPort) + "&user=postgres";
}

std::string CPostgresServer::CreateDatabase(const std::string& strName) {
    std::string strOut;
    int nExit =
        Run(m_strBin + "/createdb",
            {"-h", socketDir(), "-p", std::to_string(m_nPort), "-U", "postgres", strName}, &strOut);
    if (nExit != 0) {
        ADD_FAILURE() << "createdb " << strName
                      << " failed: " << ReadWholeFile(m_strDir + "/run.err");
        return "";
    }
    return Uri(strName);
}

std::string CPostgresServer::Psql(const std::string& strDatabase, const std::string& strSQL,
                                  bool* pbOk) const {
    std::string strOut;
    int nExit = Run(m_strBin + "/psql",
                    {"-X", "-q", "-t", "-A", "-v", "ON_ERROR_STOP=1", "-h", socketDir(), "-p",
                     std::to_string(m_nPort), "-U", "postgres", "-d", strDatabase, "-c", strSQL},
                    &strOut);
    if (pbOk != nullptr)
        *pbOk = nExit == 0;
    while (!strOut.empty() && strOut.back() == '\n')
        strOut.pop_back();
    return strOut;
}
