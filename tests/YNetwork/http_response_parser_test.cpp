// The response parser against a table of responses, each fed whole, one byte at a time and in
// random pieces: every split must give the same head, body, completion and flags.
#include "HttpResponseParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{

using YNetwork::CHttpResponseParser;

// The keep-alive timeout the parser reports when the head has no Keep-Alive field.
constexpr int KEEP_60 = 60;
// The keep-alive maximum reported when the head sets none.
constexpr int MAX_ANY = 0x7FFFFFFF;

// Records what the parser delivers. nLimit caps the body in bytes; the default of size_t(-1)
// leaves it uncapped.
class RecordingSink : public YNetwork::IHttpResponseSink
{
public:
    explicit RecordingSink(size_t nLimit = static_cast<size_t>(-1)) : m_nLimit(nLimit) {}

    void OnResponseHead(int nStatusCode, const CStringA& strHeader, const CStringA& strLocation) override
    {
        ++nHeads;
        nStatus = nStatusCode;
        header.assign(strHeader.GetString(), static_cast<size_t>(strHeader.GetLength()));
        location = strLocation.GetString();
    }
    BOOL OnResponseBody(const char* pData, int nLength) override
    {
        // Flags any body piece delivered after a completion was reported; ExpectOutcome requires
        // that this never happens.
        bBodyAfterFinal = bBodyAfterFinal || nFinals > 0;
        nLargestPiece = std::max(nLargestPiece, nLength);
        // Refuses empty or null pieces and any piece that would take the body past the limit: with
        // a limit of 10, the piece that holds an 11th byte is refused.
        if (nLength <= 0 || pData == nullptr || body.size() + static_cast<size_t>(nLength) > m_nLimit)
            return FALSE;
        body.append(pData, static_cast<size_t>(nLength));
        return TRUE;
    }
    BOOL OnResponseComplete() override
    {
        ++nFinals;
        // Setting bAcceptCompletion to false lets a test refuse the completion.
        return bAcceptCompletion;
    }

    int nHeads = 0;
    int nStatus = 0;
    std::string header;
    std::string location;
    std::string body;
    int nFinals = 0;
    bool bAcceptCompletion = true;
    bool bBodyAfterFinal = false;
    int nLargestPiece = 0;

private:
    size_t m_nLimit;
};

// What a session would see of one response.
struct Outcome
{
    DWORD nError = 0; // first flag from Feed, else from the close
    bool bComplete = false;
    bool bReusable = false; // the connection may carry another request
    // Both keep-alive values are read from the parser once feeding has stopped.
    int nTimeout = 0;
    int nMax = 0;
    RecordingSink sink;
};

// How Pieces cuts the response before it is fed.
enum Split
{
    WHOLE,
    BYTE_BY_BYTE,
    RANDOM,
};

// WHOLE gives one piece and BYTE_BY_BYTE one piece per byte. RANDOM draws lengths of 1 to 40 from
// a seeded mt19937, so one seed always gives the same cuts, and it clips the last piece to the
// bytes left.
std::vector<std::string> Pieces(const std::string& bytes, Split split, unsigned seed)
{
    std::vector<std::string> pieces;
    if (split == WHOLE)
        pieces.push_back(bytes);
    else if (split == BYTE_BY_BYTE)
        for (char c : bytes)
            pieces.emplace_back(1, c);
    else
    {
        std::mt19937 random(seed);
        std::uniform_int_distribution<size_t> length(1, 40);
        for (size_t at = 0; at < bytes.size();)
        {
            const size_t n = std::min(length(random), bytes.size() - at);
            pieces.push_back(bytes.substr(at, n));
            at += n;
        }
    }
    return pieces;
}

// Feeds the pieces in order and stops at the first flag. A server close is passed to OnClose only
// when no flag came before it, and the flag OnClose returns becomes the outcome's error: for
// example ABNORMAL_CLOSE for a body cut short.
Outcome Parse(const std::string& response, bool bServerCloses, Split split, unsigned seed = 0,
              size_t nBodyLimit = static_cast<size_t>(-1))
{
    Outcome outcome;
    outcome.sink = RecordingSink(nBodyLimit);
    CHttpResponseParser parser(1);
    bool bExtra = false;
    for (const std::string& piece : Pieces(response, split, seed))
    {
        const DWORD nError = parser.Feed(piece.data(), static_cast<int>(piece.size()), outcome.sink);
        // Bytes that arrive after a finished response are not an error of the response, but they
        // rule out reuse, and no further pieces are fed.
        if (nError == YNetwork::ERROR_NETWORK_ALREADY_COMPLETED && parser.IsComplete())
        {
            // The response itself was already done and handed over; the connection is not.
            bExtra = true;
            break;
        }
        if (nError != 0)
        {
            outcome.nError = nError;
            break;
        }
    }
    if (outcome.nError == 0 && bServerCloses)
        outcome.nError = parser.OnClose(0, outcome.sink);
    outcome.bComplete = parser.IsComplete();
    outcome.nTimeout = parser.KeepAliveTimeout();
    outcome.nMax = parser.KeepAliveMax();
    // When extra bytes share the piece that completed the response, Feed returns 0 and only
    // HasBytesAfterComplete shows them, so both signs are needed; byte by byte, the same bytes
    // come back as ALREADY_COMPLETED instead.
    bExtra = bExtra || parser.HasBytesAfterComplete();
    // The connection is reusable only when all five conditions hold; a zero timeout or maximum
    // means the head ruled it out.
    outcome.bReusable = outcome.bComplete && !bExtra && !bServerCloses && parser.KeepAliveTimeout() != 0 &&
                        parser.KeepAliveMax() != 0;
    // For a clean, completed response the two keep-alive values are either both zero or both
    // nonzero.
    if (outcome.bComplete && !bExtra)
    {
        EXPECT_EQ(parser.KeepAliveTimeout() != 0, parser.KeepAliveMax() != 0);
    }
    return outcome;
}

// One response and what every split of it must give; a row with an error expects status 0 when the
// head was never delivered.
struct ResponseCase
{
    const char* name;
    std::string response;
    bool bServerCloses; // the server closes the connection after the bytes
    DWORD nError;
    int nStatus;
    const char* header; // null: not checked (the head never completes)
    std::string body;
    bool bComplete;
    bool bReusable;
    const char* location = "";
    int nTimeout = -1; // -1: not checked
    int nMax = -1;
};

// Frames data as one chunk with an uppercase hex size: "abc" becomes "3\r\nabc\r\n". Sixteen bytes
// hold any size_t in hex plus the terminator.
std::string Chunk(const std::string& data)
{
    char size[16];
    std::snprintf(size, sizeof size, "%zX", data.size());
    return std::string(size) + "\r\n" + data + "\r\n";
}

const std::string OK_HEAD = "HTTP/1.1 200 OK\r\n";

// Every row's expectations must hold for every split, so each result follows only from the bytes
// themselves.
std::vector<ResponseCase> Cases()
{
    const std::string longHeaderStart = OK_HEAD + "X-Fill: ";
    // Pads X-Fill so that the head, including its closing "\r\n\r\n", is exactly nTotal bytes:
    // OK_HEAD is 17 bytes and "X-Fill: " is 8, so for 8192 the fill is 8192 - 25 - 4 = 8163 bytes.
    auto headerOfSize = [&](size_t nTotal) { // a head that ends exactly after nTotal bytes
        return longHeaderStart + std::string(nTotal - longHeaderStart.size() - 4, 'f') + "\r\n\r\n";
    };
    const std::string head8192 = headerOfSize(8192);
    const std::string head8193 = headerOfSize(8193);
    // Heads with no end. The rows below show that 8191 bytes wait for more, while 8192 bytes
    // without the end fail, as does a complete head of 8193; a complete head of exactly 8192 bytes
    // is accepted.
    const std::string unfinished8191 = longHeaderStart + std::string(8191 - longHeaderStart.size(), 'f');
    const std::string unfinished8192 = longHeaderStart + std::string(8192 - longHeaderStart.size(), 'f');

    using namespace YNetwork;
    // Among the rules these rows fix: a chunked coding wins over Content-Length and matches in any
    // case; a size line of nine or more characters fails with CHUNK_SIZE_OVER, while 80000000
    // fails as INVALID_CHUNK; a bare line feed ends no size line; 1xx interim responses are
    // skipped; Location is reported only for redirects; 204 responses, and redirects without a
    // length, have no body; with no length or a negative one, the body runs until close;
    // Connection: Close zeroes both keep-alive values.
    return {
        {"content length", OK_HEAD + "Content-Length: 5\r\n\r\nhello", false, 0, 200,
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", "hello", true, true, "", KEEP_60, MAX_ANY},
        {"connection close in any case", OK_HEAD + "connection: Close\r\nContent-Length: 2\r\n\r\nok", false,
         0, 200, "HTTP/1.1 200 OK\r\nconnection: Close\r\nContent-Length: 2\r\n", "ok", true, false, "", 0,
         0},
        {"keep-alive parameters",
         OK_HEAD + "Connection: Keep-Alive\r\nKeep-Alive: timeout=5, max=100\r\nContent-Length: 0\r\n\r\n",
         false, 0, 200, nullptr, "", true, true, "", 5, 100},
        {"chunked with extension and trailer",
         OK_HEAD +
             "Transfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5;name=x\r\npedia\r\n0\r\nExpires: now\r\n\r\n",
         false, 0, 200, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n", "Wikipedia", true, true},
        {"chunked coding listed last, name in other case",
         OK_HEAD + "transfer-encoding: gzip, Chunked\r\n\r\n" + Chunk("abc") + "0\r\n\r\n", false, 0, 200,
         nullptr, "abc", true, true},
        {"chunked wins over content length",
         OK_HEAD + "Content-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunk("xy") + "0\r\n\r\n",
         false, 0, 200, nullptr, "xy", true, true},
        {"empty chunked body", OK_HEAD + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false, 0, 200,
         nullptr, "", true, true},
        {"the word chunked in a cookie and an etag is no framing",
         OK_HEAD + "Set-Cookie: mode=chunked\r\nETag: \"chunked\"\r\nContent-Length: 3\r\n\r\nabc", false, 0,
         200, nullptr, "abc", true, true},
        {"chunked in a cookie, no length: read until close",
         OK_HEAD + "Set-Cookie: transfer=chunked\r\n\r\n3\r\nabc", true, 0, 200, nullptr, "3\r\nabc", true,
         false},
        {"nine-digit chunk size",
         OK_HEAD + "Transfer-Encoding: chunked\r\n\r\n000000004\r\nWiki\r\n0\r\n\r\n", false,
         ERROR_NETWORK_CHUNK_SIZE_OVER, 200, nullptr, "", false, false},
        {"eight-character size line with extension",
         OK_HEAD + "Transfer-Encoding: chunked\r\n\r\n4;ab=cd\r\nWiki\r\n0\r\n\r\n", false, 0, 200, nullptr,
         "Wiki", true, true},
        {"chunk data not followed by CR LF",
         OK_HEAD + "Transfer-Encoding: chunked\r\n\r\n4\r\nWikiXY3\r\nabc", false,
         ERROR_NETWORK_INVALID_CHUNK, 200, nullptr, "Wiki", false, false},
        {"size line ended by a bare line feed", OK_HEAD + "Transfer-Encoding: chunked\r\n\r\n4\nWiki\r\n",
         false, ERROR_NETWORK_INVALID_CHUNK, 200, nullptr, "", false, false},
        {"size line without digits", OK_HEAD + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", false,
         ERROR_NETWORK_INVALID_CHUNK, 200, nullptr, "", false, false},
        {"nine-character size line ended by a bare line feed",
         OK_HEAD + "Transfer-Encoding: chunked\r\n\r\n123456789\n", false, ERROR_NETWORK_CHUNK_SIZE_OVER, 200,
         nullptr, "", false, false},
        {"nine characters with extension, bare line feed, after a chunk",
         OK_HEAD + "Transfer-Encoding: chunked\r\n\r\n" + Chunk("a") + "12345678;\n", false,
         ERROR_NETWORK_CHUNK_SIZE_OVER, 200, nullptr, "a", false, false},
        {"eight characters and a stray CR before the line end",
         OK_HEAD + "Transfer-Encoding: chunked\r\n\r\n1234567\r\r\n", false, ERROR_NETWORK_INVALID_CHUNK, 200,
         nullptr, "", false, false},
        {"chunk size beyond a signed 32-bit count",
         OK_HEAD + "Transfer-Encoding: chunked\r\n\r\n80000000\r\n", false, ERROR_NETWORK_INVALID_CHUNK, 200,
         nullptr, "", false, false},
        {"no content: 204", "HTTP/1.1 204 No Content\r\nServer: t\r\n\r\n", false, 0, 204,
         "HTTP/1.1 204 No Content\r\nServer: t\r\n", "", true, true},
        {"304 without length is read until close", "HTTP/1.1 304 Not Modified\r\n\r\n", true, 0, 304,
         "HTTP/1.1 304 Not Modified\r\n", "", true, false},
        {"redirect: trimmed location, later length honoured",
         "HTTP/1.1 302 Found\r\nLocation:  \thttps://other/x?a=1 \t\r\nContent-Length: 10\r\n\r\n0123456789",
         false, 0, 302, nullptr, "0123456789", true, true, "https://other/x?a=1"},
        {"redirect without length has no body", "HTTP/1.1 301 Moved Permanently\r\nlocation: /new\r\n\r\n",
         false, 0, 301, "HTTP/1.1 301 Moved Permanently\r\nlocation: /new\r\n", "", true, true, "/new"},
        {"location of a non-redirect is not reported",
         OK_HEAD + "Location: /ignored\r\nContent-Length: 1\r\n\r\nx", false, 0, 200, nullptr, "x", true,
         true, ""},
        {"no length: body until close", OK_HEAD + "\r\nstreamed body", true, 0, 200, "HTTP/1.1 200 OK\r\n",
         "streamed body", true, false},
        {"no length, still open: waits", OK_HEAD + "\r\npartial", false, 0, 200, nullptr, "partial", false,
         false},
        {"negative length: body until close", OK_HEAD + "Content-Length: -1\r\n\r\nabc", true, 0, 200,
         nullptr, "abc", true, false},
        {"zero length", OK_HEAD + "Content-Length: 0\r\n\r\n", false, 0, 200, nullptr, "", true, true},
        {"length that is no number", OK_HEAD + "Content-Length: abc\r\n\r\n", false,
         ERROR_NETWORK_INVALID_HEADER, 0, nullptr, "", false, false, "", 0, 0},
        {"length with trailing text", OK_HEAD + "Content-Length: 2x\r\n\r\nok", false,
         ERROR_NETWORK_INVALID_HEADER, 0, nullptr, "", false, false},
        {"empty length", OK_HEAD + "Content-Length:\r\n\r\n", false, ERROR_NETWORK_INVALID_HEADER, 0, nullptr,
         "", false, false},
        {"cut short in the body", OK_HEAD + "Content-Length: 10\r\n\r\n12345", true,
         ERROR_NETWORK_ABNORMAL_CLOSE, 200, nullptr, "12345", false, false},
        {"cut short in the head", OK_HEAD + "Content-Le", true, ERROR_NETWORK_ABNORMAL_CLOSE, 0, nullptr, "",
         false, false},
        {"cut short between chunks", OK_HEAD + "Transfer-Encoding: chunked\r\n\r\n" + Chunk("ab"), true,
         ERROR_NETWORK_ABNORMAL_CLOSE, 200, nullptr, "ab", false, false},
        {"cut short in the trailer", OK_HEAD + "Transfer-Encoding: chunked\r\n\r\n0\r\n", true,
         ERROR_NETWORK_ABNORMAL_CLOSE, 200, nullptr, "", false, false},
        {"no status line", "HELLO\r\nContent-Length: 1\r\n\r\nx", false, ERROR_NETWORK_INVALID_HEADER, 0,
         nullptr, "", false, false},
        {"status code of other than three digits", "HTTP/1.1 20 OK\r\nContent-Length: 1\r\n\r\nx", false,
         ERROR_NETWORK_INVALID_HEADER, 0, nullptr, "", false, false},
        {"status line only later, in a header value", "Server: x\r\nVia: HTTP/1.1 proxy\r\n\r\n", false,
         ERROR_NETWORK_INVALID_HEADER, 0, nullptr, "", false, false},
        {"a header naming HTTP/ is not the status line",
         OK_HEAD + "Via: HTTP/1.1 404 proxy\r\nX-Up: HTTP/1.0 500\r\nContent-Length: 2\r\n\r\nok", false, 0,
         200, "HTTP/1.1 200 OK\r\nVia: HTTP/1.1 404 proxy\r\nX-Up: HTTP/1.0 500\r\nContent-Length: 2\r\n",
         "ok", true, true},
        {"100 Continue is skipped",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok", false, 0, 201,
         "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n", "ok", true, true},
        {"several interim responses with fields",
         "HTTP/1.1 102 Processing\r\nX-A: 1\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n" +
             OK_HEAD + "Content-Length: 1\r\n\r\nz",
         false, 0, 200, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n", "z", true, true},
        {"head ending at 8,192 bytes", head8192 + "", true, 0, 200, nullptr, "", true, false},
        {"head ending at 8,193 bytes", head8193, true, ERROR_NETWORK_HEADER_SIZE_OVER, 0, nullptr, "", false,
         false},
        {"8,191 bytes of head wait for more", unfinished8191, false, 0, 0, nullptr, "", false, false},
        {"8,192 bytes without the end of the head", unfinished8192, false, ERROR_NETWORK_HEADER_SIZE_OVER, 0,
         nullptr, "", false, false},
        {"bytes behind a complete response", OK_HEAD + "Content-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\n",
         false, 0, 200, nullptr, "ok", true, false},
        {"bytes behind a chunked response", OK_HEAD + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n\r\n",
         false, 0, 200, nullptr, "", true, false},
    };
}

// Fields the row leaves open (a null header, or -1 for the keep-alive values) go unchecked.
// Everything else must match, with at most one head, and completion reported exactly once when
// complete and never otherwise.
void ExpectOutcome(const ResponseCase& c, const Outcome& o)
{
    EXPECT_EQ(o.nError, c.nError);
    EXPECT_EQ(o.bComplete, c.bComplete);
    EXPECT_EQ(o.bReusable, c.bReusable);
    EXPECT_EQ(o.sink.nStatus, c.nStatus);
    EXPECT_LE(o.sink.nHeads, 1);
    if (c.header != nullptr)
    {
        EXPECT_EQ(o.sink.header, c.header);
    }
    EXPECT_EQ(o.sink.location, c.location);
    EXPECT_EQ(o.sink.body, c.body);
    EXPECT_EQ(o.sink.nFinals, c.bComplete ? 1 : 0);
    EXPECT_FALSE(o.sink.bBodyAfterFinal);
    if (c.nTimeout >= 0)
    {
        EXPECT_EQ(o.nTimeout, c.nTimeout);
    }
    if (c.nMax >= 0)
    {
        EXPECT_EQ(o.nMax, c.nMax);
    }
}

// Each row is fed whole, byte by byte, and in three seeded random splits.
TEST(HttpResponseParser, EverySplitGivesTheSameOutcome)
{
    for (const ResponseCase& c : Cases())
    {
        SCOPED_TRACE(c.name);
        {
            SCOPED_TRACE("whole");
            ExpectOutcome(c, Parse(c.response, c.bServerCloses, WHOLE));
        }
        {
            SCOPED_TRACE("byte by byte");
            ExpectOutcome(c, Parse(c.response, c.bServerCloses, BYTE_BY_BYTE));
        }
        for (unsigned seed = 1; seed <= 3; ++seed)
        {
            SCOPED_TRACE(seed);
            ExpectOutcome(c, Parse(c.response, c.bServerCloses, RANDOM, seed));
        }
    }
}

// Without a Keep-Alive field the values are 60 and 0x7FFFFFFF, and a lone max keeps the timeout at
// 60. Names and values match in any case. A Connection list that names close, or a zero or
// negative value, sets both values to 0.
TEST(HttpResponseParser, KeepAliveValuesOfTheHead)
{
    struct Case
    {
        const char* fields;
        int nTimeout;
        int nMax;
    };
    const Case cases[] = {
        {"", 60, 0x7FFFFFFF},
        {"Keep-Alive: timeout=5, max=100\r\n", 5, 100},
        {"keep-alive: MAX=7\r\n", 60, 7},
        {"Connection: keep-alive, CLOSE\r\nKeep-Alive: timeout=5\r\n", 0, 0},
        {"Connection: Keep-Alive\r\nKeep-Alive: timeout=15\r\n", 15, 0x7FFFFFFF},
        {"Keep-Alive: timeout=-5, max=100\r\n", 0, 0},
        {"Keep-Alive: timeout=5, max=-1\r\n", 0, 0},
        {"Keep-Alive: timeout=0\r\n", 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fields);
        RecordingSink sink;
        CHttpResponseParser parser;
        const std::string response = OK_HEAD + c.fields + "Content-Length: 0\r\n\r\n";
        ASSERT_EQ(parser.Feed(response.data(), static_cast<int>(response.size()), sink), 0u);
        ASSERT_TRUE(parser.IsComplete());
        EXPECT_EQ(parser.KeepAliveTimeout(), c.nTimeout);
        EXPECT_EQ(parser.KeepAliveMax(), c.nMax);
    }
}

// The body is 3 × LIMIT + 12345 bytes, and the first chunk ends at 2 × LIMIT + 1000, so both the
// chunked and the counted form must be cut. A largest piece of exactly LIMIT shows that the cap is
// reached and never passed.
TEST(HttpResponseParser, LargeBodiesComeInPiecesOfAtMostTheLimit)
{
    constexpr size_t LIMIT = CHttpResponseParser::MAX_BODY_PIECE;
    std::string body(3 * LIMIT + 12345, '\0');
    // The repeating byte pattern includes zero bytes, so a piece delivered out of place or cut
    // short changes the comparison.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7);
    const size_t split = 2 * LIMIT + 1000;
    const std::string chunked = OK_HEAD + "Transfer-Encoding: chunked\r\n\r\n" +
                                Chunk(body.substr(0, split)) + Chunk(body.substr(split)) + "0\r\n\r\n";
    const std::string counted =
        OK_HEAD + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    for (const std::string* response : {&chunked, &counted})
    {
        const Outcome o = Parse(*response, false, WHOLE);
        EXPECT_EQ(o.nError, 0u);
        EXPECT_TRUE(o.bComplete);
        EXPECT_EQ(o.sink.nLargestPiece, static_cast<int>(LIMIT));
        EXPECT_TRUE(o.sink.body == body);
    }
}

// Each body is 11 bytes against a limit of 10. The refusal fails the response with
// MEMORY_SIZE_OVER, and completion is never reported, even for the body that runs until close.
TEST(HttpResponseParser, RefusedDeliveryFailsTheResponse)
{
    struct Case
    {
        const char* name;
        std::string response;
        bool bServerCloses;
    };
    const Case cases[] = {
        {"counted", OK_HEAD + "Content-Length: 11\r\n\r\n0123456789A", false},
        {"chunked",
         OK_HEAD + "Transfer-Encoding: chunked\r\n\r\n" + Chunk("01234") + Chunk("56789A") + "0\r\n\r\n",
         false},
        {"until close", OK_HEAD + "\r\n0123456789A", true},
    };
    for (const Case& c : cases)
        for (Split split : {WHOLE, BYTE_BY_BYTE})
        {
            SCOPED_TRACE(c.name);
            const Outcome o = Parse(c.response, c.bServerCloses, split, 0, 10);
            EXPECT_EQ(o.nError, static_cast<DWORD>(YNetwork::ERROR_NETWORK_MEMORY_SIZE_OVER));
            EXPECT_FALSE(o.bComplete);
            EXPECT_EQ(o.sink.nFinals, 0);
        }
}

// Whatever the split, and whether bytes follow, a refused completion leaves the same answers:
// incomplete, nothing "after" it, and a connection that is not kept.
TEST(HttpResponseParser, RefusedCompletionLeavesTheResponseIncomplete)
{
    struct Case
    {
        const char* name;
        std::string response;
        bool bServerCloses;
        // The state the parser stays in after the refusal, which differs with the framing.
        int nStateAfter;
    };
    const Case cases[] = {
        {"counted", OK_HEAD + "Content-Length: 2\r\n\r\nok", false,
         CHttpResponseParser::BodyParsing_ContentLength},
        {"counted, a byte behind it", OK_HEAD + "Content-Length: 1\r\n\r\naX", false,
         CHttpResponseParser::BodyParsing_ContentLength},
        {"no body", "HTTP/1.1 204 No Content\r\n\r\n", false, CHttpResponseParser::HeaderParsing},
        {"until close", OK_HEAD + "\r\nok", true, CHttpResponseParser::BodyParsing_Stream},
    };
    for (const Case& c : cases)
        for (Split split : {WHOLE, BYTE_BY_BYTE})
        {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(split == WHOLE ? "whole" : "byte by byte");
            RecordingSink sink;
            sink.bAcceptCompletion = false;
            CHttpResponseParser parser;
            DWORD nError = 0;
            for (const std::string& piece : Pieces(c.response, split, 0))
                if ((nError = parser.Feed(piece.data(), static_cast<int>(piece.size()), sink)) != 0)
                    break;
            // A body that runs until close completes only at OnClose, so Feed must have passed
            // without a flag.
            if (c.bServerCloses)
            {
                ASSERT_EQ(nError, 0u);
                nError = parser.OnClose(0, sink);
            }
            // A refused completion gives the same flag as a refused body piece.
            EXPECT_EQ(nError, static_cast<DWORD>(YNetwork::ERROR_NETWORK_MEMORY_SIZE_OVER));
            EXPECT_FALSE(parser.IsComplete());
            EXPECT_EQ(parser.State(), c.nStateAfter);
            EXPECT_EQ(sink.nFinals, 1);
            // Even with "X" behind the counted body, no bytes count as after a completion that was
            // refused.
            EXPECT_FALSE(parser.HasBytesAfterComplete());
            EXPECT_EQ(parser.KeepAliveTimeout(), 0);
            EXPECT_EQ(parser.KeepAliveMax(), 0);
        }
}

// Once a flag is raised, later bytes, even valid ones, return the same flag and deliver no head;
// only Reset clears it.
TEST(HttpResponseParser, FailureSticksAndLateBytesAreReported)
{
    RecordingSink sink;
    CHttpResponseParser parser;
    const std::string bad = "garbage\r\n\r\n";
    EXPECT_EQ(parser.Feed(bad.data(), static_cast<int>(bad.size()), sink),
              static_cast<DWORD>(YNetwork::ERROR_NETWORK_INVALID_HEADER));
    const std::string good = OK_HEAD + "Content-Length: 0\r\n\r\n";
    EXPECT_EQ(parser.Feed(good.data(), static_cast<int>(good.size()), sink),
              static_cast<DWORD>(YNetwork::ERROR_NETWORK_INVALID_HEADER));
    EXPECT_EQ(sink.nHeads, 0);

    // A complete response followed, in a later receive, by more bytes.
    parser.Reset();
    ASSERT_EQ(parser.Feed(good.data(), static_cast<int>(good.size()), sink), 0u);
    ASSERT_TRUE(parser.IsComplete());
    // The default maximum holds until the late byte below.
    EXPECT_EQ(parser.KeepAliveMax(), 0x7FFFFFFF);
    // A byte after completion is reported as ALREADY_COMPLETED and drops the maximum to 0, so the
    // connection is not kept.
    EXPECT_EQ(parser.Feed("x", 1, sink), static_cast<DWORD>(YNetwork::ERROR_NETWORK_ALREADY_COMPLETED));
    EXPECT_TRUE(parser.HasBytesAfterComplete());
    EXPECT_EQ(parser.KeepAliveMax(), 0);
    EXPECT_EQ(sink.nFinals, 1);
    // A close now changes nothing.
    EXPECT_EQ(parser.OnClose(0, sink), 0u);
    EXPECT_EQ(sink.nFinals, 1);
}

// The session decides at completion whether to keep the connection: by then bytes behind
// the response in the same receive must already have ruled the connection out.
TEST(HttpResponseParser, KeepAliveIsFinalWhenCompletionIsReported)
{
    struct KeepAliveAtCompletion : RecordingSink
    {
        const CHttpResponseParser* pParser = nullptr;
        int nMaxSeen = -1;
        bool bCompleteSeen = false;
        BOOL OnResponseComplete() override
        {
            nMaxSeen = pParser->KeepAliveMax();
            bCompleteSeen = pParser->IsComplete();
            return RecordingSink::OnResponseComplete();
        }
    };
    struct Case
    {
        std::string response;
        int nMax;
    };
    const Case cases[] = {
        {OK_HEAD + "Content-Length: 2\r\n\r\nok", 0x7FFFFFFF},
        {OK_HEAD + "Content-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\n", 0},
        {OK_HEAD + "Content-Length: 0\r\n\r\n\r\n", 0},
    };
    for (const Case& c : cases)
    {
        KeepAliveAtCompletion sink;
        CHttpResponseParser parser;
        sink.pParser = &parser;
        ASSERT_EQ(parser.Feed(c.response.data(), static_cast<int>(c.response.size()), sink), 0u);
        EXPECT_EQ(sink.nMaxSeen, c.nMax);
        EXPECT_TRUE(sink.bCompleteSeen);
    }
}

// A close that carries a failure ends a body that runs until close without completing it: OnClose
// returns 0, and no completion is reported.
TEST(HttpResponseParser, BodyUntilCloseIsIncompleteWhenTheSessionFailed)
{
    RecordingSink sink;
    CHttpResponseParser parser;
    const std::string response = OK_HEAD + "\r\nabc";
    ASSERT_EQ(parser.Feed(response.data(), static_cast<int>(response.size()), sink), 0u);
    EXPECT_EQ(parser.State(), CHttpResponseParser::BodyParsing_Stream);
    EXPECT_EQ(parser.OnClose(YNetwork::ERROR_NETWORK_FORCE_CLOSE, sink), 0u);
    EXPECT_FALSE(parser.IsComplete());
    EXPECT_EQ(sink.nFinals, 0);
}

// Chunked1 waits for a size line, and Chunked2 is inside chunk data; after "5\r\nab", 3 bytes of
// the chunk remain. A counted body shows its own remainder, 4 - 2 = 2.
TEST(HttpResponseParser, StatesAsTraceLinesShowThem)
{
    RecordingSink sink;
    CHttpResponseParser parser;
    auto feed = [&](const std::string& bytes) {
        return parser.Feed(bytes.data(), static_cast<int>(bytes.size()), sink);
    };
    EXPECT_EQ(parser.State(), CHttpResponseParser::HeaderParsing);
    ASSERT_EQ(feed(OK_HEAD + "Transfer-Encoding: chunked\r\n\r\n"), 0u);
    EXPECT_EQ(parser.State(), CHttpResponseParser::BodyParsing_Chunked1);
    ASSERT_EQ(feed("5\r\nab"), 0u);
    EXPECT_EQ(parser.State(), CHttpResponseParser::BodyParsing_Chunked2);
    EXPECT_EQ(parser.ChunkRemain(), 3);
    ASSERT_EQ(feed("cde\r\n0\r\n\r\n"), 0u);
    EXPECT_EQ(parser.State(), CHttpResponseParser::ParsingComplete);

    parser.Reset();
    EXPECT_EQ(parser.State(), CHttpResponseParser::HeaderParsing);
    ASSERT_EQ(feed(OK_HEAD + "Content-Length: 4\r\n\r\nab"), 0u);
    EXPECT_EQ(parser.State(), CHttpResponseParser::BodyParsing_ContentLength);
    EXPECT_EQ(parser.ContentRemain(), 2);
}

// One parser serves several responses in turn when Reset comes before each one; the counted
// response and the chunked 404 each complete once.
TEST(HttpResponseParser, ResetParsesTheNextResponseOfAKeptConnection)
{
    CHttpResponseParser parser;
    const std::string responses[] = {
        OK_HEAD + "Content-Length: 3\r\n\r\none",
        "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunk("two") + "0\r\n\r\n",
    };
    for (const std::string& response : responses)
    {
        RecordingSink sink;
        parser.Reset();
        ASSERT_EQ(parser.Feed(response.data(), static_cast<int>(response.size()), sink), 0u);
        EXPECT_TRUE(parser.IsComplete());
        EXPECT_EQ(sink.nFinals, 1);
    }
}

} // namespace
