// The GET exchange against a real scripted server on 127.0.0.1: the request bytes, the end of the
// header, the body, and the failures of each step.

#include "net/heap_text.h"
#include "net/http.h"
#include "net/socket_platform.h"
#include "tests/common/scripted_server.h"
#include "tests/net/net_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace std::string_literals;
using zentab::test::NetTest;
using zentab::test::ScriptedServer;

namespace {

using zentab::test::Connected;
using zentab::test::Get;

// ---------------------------------------------------------------------------------------------
// The end-of-header state machine, byte by byte: where the body starts for each run of bytes.

std::size_t BodyStart(const std::string& bytes) {
    int nState = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        nState = NextHeaderState(nState, bytes[i]);
        if (nState == nHeaderEnd) {
            return i + 1;
        }
    }
    return std::string::npos;
}

TEST(HeaderStateMachine, EndsAtTheFirstBlankLineInAnyLineEnding) {
    struct Case {
        std::string bytes;
        std::size_t nBodyStart;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nA: b\r\n\r\nX", 25},
        {"HTTP/1.1 200 OK\nA: b\n\nX", 22},
        {"HTTP/1.1 200 OK\r\rX", 17},
        {"H\r\n\nX", 4},                 // CR LF LF
        {"H\r\n\r\rX", 5},               // CR LF CR CR
        {"H\n\r\rX", 4},                 // an LF before CR CR changes nothing
        {"H\n\r\nX", std::string::npos}, // LF CR LF: a line end, not yet the end
        {"\n\nX", 2},                    // an empty header
        {"\r\rX", 2},
        {"H\r\nA\r\nX", std::string::npos},
        {"H\rA\rX", std::string::npos},
        {"H\r\n\0\r\nX"s, std::string::npos}, // a zero byte is an ordinary byte here
        {"H\r\n\0\r\n\r\nX"s, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(BodyStart(c.bytes), c.nBodyStart);
    }
}

// ---------------------------------------------------------------------------------------------
// Responses, chunk by chunk, and the answer they give.

template <typename Case> std::string CaseName(const testing::TestParamInfo<Case>& param) {
    return param.param.pszName;
}

struct ResponseCase {
    const char* pszName;
    std::vector<std::string> chunks;
    std::string expected;
};

void PrintTo(const ResponseCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class ExchangeResponse : public NetTest, public testing::WithParamInterface<ResponseCase> {};

TEST_P(ExchangeResponse, GivesTheBodyAndLogsNothing) {
    ScriptedServer::Script script;
    script.chunks = GetParam().chunks;
    ScriptedServer server(script);

    EXPECT_EQ(Get(server.port()), GetParam().expected);
    EXPECT_TRUE(LogLines().empty());
}

const std::string sRateLine = "7.25,Sales,MA,6.25,Suffolk,0,Boston,1,02134\r\n";

INSTANTIATE_TEST_SUITE_P(
    Responses, ExchangeResponse,
    testing::Values(
        ResponseCase{
            "CrLf", {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n" + sRateLine}, sRateLine},
        ResponseCase{
            "BareLf", {"HTTP/1.1 200 OK\nContent-Type: text/plain\n\n" + sRateLine}, sRateLine},
        ResponseCase{"CrCr", {"HTTP/1.1 200 OK\r\r" + sRateLine}, sRateLine},
        ResponseCase{"EndOfHeaderSplit", {"HTTP/1.1 200 OK\r\nServer: q\r\n", "\r\nbody"}, "body"},
        ResponseCase{"EndOfHeaderSplitInsideCrLf", {"HTTP/1.1 200 OK\r\n\r", "\nbody"}, "body"},
        ResponseCase{
            "HeaderOverManyChunks", {"HTTP/1.1 ", "200 OK\r\n", "A: b\r\n", "\r\n", "x"}, "x"},
        ResponseCase{"ErrorPageIsTheAnswer",
                     {"HTTP/1.1 404 Not Found\r\n\r\n<html><body>Not here</body></html>"},
                     "<html><body>Not here</body></html>"},
        ResponseCase{"BodyJoinedAcrossReads",
                     {"HTTP/1.1 200 OK\r\n\r\n7.25,Sales,", "MA,6.25,", "Suffolk,0\r\n"},
                     "7.25,Sales,MA,6.25,Suffolk,0\r\n"},
        ResponseCase{"CloseBeforeEndOfHeader", {"HTTP/1.1 200 OK\r\nServer: q\r\n"}, ""},
        ResponseCase{"CloseRightAfterHeader", {"HTTP/1.1 200 OK\r\n\r\n"}, ""},
        ResponseCase{"CloseWithoutAnything", {}, ""},
        ResponseCase{"ZeroByteCutsTheFirstChunkOnly",
                     {"HTTP/1.1 200 OK\r\n\r\nab\0cd"s, "ef", "gh"},
                     "abefgh"}),
    CaseName<ResponseCase>);

TEST_F(NetTest, LongBodyIsCutToTheAnswerBuffer) {
    std::string body(60000, 'x');
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>('a' + i % 26);
    }
    ScriptedServer server(ScriptedServer::Answer("HTTP/1.1 200 OK\r\n\r\n" + body));

    const std::string answer = Get(server.port());

    EXPECT_EQ(answer.size(), 49999u);
    EXPECT_EQ(answer, body.substr(0, 49999));
}

// ---------------------------------------------------------------------------------------------
// The request bytes.

struct RequestCase {
    const char* pszName;
    const char* pszHost;
    const char* pszUserAgent;
    const char* pszReferer;
    const char* pszPath;
    std::string expected;
};

void PrintTo(const RequestCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class ExchangeRequest : public NetTest, public testing::WithParamInterface<RequestCase> {};

const char szAcceptLines[] = "Accept: */*\r\n"
                             "Accept-Encoding: gzip, deflate\r\n"
                             "Accept-Language: en\r\n"
                             "Accept-Charset: iso-8859-1,*,utf-8\r\n"
                             "\r\n";

TEST_P(ExchangeRequest, SendsExactlyTheseBytes) {
    const RequestCase& c = GetParam();
    ScriptedServer server(ScriptedServer::Answer("HTTP/1.1 200 OK\r\n\r\nok"));
    {
        Connected host(server.port(), c.pszHost);
        ASSERT_TRUE(host.bOpen);
        HEAP_TEXT answer(host.conn.HttpGet(c.pszUserAgent, c.pszReferer, c.pszPath));
        ASSERT_NE(answer, nullptr);
        EXPECT_STREQ(answer.get(), "ok");
    }
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ExchangeRequest,
    testing::Values(
        RequestCase{"AllHeaders", "rates.example", "Vexa", "Vexa", "/tc/rates.cgi?V1&MID=12345",
                    "GET /tc/rates.cgi?V1&MID=12345 HTTP/1.1\r\n"
                    "Host: rates.example\r\n"
                    "Referer: Vexa\r\n"
                    "User-Agent: Vexa\r\n"s +
                        szAcceptLines},
        RequestCase{"BlanksBecomePlusAndPlusStays", "h", "UA", "Ref", "/a b?c d&e+f  g",
                    "GET /a+b?c+d&e+f++g HTTP/1.1\r\nHost: h\r\nReferer: Ref\r\n"
                    "User-Agent: UA\r\n"s +
                        szAcceptLines},
        RequestCase{"NoReferer", "h", "UA", nullptr, "/p",
                    "GET /p HTTP/1.1\r\nHost: h\r\nUser-Agent: UA\r\n"s + szAcceptLines},
        RequestCase{"EmptyReferer", "h", "UA", "", "/p",
                    "GET /p HTTP/1.1\r\nHost: h\r\nUser-Agent: UA\r\n"s + szAcceptLines},
        RequestCase{"NoUserAgent", "h", "", "Ref", "/p",
                    "GET /p HTTP/1.1\r\nHost: h\r\nReferer: Ref\r\n"s + szAcceptLines},
        RequestCase{"NeitherText", "h", nullptr, nullptr, "/p",
                    "GET /p HTTP/1.1\r\nHost: h\r\n"s + szAcceptLines},
        RequestCase{"NamelessHost", nullptr, "UA", "Ref", "/p",
                    "GET /p HTTP/1.1\r\nHost: ??\r\nReferer: Ref\r\nUser-Agent: UA\r\n"s +
                        szAcceptLines}),
    CaseName<RequestCase>);

// A request longer than the buffer is not sent in part: the server sees nothing, and the caller
// gets the send-failure marker.
TEST_F(NetTest, RequestTooLongForTheBufferIsNotSent) {
    ScriptedServer server(ScriptedServer::Answer("HTTP/1.1 200 OK\r\n\r\nok"));
    const std::string path = "/" + std::string(nRequestBufferSize, 'p');
    {
        Connected host(server.port());
        ASSERT_TRUE(host.bOpen);
        HEAP_TEXT answer(host.conn.HttpGet("Vexa", "Vexa", path.c_str()));
        ASSERT_NE(answer, nullptr);
        EXPECT_STREQ(answer.get(), szErrSend);
    }
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Err:  - write hdrs/", 0), 0u) << lines[0];
    ASSERT_TRUE(server.WaitServed(1));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], "");
}

// The longest request that fits (16383 bytes and the terminating zero) still goes out whole.
TEST_F(NetTest, RequestThatJustFitsIsSentWhole) {
    ScriptedServer server(ScriptedServer::Answer("HTTP/1.1 200 OK\r\n\r\nok"));
    const std::string fixed = "GET  HTTP/1.1\r\nHost: 127.0.0.1\r\n"s + szAcceptLines;
    std::string path(nRequestBufferSize - 1 - fixed.size(), 'p');
    path[0] = '/';
    {
        Connected host(server.port());
        ASSERT_TRUE(host.bOpen);
        HEAP_TEXT answer(host.conn.HttpGet(nullptr, nullptr, path.c_str()));
        ASSERT_NE(answer, nullptr);
        EXPECT_STREQ(answer.get(), "ok");
    }
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].size(), static_cast<std::size_t>(nRequestBufferSize - 1));
}

// ---------------------------------------------------------------------------------------------
// Failures of the exchange: log lines in order and the result.

TEST_F(NetTest, ResetBeforeTheHeaderEndsFailsTheHeaderRead) {
    ScriptedServer::Script script;
    script.chunks = {"HTTP/1.1 200 OK\r\n"};
    script.nEndPauseMS = 200;
    script.ending = ScriptedServer::Ending::Reset;
    ScriptedServer server(script);

    EXPECT_EQ(Get(server.port()), szErrReadHeader);
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{
                  zentab::test::SocketErrorLine("recv()", zentab::test::ResetError()),
                  zentab::test::SocketErrorLine("read hdrs", zentab::test::ResetError())}));
}

TEST_F(NetTest, ResetAfterTheHeaderFailsTheBodyRead) {
    ScriptedServer::Script script;
    script.chunks = {"HTTP/1.1 200 OK\r\n\r\n"};
    script.nEndPauseMS = 200;
    script.ending = ScriptedServer::Ending::Reset;
    ScriptedServer server(script);

    EXPECT_EQ(Get(server.port()), szErrReadBody);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              zentab::test::SocketErrorLine("recv()", zentab::test::ResetError()),
                              zentab::test::SocketErrorLine("read", zentab::test::ResetError())}));
}

TEST_F(NetTest, ResetAfterSomeBodyKeepsTheBodySoFar) {
    ScriptedServer::Script script;
    script.chunks = {"HTTP/1.1 200 OK\r\n\r\n7.25,Sal", "es,"};
    script.nEndPauseMS = 200;
    script.ending = ScriptedServer::Ending::Reset;
    ScriptedServer server(script);

    EXPECT_EQ(Get(server.port()), "7.25,Sales,");
    EXPECT_EQ(LogLines(), (std::vector<std::string>{zentab::test::SocketErrorLine(
                              "recv()", zentab::test::ResetError())}));
}

int nFakeError = 0;
int FakeLastError() {
    return nFakeError;
}
int FailingSend(std::int32_t, const void*, std::int32_t) {
    nFakeError = zentab::test::ResetError();
    return -1;
}

TEST_F(NetTest, FailedSendReturnsTheSendMarker) {
    ScriptedServer server(ScriptedServer::Answer("HTTP/1.1 200 OK\r\n\r\nok"));
    Connected host(server.port());
    ASSERT_TRUE(host.bOpen);
    theSocketCalls.pSend = FailingSend;
    theSocketCalls.pLastError = FakeLastError;

    HEAP_TEXT answer(host.conn.HttpGet("Vexa", "Vexa", "/p"));

    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer.get(), szErrSend);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{zentab::test::SocketErrorLine(
                              "write hdrs", zentab::test::ResetError())}));
    EXPECT_GT(host.conn.sock.hSocket, 0); // the exchange leaves the socket to the pool
}

// ---------------------------------------------------------------------------------------------
// Opening the connection.

TEST_F(NetTest, RefusedConnectionLogsConnectAndLeavesNoSocket) {
    zentab::test::RefusingPort refusing;
    TCP_SOCKET sock;

    EXPECT_FALSE(sock.Open("127.0.0.1", refusing.port()));

    EXPECT_EQ(sock.hSocket, 0);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{zentab::test::SocketErrorLine(
                              "connect()", zentab::test::RefusedError())}));
}

TEST_F(NetTest, OpenResolvesHostNamesAndDottedAddresses) {
    ScriptedServer server(ScriptedServer::Answer("HTTP/1.1 200 OK\r\n\r\nok"));
    for (const char* pszHost : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(pszHost);
        TCP_SOCKET sock;
        EXPECT_TRUE(sock.Open(pszHost, server.port()));
        EXPECT_GT(sock.hSocket, 0);
        sock.Close();
    }
    EXPECT_TRUE(LogLines().empty());
}

// Each step of the open that can fail, made to fail through the socket layer's seam.
struct OpenFailure {
    const char* pszStep;
    void (*pInject)(SOCKET_CALLS&);
};

int nClosed = 0;

TEST_F(NetTest, EachFailedOpenStepLogsItsNameAndLeavesNoSocket) {
    const OpenFailure failures[] = {
        {"gethostbyname()",
         [](SOCKET_CALLS& calls) {
             calls.pResolve = [](const char*, SOCK_ADDRESS*) { return false; };
         }},
        {"getservbyname(\"telnet\", \"tcp\")",
         [](SOCKET_CALLS& calls) {
             calls.pServiceProtocol = [](const char*, const char*, char*, int) { return false; };
         }},
        {"getprotobyname()",
         [](SOCKET_CALLS& calls) {
             calls.pProtocolNumber = [](const char*, int*) { return false; };
         }},
        {"socket()",
         [](SOCKET_CALLS& calls) { calls.pSocket = [](int, int) { return std::int32_t{-1}; }; }},
        {"bind()",
         [](SOCKET_CALLS& calls) { calls.pBindAny = [](std::int32_t, int) { return -1; }; }},
    };
    ScriptedServer server(ScriptedServer::Answer("HTTP/1.1 200 OK\r\n\r\nok"));
    for (const OpenFailure& failure : failures) {
        SCOPED_TRACE(failure.pszStep);
        zentab::test::ResetDebugLog();
        std::filesystem::remove(logDir() / "debug.txt");
        ForgetStreamProtocol();
        theSocketCalls = theDefaultSocketCalls;
        failure.pInject(theSocketCalls);
        theSocketCalls.pLastError = [] { return 4242; };
        nClosed = 0;
        theSocketCalls.pClose = [](std::int32_t hSocket) {
            ++nClosed;
            SockClose(hSocket);
        };

        TCP_SOCKET sock;
        EXPECT_FALSE(sock.Open("127.0.0.1", server.port()));

        EXPECT_EQ(sock.hSocket, 0);
        EXPECT_EQ(LogLines(),
                  (std::vector<std::string>{zentab::test::SocketErrorLine(failure.pszStep, 4242)}));
        // Only a socket that was made is closed again.
        EXPECT_EQ(nClosed, std::string(failure.pszStep) == "bind()" ? 1 : 0);
    }
}

// A second close must not reach the system: by then the number may belong to another socket.
TEST_F(NetTest, CloseClosesAnOpenSocketOnceAndNothingElse) {
    ScriptedServer server(ScriptedServer::Answer("HTTP/1.1 200 OK\r\n\r\nok"));
    static std::vector<std::int32_t> closed;
    closed.clear();
    theSocketCalls.pClose = [](std::int32_t hSocket) {
        closed.push_back(hSocket);
        SockClose(hSocket);
    };

    TCP_SOCKET never;
    never.Close();
    EXPECT_TRUE(closed.empty());

    TCP_SOCKET sock;
    ASSERT_TRUE(sock.Open("127.0.0.1", server.port()));
    const std::int32_t hOpened = sock.hSocket;
    sock.Close();
    sock.Close();

    EXPECT_EQ(closed, std::vector<std::int32_t>{hOpened});
    EXPECT_EQ(sock.hSocket, 0);
}

int nServiceLookups = 0;

// The protocol number is looked up until a lookup succeeds, and then never again.
TEST_F(NetTest, StreamProtocolIsLookedUpOnceItIsKnown) {
    ScriptedServer server(ScriptedServer::Answer("HTTP/1.1 200 OK\r\n\r\nok"));
    ForgetStreamProtocol();
    nServiceLookups = 0;
    theSocketCalls.pServiceProtocol = [](const char* pszService, const char* pszProtocol,
                                         char* pszName, int nSize) {
        ++nServiceLookups;
        EXPECT_STREQ(pszService, "telnet");
        EXPECT_STREQ(pszProtocol, "tcp");
        return nServiceLookups > 1 && SockServiceProtocol(pszService, pszProtocol, pszName, nSize);
    };
    theSocketCalls.pProtocolNumber = [](const char* pszName, int* pnNumber) {
        EXPECT_STREQ(pszName, "tcp");
        return SockProtocolNumber(pszName, pnNumber);
    };

    for (int i = 0; i < 4; ++i) {
        TCP_SOCKET sock;
        EXPECT_EQ(sock.Open("127.0.0.1", server.port()), i > 0);
        sock.Close();
    }
    EXPECT_EQ(nServiceLookups, 2);
}

// ---------------------------------------------------------------------------------------------
// One field of the response header handed back beside the body.

TEST(ResponseHeaderField, IsFoundByNameAmongTheFieldLinesOnly) {
    const struct {
        const char* pszName;
        std::string header;
        std::optional<std::string> value; // none: not found
    } cases[] = {
        {"crlf", "HTTP/1.1 200 OK\r\nX-Rate-Precision: zip4\r\n\r\n", "zip4"},
        {"bare lf", "HTTP/1.1 200 OK\nX-Rate-Precision: zip4\n\n", "zip4"},
        {"name in any case", "HTTP/1.1 200 OK\r\nx-rate-PRECISION: zip4\r\n\r\n", "zip4"},
        {"blanks and tabs around the value", "HTTP/1.1 200 OK\r\nX-Rate-Precision:\t zip4 \t\r\n",
         "zip4"},
        {"no blank after the colon", "HTTP/1.1 200 OK\r\nX-Rate-Precision:zip4\r\n", "zip4"},
        {"an empty value is a value", "HTTP/1.1 200 OK\r\nX-Rate-Precision:\r\n", ""},
        {"among other fields", "HTTP/1.1 200 OK\r\nServer: q\r\nX-Rate-Precision: zip5\r\nA: b\r\n",
         "zip5"},
        {"repeated fields are joined",
         "HTTP/1.1 200 OK\r\nX-Rate-Precision: zip4\r\n"
         "X-Rate-Precision: zip5\r\n",
         "zip4, zip5"},
        {"absent", "HTTP/1.1 200 OK\r\nServer: q\r\n\r\n", std::nullopt},
        {"a longer name", "HTTP/1.1 200 OK\r\nX-Rate-Precision-Old: zip4\r\n", std::nullopt},
        {"a shorter name", "HTTP/1.1 200 OK\r\nX-Rate: zip4\r\n", std::nullopt},
        {"a blank before the colon", "HTTP/1.1 200 OK\r\nX-Rate-Precision : zip4\r\n",
         std::nullopt},
        {"a continuation line", "HTTP/1.1 200 OK\r\nA: b\r\n X-Rate-Precision: zip4\r\n",
         std::nullopt},
        {"the status line is no field", "X-Rate-Precision: zip4\r\nServer: q\r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::string value = "before";
        const bool bFound = ReadHeaderField(c.header, "X-Rate-Precision", &value);
        EXPECT_EQ(bFound, c.value.has_value());
        EXPECT_EQ(value, c.value.value_or("before"));
    }
}

// The field of a real exchange: read from the header whatever the body's form, never from the
// body, and not at all from a response that is not one.
TEST_F(NetTest, ExchangeHandsBackTheAskedFieldBesideTheBody) {
    const std::string sHead = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
    const struct {
        const char* pszName;
        std::vector<std::string> chunks;
        std::string body;
        std::optional<std::string> value;
    } cases[] = {
        {"plain body",
         {sHead + "X-Rate-Precision: zip5-lowest-of-3\r\n\r\n" + sRateLine},
         sRateLine,
         "zip5-lowest-of-3"},
        {"field split across reads",
         {sHead + "X-Rate-Prec", "ision: addr", "ess\r\n", "\r\n" + sRateLine},
         sRateLine,
         "address"},
        {"chunked body",
         {sHead + "Transfer-Encoding: chunked\r\nX-Rate-Precision: zip4\r\n\r\n",
          "2D\r\n" + sRateLine + "\r\n0\r\n\r\n"},
         sRateLine,
         "zip4"},
        {"an older service", {sHead + "\r\n" + sRateLine}, sRateLine, std::nullopt},
        {"a field line in the body is body",
         {sHead + "\r\nX-Rate-Precision: zip4\r\n"},
         "X-Rate-Precision: zip4\r\n",
         std::nullopt},
        {"closed inside the header", {sHead + "X-Rate-Precision: zip4\r\n"}, "", std::nullopt},
        {"no status line",
         {"X-Rate-Precision: zip4\r\n\r\n" + sRateLine},
         szErrReadHeader,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        ScriptedServer::Script script;
        script.chunks = c.chunks;
        script.nPauseMS = 20;
        ScriptedServer server(script);
        Connected host(server.port());
        ASSERT_TRUE(host.bOpen);
        RESPONSE_FIELD field;
        field.pszName = "X-Rate-Precision";
        field.bFound = true;
        field.strValue = "left from before";
        HEAP_TEXT answer(host.conn.HttpGet("Vexa", "Vexa", "/tc/rates.cgi?V1",
                                           nDefaultReceiveTimeoutMS, &field));
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(std::string(answer.get()), c.body);
        EXPECT_EQ(field.bFound, c.value.has_value());
        EXPECT_EQ(field.strValue, c.value.value_or(""));
    }
}

// Through HttpFetch: the field of the answer returned, from the host that gave it; a fetch that
// returns no answer finds no field.
TEST_F(NetTest, FetchHandsBackTheFieldOfTheAnswerItReturns) {
    auto pServer = std::make_unique<ScriptedServer>(ScriptedServer::Answer(
        "HTTP/1.1 200 OK\r\nX-Rate-Precision: zip5-lowest-of-3\r\n\r\n" + sRateLine));
    zentab::test::RefusingPort refusing;
    SetSetting("RatePort", refusing.port());
    const std::string sHost = "127.0.0.1:" + std::to_string(pServer->port());
    const char* const apszHosts[] = {"127.0.0.1", sHost.c_str()};
    RESPONSE_FIELD field;
    field.pszName = "X-Rate-Precision";
    HEAP_TEXT answer(HttpFetch("Vexa", "Vexa", apszHosts, 2, "/tc/rates.cgi?V1", 10, &field));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(std::string(answer.get()), sRateLine);
    EXPECT_TRUE(field.bFound);
    EXPECT_EQ(field.strValue, "zip5-lowest-of-3");

    // The server gone, both hosts of the pool refuse.
    pServer.reset();
    HEAP_TEXT none(HttpFetch("Vexa", "Vexa", apszHosts, 2, "/tc/rates.cgi?V1", 4, &field));
    EXPECT_EQ(none, nullptr);
    EXPECT_FALSE(field.bFound);
    EXPECT_EQ(field.strValue, "");
}

} // namespace
