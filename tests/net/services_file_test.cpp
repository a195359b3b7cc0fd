// The socket layer's own reading of the services and protocols files: against files written for
// each case, and against the C library's getservbyname()/getprotobyname() on this machine's files.

#include "net/services_file.h"
#include "net/socket_platform.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>
#include <optional>
#include <string>

namespace {

using zentab::test::TempDir;
using zentab::test::WriteFile;

// An alias list far longer than any line buffer one might pick (the C library's grows).
std::string LongAliases() {
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += " alias" + std::to_string(i);
    }
    return text;
}

TEST(SocketServicesFile, FindsTheProtocolOfTheFirstMatchingEntry) {
    const struct {
        const char* name;
        std::string file;
        const char* service;
        const char* protocol; // null: any protocol
        std::optional<std::string> expected;
    } cases[] = {
        {"plain entry", "telnet 23/tcp\n", "telnet", "tcp", "tcp"},
        {"comments, blank lines, tabs",
         "# Network services\n\n   \n\t# indented comment\ntelnet\t\t23/tcp\t\t# remote login\n",
         "telnet", "tcp", "tcp"},
        {"other white space, no newline at the end", "telnet\v23/tcp\f\r", "telnet", "tcp", "tcp"},
        {"alias", "http\t80/tcp\t\twww web\t# WorldWideWeb HTTP\n", "web", "tcp", "tcp"},
        {"a name inside a comment is no alias", "ssh 22/tcp # replaces telnet\n", "telnet", "tcp",
         std::nullopt},
        {"a comment right after the protocol", "telnet 23/tcp#telnet2\n", "telnet2", "tcp",
         std::nullopt},
        {"protocol mismatch", "telnet 23/udp\ntelnet 23/tcp6\n", "telnet", "tcp", std::nullopt},
        {"mismatches are passed over", "telnet 23/udp\ntelnet 23/tcp6\ntelnet 23/tcp\n", "telnet",
         "tcp", "tcp"},
        {"any protocol: the first entry's", "telnet 23/udp\ntelnet 23/tcp\n", "telnet", nullptr,
         "udp"},
        {"names compare exactly", "Telnet 23/tcp\ntelnetd 23/tcp\n", "telnet", "tcp", std::nullopt},
        {"protocols compare exactly", "telnet 23/TCP\n", "telnet", "tcp", std::nullopt},
        {"lines without a usable port are skipped",
         "telnet\ntelnet tcp\ntelnet /tcp\ntelnet 23 udp\ntelnet 23x/udp\ntelnet 23/sctp\n",
         "telnet", nullptr, "sctp"},
        {"a port alone at the very end: empty protocol", "telnet 23\n", "telnet", nullptr, ""},
        {"a port alone with white space after it is no entry", "telnet 23 \n", "telnet", nullptr,
         std::nullopt},
        {"a name alone", "telnet\n", "telnet", nullptr, std::nullopt},
        {"over-long line: the alias at its end", "big 1/tcp" + LongAliases() + " telnet\n",
         "telnet", "tcp", "tcp"},
        {"over-long line passed over", "big 1/udp" + LongAliases() + "\ntelnet 23/tcp\n", "telnet",
         "tcp", "tcp"},
        {"empty file", "", "telnet", "tcp", std::nullopt},
    };
    TempDir dir;
    const auto file = dir / "services";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(file, c.file));
        char szProtocol[64] = "unchanged";
        const bool bFound = ServiceProtocolFromFile(file.c_str(), c.service, c.protocol, szProtocol,
                                                    sizeof szProtocol);
        EXPECT_EQ(c.expected.has_value(), bFound);
        if (c.expected && bFound) {
            EXPECT_EQ(*c.expected, szProtocol);
        }
    }
}

TEST(SocketServicesFile, CutsTheProtocolToTheBuffer) {
    TempDir dir;
    const auto file = dir / "services";
    ASSERT_TRUE(WriteFile(file, "telnet 23/tcp\n"));
    char szProtocol[8] = "xxxxxxx";
    ASSERT_TRUE(ServiceProtocolFromFile(file.c_str(), "telnet", "tcp", szProtocol, 3));
    EXPECT_EQ(std::string("tc"), szProtocol);
    EXPECT_FALSE(ServiceProtocolFromFile(file.c_str(), "telnet", "tcp", szProtocol, 0));
}

TEST(SocketServicesFile, MissingFileFindsNothing) {
    TempDir dir;
    char szProtocol[64];
    EXPECT_FALSE(ServiceProtocolFromFile((dir / "none").c_str(), "telnet", "tcp", szProtocol,
                                         sizeof szProtocol));
    int nNumber = -1;
    EXPECT_FALSE(ProtocolNumberFromFile((dir / "none").c_str(), "tcp", &nNumber));
    EXPECT_EQ(-1, nNumber);
}

TEST(SocketProtocolsFile, FindsTheNumberOfTheFirstMatchingEntry) {
    const struct {
        const char* name;
        std::string file;
        const char* protocol;
        std::optional<int> expected;
    } cases[] = {
        {"plain entry", "tcp 6 TCP\n", "tcp", 6},
        {"comments and tabs",
         "# Internet protocols\n\nip\t0\tIP\t\t# internet protocol\ntcp\t6\tTCP\t\t# transmission "
         "control protocol\n",
         "tcp", 6},
        {"alias", "tcp\t6\tTCP\n", "TCP", 6},
        {"names compare exactly", "tcp 6 TCP\n", "Tcp", std::nullopt},
        {"a name inside a comment is no alias", "udp 17 UDP # not tcp\n", "tcp", std::nullopt},
        {"the first entry wins", "tcp 6\ntcp 7\n", "tcp", 6},
        {"lines without a usable number are skipped", "tcp\ntcp TCP\ntcp 6x TCP\ntcp 7\n", "tcp",
         7},
        {"a number alone at the end, white space after it", "tcp 6 \n", "tcp", 6},
        {"over-long line: the alias at its end", "big 99" + LongAliases() + " tcp\n", "tcp", 99},
        {"over-long line passed over", "big 99" + LongAliases() + "\ntcp 6\n", "tcp", 6},
        {"empty file", "", "tcp", std::nullopt},
    };
    TempDir dir;
    const auto file = dir / "protocols";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(file, c.file));
        int nNumber = -1;
        const bool bFound = ProtocolNumberFromFile(file.c_str(), c.protocol, &nNumber);
        EXPECT_EQ(c.expected.has_value(), bFound);
        if (c.expected && bFound) {
            EXPECT_EQ(*c.expected, nNumber);
        }
    }
}

// The socket layer answers as the C library does on this machine's own files, and fails with
// ENOENT where it finds nothing.
TEST(SocketServicesFile, AgreesWithTheCLibraryOnThisMachine) {
    const struct {
        const char* service;
        const char* protocol;
    } services[] = {
        {"telnet", "tcp"}, {"http", "tcp"},   {"www", "tcp"},    {"domain", "udp"},
        {"telnet", "udp"}, {"TELNET", "tcp"}, {"telnet", "TCP"}, {"no-such-service", "tcp"},
    };
    for (const auto& s : services) {
        SCOPED_TRACE(std::string(s.service) + "/" + s.protocol);
        const servent* pEntry = getservbyname(s.service, s.protocol);
        const std::optional<std::string> expected =
            pEntry ? std::optional<std::string>(pEntry->s_proto) : std::nullopt;
        char szProtocol[64] = "";
        const bool bFound =
            SockServiceProtocol(s.service, s.protocol, szProtocol, sizeof szProtocol);
        EXPECT_EQ(expected.has_value(), bFound);
        if (bFound) {
            EXPECT_EQ(expected.value_or(""), szProtocol);
        } else {
            EXPECT_EQ(ENOENT, SockLastError());
        }
    }
    for (const char* pszProtocol : {"tcp", "udp", "TCP", "icmp", "no-such-protocol"}) {
        SCOPED_TRACE(pszProtocol);
        const protoent* pEntry = getprotobyname(pszProtocol);
        int nNumber = -1;
        const bool bFound = SockProtocolNumber(pszProtocol, &nNumber);
        EXPECT_EQ(pEntry != nullptr, bFound);
        if (pEntry != nullptr && bFound) {
            EXPECT_EQ(pEntry->p_proto, nNumber);
        } else if (!bFound) {
            EXPECT_EQ(ENOENT, SockLastError());
        }
    }
    // The entries the transport itself asks for are there, or it could not open a socket.
    char szProtocol[64] = "";
    ASSERT_TRUE(SockServiceProtocol("telnet", "tcp", szProtocol, sizeof szProtocol));
    int nNumber = -1;
    ASSERT_TRUE(SockProtocolNumber(szProtocol, &nNumber));
    EXPECT_EQ(IPPROTO_TCP, nNumber);
}

} // namespace
