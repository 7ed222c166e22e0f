// The request head and the chunk framing of request bodies.
#include "HttpRequestHead.h"
#include "HttpResponseParser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using YNetwork::HTTP_HEADER_MAP;

TEST(HttpRequestHead, TargetAndHostFromTheUrl)
{
    struct Case
    {
        const char* url;
        const char* requestLine;
        const char* host;
    };
    const Case cases[] = {
        {"http://srv:8080/a b?x=1#frag", "GET /a%20b?x=1 HTTP/1.1", "srv:8080"},
        {"HTTPS://Update.Example/p/q.xml", "GET /p/q.xml HTTP/1.1", "Update.Example"},
        {"https://srv:443/", "GET / HTTP/1.1", "srv"},
        {"https://srv:8443/kovex/%C3%A9 <x>", "GET /kovex/%C3%A9%20%3Cx%3E HTTP/1.1", "srv:8443"},
        {"http://srv:80", "GET / HTTP/1.1", "srv"},
        {"srv", "GET / HTTP/1.1", "srv"},
        {"https://srv:80/x", "GET /x HTTP/1.1", "srv:80"},
        {"http://srv:/x", "GET /x HTTP/1.1", "srv"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        HTTP_HEADER_MAP headers;
        // An empty map gets the three default headers, so every expected head ends the same way.
        const CStringA head = YNetwork::BuildRequestHead("GET", c.url, headers);
        const std::string expected = std::string(c.requestLine) + "\r\nHost: " + c.host +
                                     "\r\nConnection: Keep-Alive\r\nUser-Agent: NetworkManager\r\n\r\n";
        EXPECT_EQ(std::string(head.GetString()), expected);
    }
}

// FormatRequestHead takes the target and host exactly as given and writes Host first, then the
// other headers sorted by their bytes.
TEST(HttpRequestHead, DefaultHeadersInByteOrder)
{
    HTTP_HEADER_MAP headers;
    EXPECT_EQ(YNetwork::FormatRequestHead("GET", "/a%20b?x=1", "srv:8080", headers),
              CStringA("GET /a%20b?x=1 HTTP/1.1\r\n"
                       "Host: srv:8080\r\n"
                       "Connection: Keep-Alive\r\n"
                       "User-Agent: NetworkManager\r\n"
                       "\r\n"));
    // The defaults stay in the map for the rest of the request.
    EXPECT_EQ(headers["User-Agent"], CStringA("NetworkManager"));
    EXPECT_EQ(headers["Connection"], CStringA("Keep-Alive"));
}

TEST(HttpRequestHead, CallersHeadersAreKeptAndOrdered)
{
    // An empty Connection value is replaced by Keep-Alive, while the caller's own User-Agent wins
    // over the default; "x-trace" sorts after the capitalised names because lowercase letters are
    // greater bytes.
    HTTP_HEADER_MAP headers{
        {"x-trace", "1"}, {"Accept", "*/*"}, {"User-Agent", "Mine/2"}, {"Connection", ""}};
    EXPECT_EQ(YNetwork::FormatRequestHead("POST", "/", "h", headers), CStringA("POST / HTTP/1.1\r\n"
                                                                               "Host: h\r\n"
                                                                               "Accept: */*\r\n"
                                                                               "Connection: Keep-Alive\r\n"
                                                                               "User-Agent: Mine/2\r\n"
                                                                               "x-trace: 1\r\n"
                                                                               "\r\n"));
}

// Feeds the framed body to the client's own response parser, as a server's chunk decoder
// would read it.
class BodyCollector : public YNetwork::IHttpResponseSink
{
public:
    void OnResponseHead(int, const CStringA&, const CStringA&) override {}
    // Accepts every piece, so the parser never stops on a refused delivery.
    BOOL OnResponseBody(const char* pData, int nLength) override
    {
        body.append(pData, static_cast<size_t>(nLength));
        return TRUE;
    }
    BOOL OnResponseComplete() override
    {
        bComplete = true;
        return TRUE;
    }
    std::string body;
    bool bComplete = false;
};

// A size line is the length in uppercase hex with no leading zeros, then CR LF; 255 gives "FF" and
// 65536 gives "10000".
TEST(HttpRequestHead, ChunkFramingReadsBackAsTheBody)
{
    struct Case
    {
        std::int64_t nSize;
        const char* line;
    };
    for (const Case& c : {Case{0, "0\r\n"}, Case{9, "9\r\n"}, Case{255, "FF\r\n"}, Case{65536, "10000\r\n"},
                          Case{0x7FFFFFFF, "7FFFFFFF\r\n"}})
    {
        int nLength = 0;
        // The line comes back as an array the test owns and frees with delete[], and its length
        // comes back through nLength.
        const std::unique_ptr<BYTE[]> pLine(YNetwork::BuildChunkSizeLine(c.nSize, nLength));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(pLine.get()), static_cast<size_t>(nLength)),
                  c.line);
    }

    // Each block as size line, data and CR LF; an empty block ends the body.
    const std::vector<std::string> blocks = {"Wiki", "pedia", std::string(70000, 'z'), ""};
    // The response head makes the parser read what follows as a chunked body.
    std::string framed = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string expected;
    for (const std::string& block : blocks)
    {
        int nLength = 0;
        const std::unique_ptr<BYTE[]> pLine(
            YNetwork::BuildChunkSizeLine(static_cast<std::int64_t>(block.size()), nLength));
        framed.append(reinterpret_cast<const char*>(pLine.get()), static_cast<size_t>(nLength));
        framed += block;
        // Appended after every block; after the empty last block this CR LF ends the empty
        // trailer, so the body closes with "0\r\n\r\n". The 70000-byte block gets the size line
        // "11170".
        framed.append(YNetwork::CHUNK_DATA_END, YNetwork::CHUNK_DATA_END_LENGTH);
        expected += block;
    }
    BodyCollector collector;
    YNetwork::CHttpResponseParser parser;
    EXPECT_EQ(parser.Feed(framed.data(), static_cast<int>(framed.size()), collector), 0u);
    EXPECT_TRUE(collector.bComplete);
    // Nothing may be left over once the closing line has been read.
    EXPECT_FALSE(parser.HasBytesAfterComplete());
    EXPECT_TRUE(collector.body == expected);
}

} // namespace
