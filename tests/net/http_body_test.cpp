// What a broken or hostile peer can do to one exchange, against real scripted servers on
// 127.0.0.1: bodies in the codings HTTP/1.1 allows (chunked, gzip, deflate) and ones this client
// refuses, a header or body trickled without end, a header without end, and sends that the system
// takes only in part or interrupts.

#include "net/body_coding.h"
#include "net/http.h"
#include "net/socket_platform.h"
#include "tests/common/scripted_server.h"
#include "tests/net/net_fixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace std::string_literals;
using zentab::test::NetTest;
using zentab::test::ScriptedServer;

namespace {

// Uses the fixture's default receive time-out unless a test passes a shorter one.
std::string Get(std::uint16_t nPort, std::uint32_t nReceiveTimeoutMS = nDefaultReceiveTimeoutMS) {
    return zentab::test::Get(nPort, "/tc/rates.cgi?V1", nReceiveTimeoutMS);
}

// zlib's own encoder: nWindowBits 15 a zlib stream, 31 gzip, -15 bare deflate.
std::string Compress(const std::string& plain, int nWindowBits) {
    // The zeroed stream leaves zalloc, zfree and opaque null, which makes zlib use its default
    // allocator.
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, nWindowBits, 8, Z_DEFAULT_STRATEGY),
              Z_OK);
    // deflateBound is an upper bound on the output, so a single Z_FINISH call ends the stream; the
    // 32 extra bytes are spare room.
    std::string out(deflateBound(&zs, static_cast<uLong>(plain.size())) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    zs.avail_in = static_cast<uInt>(plain.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    // total_out is the number of bytes produced, so the unused space is dropped.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::string Chunk(const std::string& data) {
    char szSize[32];
    // The size line is in hex: the 45-byte sLine gives "2d\r\n", then the data, then CRLF.
    const auto result = std::to_chars(szSize, szSize + sizeof szSize, data.size(), 16);
    return std::string(szSize, result.ptr) + "\r\n" + data + "\r\n";
}

// sLine is 45 bytes, 0x2d, the size written by hand in the bare-LF chunked case below.
const std::string sLine = "7.25,Sales,MA,6.25,Suffolk,0,Boston,1,02134\r\n";
const std::string sOk = "HTTP/1.1 200 OK\r\n";
const std::string sChunkedHead = sOk + "Transfer-Encoding: chunked\r\n\r\n";
const std::string sGzip = Compress(sLine, 31);

// The status line, the given fields, and the blank line that ends the header.
std::string Head(const std::string& strFields) {
    return sOk + strFields + "\r\n";
}

// ---------------------------------------------------------------------------------------------
// Codings: each reply as it arrives (one send per element) and the answer it gives.

struct CodingCase {
    const char* pszName;
    // Each element goes out as one send, so a reply can be split at any byte.
    std::vector<std::string> chunks;
    // Either the decoded body or the marker of a refused reply.
    std::string expected;
    ScriptedServer::Ending ending = ScriptedServer::Ending::Close;
};

// gtest prints a parameter through this function, so failures name the case.
void PrintTo(const CodingCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class BodyCoding : public NetTest, public testing::WithParamInterface<CodingCase> {};

TEST_P(BodyCoding, GivesTheDecodedBodyOrRefusesIt) {
    ScriptedServer::Script script;
    script.chunks = GetParam().chunks;
    // A 20 ms pause separates the sends.
    script.nPauseMS = 20;
    script.ending = GetParam().ending;
    ScriptedServer server(script);

    EXPECT_EQ(Get(server.port()), GetParam().expected);
}

// A long run of one byte compresses to a small stream that inflates to 200000 bytes.
const std::string sBig(200000, 'a');

// The name generator turns pszName into the test name suffix, so each name must be unique and
// valid as a gtest name. In ChunkedInPieces the size arrives split as "1" and "6": 0x16 = 22
// bytes, which is "7.25,Sales," (11) plus "MA,6.25,Suf" (11), before the next chunk of 23 bytes.
INSTANTIATE_TEST_SUITE_P(
    Replies, BodyCoding,
    testing::Values(
        // Chunked: the sizes are framing, never part of the answer.
        CodingCase{"Chunked", {sChunkedHead + Chunk(sLine) + "0\r\n\r\n"}, sLine},
        CodingCase{"ChunkedInPieces",
                   {sChunkedHead + "1", "6\r\n7.25,Sales,", "MA,6.25,Suf", "\r\n",
                    Chunk("folk,0,Boston,1,02134\r\n"), "0\r\n", "\r\n"},
                   sLine},
        CodingCase{"ChunkedWithExtensionTrailerBareLf",
                   {sChunkedHead + "2d;name=x\n" + sLine + "\n0\nX-T: 1\n\n"},
                   sLine},
        CodingCase{"ChunkedHeaderNameAnyCase",
                   {sOk + "transfer-encoding:  Chunked \r\n\r\n" + Chunk(sLine) + "0\r\n\r\n"},
                   sLine},
        // A server that keeps the connection after the last chunk has still sent everything.
        CodingCase{"ChunkedThenKeptOpen",
                   {sChunkedHead + Chunk(sLine) + "0\r\n\r\n"},
                   sLine,
                   ScriptedServer::Ending::Hang},
        CodingCase{
            "ChunkedClosedRightAfterLastChunk", {sChunkedHead + Chunk(sLine) + "0\r\n"}, sLine},
        CodingCase{"ChunkedCutShort", {sChunkedHead + "2d\r\n7.25,Sales"}, szErrBodyCoding},
        CodingCase{"ChunkSizeNotHex", {sChunkedHead + "zz\r\n" + sLine}, szErrBodyCoding},
        CodingCase{
            "ChunkWithoutItsLineEnd", {sChunkedHead + "2\r\n7.25\r\n0\r\n\r\n"}, szErrBodyCoding},
        CodingCase{
            "ChunkSizeBeyondAnyBody", {sChunkedHead + "ffffffffffffffffff\r\n"}, szErrBodyCoding},
        // Content codings, decoded with zlib.
        CodingCase{"Gzip", {Head("Content-Encoding: gzip\r\n") + sGzip}, sLine},
        CodingCase{"XGzip", {Head("Content-Encoding: x-gzip\r\n") + sGzip}, sLine},
        CodingCase{"GzipInPieces",
                   {Head("Content-Encoding: gzip\r\n") + sGzip.substr(0, 10), sGzip.substr(10)},
                   sLine},
        CodingCase{"DeflateZlibStream",
                   {Head("Content-Encoding: deflate\r\n") + Compress(sLine, 15)},
                   sLine},
        CodingCase{"DeflateBareStream",
                   {Head("Content-Encoding: deflate\r\n") + Compress(sLine, -15)},
                   sLine},
        CodingCase{"GzipChunked",
                   {Head("Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n") +
                    Chunk(sGzip.substr(0, 7)) + Chunk(sGzip.substr(7)) + "0\r\n\r\n"},
                   sLine},
        CodingCase{"IdentityIsPlain", {Head("Content-Encoding: identity\r\n") + sLine}, sLine},
        // A small stream that expands without limit is cut to the answer buffer, like a plain
        // body, and inflating stops there.
        CodingCase{"GzipLargerThanTheAnswerIsCut",
                   {Head("Content-Encoding: gzip\r\n") + Compress(sBig, 31)},
                   sBig.substr(0, nAnswerBufferSize - 1)},
        // Refused as an unknown error: the bytes are not the answer.
        CodingCase{"GzipCorrupt",
                   {Head("Content-Encoding: gzip\r\n") + "\x1f\x8b\x08\x00garbage"s},
                   szErrBodyCoding},
        CodingCase{"GzipCutShort",
                   {Head("Content-Encoding: gzip\r\n") + sGzip.substr(0, sGzip.size() - 6)},
                   szErrBodyCoding},
        CodingCase{
            "GzipLabelOnPlainText", {Head("Content-Encoding: gzip\r\n") + sLine}, szErrBodyCoding},
        CodingCase{"Compress", {Head("Content-Encoding: compress\r\n") + sLine}, szErrBodyCoding},
        CodingCase{"Brotli", {Head("Content-Encoding: br\r\n") + sLine}, szErrBodyCoding},
        CodingCase{
            "TwoCodings", {Head("Content-Encoding: gzip, gzip\r\n") + sGzip}, szErrBodyCoding},
        CodingCase{"GzipAsTransferCoding",
                   {Head("Transfer-Encoding: gzip, chunked\r\n") + Chunk(sGzip) + "0\r\n\r\n"},
                   szErrBodyCoding}),
    [](const testing::TestParamInfo<CodingCase>& param) { return param.param.pszName; });

// ---------------------------------------------------------------------------------------------
// No exchange outlasts its time: a peer that trickles keeps every single read within its wait.

using Clock = std::chrono::steady_clock;

// Four hundred pieces, one every 50 ms: twenty seconds of trickle.
std::vector<std::string> Trickle(const std::string& strFirst, const std::string& strPiece) {
    // The first piece is the opening part of the reply, and the other 399 are the trickle.
    std::vector<std::string> chunks(400, strPiece);
    chunks.front() = strFirst;
    return chunks;
}

TEST_F(NetTest, TrickledHeaderEndsAtTheReceiveTimeOut) {
    ScriptedServer::Script script;
    // The status line and then one byte every 50 ms, with no blank line ever coming. The pieces
    // arrive far inside the 1000 ms time-out, yet the exchange is expected to end with the
    // read-header marker well before the trickle's twenty seconds.
    script.chunks = Trickle(sOk, "X");
    script.nPauseMS = 50;
    script.ending = ScriptedServer::Ending::Hang;
    ScriptedServer server(script);

    const auto start = Clock::now();
    EXPECT_EQ(Get(server.port(), 1000), szErrReadHeader);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)); // the trickle lasts twenty
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              zentab::test::SocketErrorLine("recv()", SockTimeoutError()),
                              zentab::test::SocketErrorLine("read hdrs", SockTimeoutError())}));
}

TEST_F(NetTest, TrickledBodyEndsAtTheReceiveTimeOutWithWhatCame) {
    ScriptedServer::Script script;
    // The header is complete and the body starts with "7". The answer is that 7 plus however many
    // dots came before the end, so only its shape is checked. Only a recv() line is logged, and
    // the partial body is returned as the answer.
    script.chunks = Trickle(sOk + "\r\n7", ".");
    script.nPauseMS = 50;
    script.ending = ScriptedServer::Ending::Hang;
    ScriptedServer server(script);

    const auto start = Clock::now();
    const std::string answer = Get(server.port(), 1000);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    ASSERT_FALSE(answer.empty());
    std::string expected = "7";
    expected.append(answer.size() - 1, '.');
    EXPECT_EQ(answer, expected);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              zentab::test::SocketErrorLine("recv()", SockTimeoutError())}));
}

TEST_F(NetTest, TrickledChunkedBodyIsRefusedAtTheReceiveTimeOut) {
    ScriptedServer::Script script;
    // The chunk announces 0xffff = 65535 bytes, which the trickle never completes. The reply is
    // refused with the body-coding marker.
    script.chunks = Trickle(sChunkedHead + "ffff\r\n", "x");
    script.nPauseMS = 50;
    script.ending = ScriptedServer::Ending::Hang;
    ScriptedServer server(script);

    const auto start = Clock::now();
    EXPECT_EQ(Get(server.port(), 1000), szErrBodyCoding);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

TEST_F(NetTest, HeaderWithoutEndIsRefusedAtItsLimit) {
    // Each padding line is 11 + 100 + 2 = 113 bytes. The loop stops once the header is past
    // nMaxHeaderBytes. Without a blank line, and with the server hanging, only the limit can end
    // the read.
    std::string header = sOk;
    while (header.size() <= static_cast<std::size_t>(nMaxHeaderBytes)) {
        header += "X-Padding: " + std::string(100, 'p') + "\r\n";
    }
    ScriptedServer::Script script;
    script.chunks = {header};
    script.ending = ScriptedServer::Ending::Hang;
    ScriptedServer server(script);

    EXPECT_EQ(Get(server.port()), szErrReadHeader);
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{"Err: response header longer than 16384 bytes"}));
}

// 0 becomes 1, and anything above 600000 becomes 600000. That includes 0x80000000 and up, which
// are negative when read as signed 32-bit values.
TEST(TimeOutRange, SettingsAreKeptWithinWhatAWaitCanTake) {
    const struct {
        std::uint32_t nSetting, nUsed;
    } cases[] = {{0, 1},
                 {1, 1},
                 {3000, 3000},
                 {600000, 600000},
                 {600001, 600000},
                 {0x7FFFFFFFu, 600000},
                 {0x80000000u, 600000},
                 {0xFFFFFFFFu, 600000}};
    for (const auto& c : cases) {
        EXPECT_EQ(ClampTimeoutMS(c.nSetting), c.nUsed) << c.nSetting;
    }
}

// ---------------------------------------------------------------------------------------------
// The request goes out whole through sends that take a few bytes or are interrupted.

int nSendCalls = 0;
// This flag and the counters above are shared by ShortSend and InterruptedAwareLastError.
bool bLastInterrupted = false;
int nSendSlice = 7;
int nInterruptEvery = 3; // 0: never; 1: always

// Reports an interruption only right after an interrupted call, so every other failure keeps the
// socket's real code.
int InterruptedAwareLastError() {
    return bLastInterrupted ? SockInterruptedError() : SockLastError();
}

// Every nInterruptEvery-th call fails without sending: with 3, calls 3, 6 and 9 fail. The other
// calls send at most nSendSlice bytes.
int ShortSend(std::int32_t hSocket, const void* pData, std::int32_t nLength) {
    ++nSendCalls;
    bLastInterrupted = nInterruptEvery != 0 && nSendCalls % nInterruptEvery == 0;
    if (bLastInterrupted) {
        return -1;
    }
    return SockSend(hSocket, pData, nLength < nSendSlice ? nLength : nSendSlice);
}

class ShortSendTest : public NetTest {
protected:
    // The counters are globals that outlive a test, so they start again at 0. The slice and the
    // interrupt interval are set by each test.
    void SetUp() override {
        NetTest::SetUp();
        nSendCalls = 0;
        bLastInterrupted = false;
    }
};

TEST_F(ShortSendTest, PartialAndInterruptedSendsStillSendTheWholeRequest) {
    // One byte per send with no interruptions, 7 bytes with every third call interrupted, and 100
    // bytes with every second call interrupted.
    const struct { int nSlice, nInterruptEvery; } cases[] = {{1, 0}, {7, 3}, {100, 2}};
    for (const auto& c : cases) {
        ScriptedServer server(ScriptedServer::Answer(sOk + "\r\n" + sLine));
        theSocketCalls.pSend = ShortSend;
        theSocketCalls.pLastError = InterruptedAwareLastError;
        nSendSlice = c.nSlice;
        nInterruptEvery = c.nInterruptEvery;

        EXPECT_EQ(Get(server.port()), sLine) << c.nSlice << "/" << c.nInterruptEvery;
        // The real calls are restored before any ASSERT, so an early return cannot leave the hooks
        // in place for later tests.
        theSocketCalls = theDefaultSocketCalls;
        ASSERT_EQ(server.requests().size(), 1u);
        // rfind from position 0 checks that the request starts with the request line and the Host
        // field.
        EXPECT_EQ(
            server.requests()[0].rfind("GET /tc/rates.cgi?V1 HTTP/1.1\r\nHost: 127.0.0.1\r\n", 0),
            0u);
        // The blank line at the end shows that the whole request arrived.
        EXPECT_EQ(server.requests()[0].substr(server.requests()[0].size() - 4), "\r\n\r\n");
        // More than one call shows that the request really was split.
        EXPECT_GT(nSendCalls, 1);
    }
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(ShortSendTest, SendsInterruptedUntilTheTimeOutFail) {
    ScriptedServer server(ScriptedServer::Answer(sOk + "\r\n" + sLine));
    theSocketCalls.pSend = ShortSend;
    theSocketCalls.pLastError = InterruptedAwareLastError;
    // Every send is interrupted. With a 300 ms time-out the fetch gives up with the send marker
    // and logs "write hdrs" with the interrupted code.
    nInterruptEvery = 1;

    EXPECT_EQ(Get(server.port(), 300), szErrSend);
    theSocketCalls = theDefaultSocketCalls;
    EXPECT_EQ(LogLines(), (std::vector<std::string>{zentab::test::SocketErrorLine(
                              "write hdrs", SockInterruptedError())}));
}

} // namespace
