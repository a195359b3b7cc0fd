#include "tests/common/quenmarkd_process.h"

#include "tests/common/posix_child.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using zentab::test::MakeArgv;
using zentab::test::ReadWholeFile;
using zentab::test::WaitWithLimit;

CQuenmarkdProcess::CQuenmarkdProcess(std::string strBinary, std::string strRates,
                                     QUENMARKD_OPTIONS options)
    : m_strBinary(std::move(strBinary)), m_strRates(std::move(strRates)),
      m_options(std::move(options)) {
    std::string strTemplate =
        (std::filesystem::temp_directory_path() / "quenmarkd-test-XXXXXX").string();
    if (mkdtemp(strTemplate.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a temporary folder";
        return;
    }
    m_strDir = strTemplate;
    if (m_options.nMID != 0) {
        std::vector<std::string> args = {"merchant", "add", "--db", dbPath(),
                                         std::to_string(m_options.nMID)};
        // Without a password of the test's own the merchant gets the ID's decimal text, which is
        // what the calculator sends when its Pwd setting is unset (too short for the password
        // rule, so it takes the command's own option for it).
        const std::string strID = std::to_string(m_options.nMID);
        std::string strStdin;
        if (m_options.strPassword.empty() || m_options.strPassword == strID) {
            args.push_back("--password-is-id");
        } else {
            args.push_back("--password-stdin");
            strStdin = m_options.strPassword + "\n";
        }
        int nExit = RunCommand(args, nullptr, strStdin);
        if (nExit != 0) {
            ADD_FAILURE() << "quenmarkd merchant add exited with " << nExit;
            return;
        }
    }
    Start();
}

CQuenmarkdProcess::~CQuenmarkdProcess() {
    Stop();
    if (!m_strDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_strDir, ec);
    }
}

std::string CQuenmarkdProcess::ServerErrors() const {
    return ReadWholeFile(stderrPath());
}

bool CQuenmarkdProcess::Start() {
    if (m_strDir.empty() || m_pid > 0)
        return false;
    m_nPort = 0;
    std::string strPortFile = m_strDir + "/port";
    std::remove(strPortFile.c_str());
    std::vector<std::string> args = {
        "serve",     "--listen",     "127.0.0.1",    "--port", "0",
        "--rates",   m_strRates,     "--db",         dbPath(), "--port-file",
        strPortFile, "--access-log", accessLogPath()};
    args.insert(args.end(), m_options.extra.begin(), m_options.extra.end());
    std::vector<char*> argv = MakeArgv(m_strBinary, args);
    std::string strOut = m_strDir + "/server.out";
    std::string strErr = stderrPath();
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        int fdIn = open("/dev/null", O_RDONLY);
        int fdOut = open(strOut.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int fdErr = open(strErr.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fdIn < 0 || fdOut < 0 || fdErr < 0)
            _exit(126);
        dup2(fdIn, 0);
        dup2(fdOut, 1);
        dup2(fdErr, 2);
        if (m_options.nFileLimit != 0) {
            rlimit limit{m_options.nFileLimit, m_options.nFileLimit};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                _exit(125);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    m_pid = pid;
    // Generous: a sanitizer build on a busy machine starts slowly.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        int nStatus = 0;
        if (waitpid(m_pid, &nStatus, WNOHANG) == m_pid) {
            m_pid = -1;
            ADD_FAILURE() << "quenmarkd exited before listening (status " << nStatus
                          << "): " << ServerErrors();
            return false;
        }
        std::string strPort = ReadWholeFile(strPortFile);
        if (!strPort.empty() && strPort.back() == '\n') {
            int nPort = std::atoi(strPort.c_str());
            if (nPort > 0 && nPort < 65536) {
                m_nPort = static_cast<uint16_t>(nPort);
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "quenmarkd did not listen within 30 s: " << ServerErrors();
    Stop();
    return false;
}

int CQuenmarkdProcess::Stop() {
    if (m_pid <= 0)
        return -1;
    kill(m_pid, SIGTERM);
    int nStatus = WaitWithLimit(m_pid, std::chrono::seconds(5));
    m_pid = -1;
    m_nPort = 0;
    return nStatus;
}

bool CQuenmarkdProcess::Signal(int nSignal) const {
    return m_pid > 0 && kill(m_pid, nSignal) == 0;
}

int CQuenmarkdProcess::RunCommand(const std::vector<std::string>& args, std::string* pOutput,
                                  const std::string& strStdin) const {
    int pipeIn[2];
    int pipeOut[2];
    if (pipe(pipeIn) != 0)
        return -1;
    if (pipe(pipeOut) != 0) {
        close(pipeIn[0]);
        close(pipeIn[1]);
        return -1;
    }
    std::vector<char*> argv = MakeArgv(m_strBinary, args);
    pid_t pid = fork();
    if (pid < 0) {
        close(pipeIn[0]);
        close(pipeIn[1]);
        close(pipeOut[0]);
        close(pipeOut[1]);
        return -1;
    }
    if (pid == 0) {
        dup2(pipeIn[0], 0);
        dup2(pipeOut[1], 1);
        close(pipeIn[0]);
        close(pipeIn[1]);
        close(pipeOut[0]);
        close(pipeOut[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeIn[0]);
    close(pipeOut[1]);
    // Small inputs only: the pipe buffer holds them whole, so writing before reading is safe.
    if (!strStdin.empty() && write(pipeIn[1], strStdin.data(), strStdin.size()) < 0)
        ADD_FAILURE() << "cannot feed quenmarkd's standard input";
    close(pipeIn[1]);
    std::string strOutput;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipeOut[0], buf, sizeof buf)) > 0)
        strOutput.append(buf, static_cast<size_t>(n));
    close(pipeOut[0]);
    int nStatus = WaitWithLimit(pid, std::chrono::seconds(60));
    if (pOutput != nullptr)
        *pOutput = strOutput;
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}
