// The parser's findings delivered into a request result the way an HTTP session forwards
// them: head texts into the result, body pieces and the completion through body delivery.
#include "HttpResponseParser.h"
#include "SessionResult.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using YNetwork::CHttpResponseParser;
using YNetwork::CHTTPSessionResult;

// Forwards the parser's callbacks into a CHTTPSessionResult: head texts are copied straight into
// the result, while body pieces and the completion go through DeliverBody with the descriptor from
// Session().
class ResultSink : public YNetwork::IHttpResponseSink
{
public:
    explicit ResultSink(CHTTPSessionResult& result) : m_result(result) {}

    void OnResponseHead(int nStatusCode, const CStringA& strHeader, const CStringA& strLocation) override
    {
        m_result.m_nStatusCode = nStatusCode;
        m_result.m_strHeader = strHeader;
        m_result.m_strLocation = strLocation;
    }
    BOOL OnResponseBody(const char* pData, int nLength) override
    {
        // Each piece goes in with bFinal FALSE; a FALSE return goes back to the parser, which then
        // reports the error from Feed.
        return YNetwork::DeliverBody(&m_result, Session(), pData, nLength, FALSE);
    }
    BOOL OnResponseComplete() override
    {
        // The completion is a delivery with no data and bFinal TRUE, and m_bCompleted takes its
        // outcome, so a body refused at the last step leaves the result not completed.
        const BOOL bDelivered = YNetwork::DeliverBody(&m_result, Session(), nullptr, 0, TRUE);
        m_result.m_bCompleted = bDelivered;
        return bDelivered;
    }

    DWORD nLastError = 0;
    DWORD nLastActivity = 0;

private:
    // A descriptor is built on each call with a null session and pointers to the two public
    // fields, so the test can read what the delivery wrote there.
    YNetwork::BODY_DELIVERY_SESSION Session() { return {nullptr, 3, &nLastError, &nLastActivity}; }
    CHTTPSessionResult& m_result;
};

TEST(ResponseDelivery, MemoryLimitFailsTheResponseWhateverTheSplit)
{
    struct Case
    {
        const char* name;
        std::string response;
        DWORD nError;
        LONGLONG nSize;
    };
    const std::string body1000(1000, 'b');
    // The chunked case sends a chunk of 0x3E8 = 1000 bytes and then one of 1 byte, so the limit is
    // only passed in the second chunk.
    const Case cases[] = {
        {"1,000 bytes counted", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + body1000, 0, 1000},
        {"1,001 bytes counted", "HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n" + body1000 + "b",
         YNetwork::ERROR_NETWORK_MEMORY_SIZE_OVER, 0},
        {"1,001 bytes chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3E8\r\n" + body1000 +
             "\r\n1\r\nb\r\n0\r\n\r\n",
         YNetwork::ERROR_NETWORK_MEMORY_SIZE_OVER, 0},
    };
    for (const Case& c : cases)
        for (bool bByteByByte : {false, true})
        {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(bByteByByte ? "byte by byte" : "whole");
            CHTTPSessionResult result;
            result.m_nMaxSize = 1000;
            ASSERT_EQ(result.ResetResult(), 0u);
            ResultSink sink(result);
            CHttpResponseParser parser;
            DWORD nError = 0;
            const size_t nStep = bByteByByte ? 1 : c.response.size();
            // Feeding stops at the first error, so nothing reaches the parser after a failure; the
            // whole response is one Feed call, while byte by byte takes one call per byte.
            for (size_t at = 0; at < c.response.size() && nError == 0; at += nStep)
                nError = parser.Feed(c.response.data() + at, static_cast<int>(nStep), sink);
            EXPECT_EQ(nError, c.nError);
            // The status is still 200 on failure, because the head was delivered before the body
            // passed the limit.
            EXPECT_EQ(result.m_nStatusCode, 200);
            // After a refusal the received count is back to 0, not the 1000 bytes that were taken
            // in before it.
            EXPECT_EQ(result.m_nRecvSize, c.nSize);
            EXPECT_EQ(result.m_bCompleted, c.nError == 0);
            if (c.nError == 0)
            {
                EXPECT_EQ(std::string(result.m_pBuffer), body1000);
            }
            else
            {
                EXPECT_EQ(result.m_pBuffer, nullptr);
            }
        }
}

TEST(ResponseDelivery, RedirectTextsAndAnEmptyTerminatedBody)
{
    CHTTPSessionResult result;
    ASSERT_EQ(result.ResetResult(), 0u);
    ResultSink sink(result);
    CHttpResponseParser parser;
    // The interim 100 response is expected to leave no trace in the result; the 307 head has no
    // length and no chunking, yet Feed is expected to complete it with an empty body.
    const std::string response = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 307 Temporary Redirect\r\n"
                                 "Location: https://srv:8443/next \r\nVia: HTTP/1.1 cache\r\n\r\n";
    ASSERT_EQ(parser.Feed(response.data(), static_cast<int>(response.size()), sink), 0u);
    EXPECT_TRUE(result.m_bCompleted);
    EXPECT_EQ(result.m_nStatusCode, 307);
    // The trailing space after the Location value is dropped here but kept in m_strHeader; the Via
    // value that starts with "HTTP/1.1" stays an ordinary header line.
    EXPECT_EQ(result.m_strLocation, CStringA("https://srv:8443/next"));
    EXPECT_EQ(result.m_strHeader, CStringA("HTTP/1.1 307 Temporary Redirect\r\nLocation: "
                                           "https://srv:8443/next \r\nVia: HTTP/1.1 cache\r\n"));
    EXPECT_EQ(result.m_nRecvSize, 0);
    ASSERT_NE(result.m_pBuffer, nullptr);
    EXPECT_EQ(result.m_pBuffer[0], '\0');
    EXPECT_NE(sink.nLastActivity, 0u);
}

} // namespace
