#pragma once
// CQuenmarkdProcess: the real quenmarkd binary as a test fixture (POSIX only). It makes a
// temporary folder with a fresh database, adds one merchant, starts "quenmarkd serve" on
// 127.0.0.1 with a port the system picks, waits until it listens, and stops it on destruction
// (SIGTERM, then SIGKILL if it does not end within five seconds).
//
// Test targets pass the binary and the sample table, e.g.
//   target_compile_definitions(t PRIVATE QUENMARKD_BIN="$<TARGET_FILE:quenmarkd>"
//                                        ZENTAB_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
//   CQuenmarkdProcess server(QUENMARKD_BIN, ZENTAB_SOURCE_DIR "/data/rates.csv");
//   ASSERT_TRUE(server.IsReady());  ... server.port() ...

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct QUENMARKD_OPTIONS {
    uint32_t nMID = 12345;          // the merchant to add; 0 adds none
    std::string strPassword;        // empty: the ID's decimal text, as the calculator sends
    std::vector<std::string> extra; // more "serve" arguments, e.g. {"--read-timeout-ms", "500"}
    unsigned nFileLimit = 0;        // the server's descriptor limit, soft and hard; 0 as ours
};

class CQuenmarkdProcess {
public:
    CQuenmarkdProcess(std::string strBinary, std::string strRates, QUENMARKD_OPTIONS options = {});
    CQuenmarkdProcess(const CQuenmarkdProcess&) = delete;
    CQuenmarkdProcess& operator=(const CQuenmarkdProcess&) = delete;
    ~CQuenmarkdProcess();

    bool IsReady() const { return m_pid > 0 && m_nPort != 0; }
    uint16_t port() const { return m_nPort; }
    pid_t pid() const { return m_pid; }
    const std::string& dir() const { return m_strDir; }
    std::string dbPath() const { return m_strDir + "/quenmarkd.db"; }
    std::string accessLogPath() const { return m_strDir + "/access.log"; }
    std::string stderrPath() const { return m_strDir + "/server.err"; }
    // What the server wrote to its standard error so far (reload messages and the like).
    std::string ServerErrors() const;

    // Starts the server (again) on the same database and rate table; true once it listens.
    // A restart gets a new port.
    bool Start();
    // SIGTERM, wait up to five seconds, then SIGKILL. Returns the exit status as waitpid gives
    // it, or -1 when nothing was running.
    int Stop();
    bool Signal(int nSignal) const;

    // Runs the binary with arguments (e.g. {"merchant", "list", "--db", dbPath()}), feeding
    // strStdin to it; returns its exit code (-1 when it could not run) and its standard output.
    int RunCommand(const std::vector<std::string>& args, std::string* pOutput = nullptr,
                   const std::string& strStdin = "") const;

private:
    std::string m_strBinary;
    std::string m_strRates;
    QUENMARKD_OPTIONS m_options;
    std::string m_strDir;
    pid_t m_pid = -1;
    uint16_t m_nPort = 0;
};
