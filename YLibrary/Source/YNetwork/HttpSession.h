#pragma once
// An HTTP/1.1 client connection: the protocol-neutral session with the request head it sends
// when the connection is ready, an optional chunked framing of request bodies, and the response
// parser that every received byte goes through.
// Sockets first: <windows.h> alone brings the old socket header, which the new one clashes with.
#include <winsock2.h>

#include "HttpRequestHead.h"
#include "HttpResponseParser.h"
#include "Session.h"

#include <atlstr.h>

#include <cstdint>
#include <map>

namespace YNetwork
{

enum : int
{
    SEND_MODE_NORMAL = 0,
    SEND_MODE_CHUNKED = 2, // SendData frames each block as a chunk
};

class CHTTPSession : public CSession, private IHttpResponseSink
{
public:
    explicit CHTTPSession(int nSessionID);
    ~CHTTPSession() override;

    DWORD SendData(const void* pData, std::int64_t nSize, SEND_RELEASE_CALLBACK pfnRelease,
                   BOOL bWait) override;
    BYTE* GetRequestData(int& nLength) override;
    void ResetForRequest() override;
    DWORD OnRecv() override;
    DWORD OnClose() override;

    // Sets a request header, replacing a value of the same (case-sensitive) key.
    void SetHeader(const CStringA& strKey, const CStringA& strValue);

    CStringA m_strMethod;
    HTTP_HEADER_MAP m_mapHeader;
    const BYTE* m_pRequestBody = nullptr;
    std::int64_t m_nRequestBodySize = 0;
    int m_nSendMode = SEND_MODE_NORMAL;
    // Also holds the keep-alive values of the last response (KeepsConnection).
    CHttpResponseParser m_Parser;

private:
    // The parser's sink.
    void OnResponseHead(int nStatusCode, const CStringA& strHeader, const CStringA& strLocation) override;
    BOOL OnResponseBody(const char* pData, int nLength) override;
    BOOL OnResponseComplete() override;
    // The response is complete: nothing but TLS tokens may follow, and the connection goes
    // when the server does not keep it.
    void FinishResponse();
};

} // namespace YNetwork
