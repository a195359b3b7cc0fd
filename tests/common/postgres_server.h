#pragma once
// CPostgresServer: a real PostgreSQL server of the test's own (POSIX only). It makes a cluster
// with initdb in a fresh temporary folder, starts postgres with its Unix socket in that folder
// and TCP on 127.0.0.1 at a port the system picked, and stops it (fast shutdown) and removes the
// folder on destruction. PostgreSQL refuses to run as root: as root, the folder is given to the
// unprivileged user "nobody" and the server's programs run as that user. The binaries are taken
// from /usr/lib/postgresql/<highest version>/bin. A server that cannot be started is a test
// failure (ADD_FAILURE), never a skip.
//
//   CPostgresServer pg;
//   ASSERT_TRUE(pg.IsRunning());
//   std::string uri = pg.CreateDatabase("t1");   // postgresql://postgres@127.0.0.1:PORT/t1

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class CPostgresServer {
public:
    CPostgresServer();
    CPostgresServer(const CPostgresServer&) = delete;
    CPostgresServer& operator=(const CPostgresServer&) = delete;
    ~CPostgresServer();

    bool IsRunning() const { return m_pid > 0; }
    uint16_t port() const { return m_nPort; }
    const std::string& dir() const { return m_strDir; }
    // The folder of the Unix socket.
    std::string socketDir() const { return m_strDir + "/sock"; }

    // Makes a fresh database and returns its URI over TCP ("" on failure).
    std::string CreateDatabase(const std::string& strName);
    // The URI of a database over TCP, and over the Unix socket.
    std::string Uri(const std::string& strDatabase) const;
    std::string SocketUri(const std::string& strDatabase) const;
    // Runs SQL with psql in a database; returns its output (unaligned, tuples only), and
    // whether it succeeded in *pbOk.
    std::string Psql(const std::string& strDatabase, const std::string& strSQL,
                     bool* pbOk = nullptr) const;

    // Fast shutdown (clients are disconnected, every committed transaction is on disk); Start
    // runs it again on the same folder and port. True when done.
    bool Stop();
    bool Start();
    // What the server wrote to its log.
    std::string Log() const;

private:
    int Run(const std::string& strProgram, const std::vector<std::string>& args,
            std::string* pOutput) const;
    // Starts a program (as the server's user), standard output to fdOut (-1: the log).
    pid_t Spawn(const std::string& strProgram, const std::vector<std::string>& args,
                const std::string& strLog, int fdOut = -1) const;

    std::string m_strBin;
    std::string m_strDir;
    uid_t m_uid = 0; // the user the server runs as (0: the current one, not root)
    gid_t m_gid = 0;
    bool m_bSwitchUser = false;
    pid_t m_pid = -1;
    uint16_t m_nPort = 0;
};
