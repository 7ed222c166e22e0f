/*
 * Runs one HTTP request over a CSession connection. GetRequestData puts the request head and any
 * in-memory body into one buffer for the first send. In chunked mode, SendData wraps each streamed
 * block in a size line and a chunk terminator. OnRecv feeds received bytes into m_Parser, which
 * calls back the head, body and complete methods with this session as its sink. ResetForRequest
 * clears the method, body, headers and parser before each request.
 */
#include "HttpSession.h"

#include "HttpRequestHead.h"
#include "NetworkAvailability.h"
#include "NetworkErrors.h"
#include "NetworkTrace.h"
#include "SessionResult.h"

#include <cstring>

namespace YNetwork
{

CHTTPSession::CHTTPSession(int nSessionID) : CSession(nSessionID), m_Parser(nSessionID)
{
    CHTTPSession::ResetForRequest();
}

CHTTPSession::~CHTTPSession() = default;

void CHTTPSession::ResetForRequest()
{
    // The base state is reset first, then the HTTP fields return to a bodiless GET with no
    // headers.
    CSession::ResetForRequest();
    m_strMethod = "GET";
    m_pRequestBody = nullptr;
    m_nRequestBodySize = 0;
    m_nSendMode = SEND_MODE_NORMAL;
    m_mapHeader.clear();
    m_Parser.Reset();
}

void CHTTPSession::SetHeader(const CStringA& strKey, const CStringA& strValue)
{
    m_mapHeader[strKey] = strValue;
}

BYTE* CHTTPSession::GetRequestData(int& nLength)
{
    const CStringA strHead = BuildRequestHead(m_strMethod, m_strURL, m_mapHeader);
    const std::int64_t nTotal = strHead.GetLength() + m_nRequestBodySize;
    // At least one byte is allocated, so new never gets zero when head and body are both empty; a
    // 120-byte head and 30-byte body give 150.
    auto* pBuffer = new BYTE[static_cast<size_t>(nTotal > 0 ? nTotal : 1)];
    memcpy(pBuffer, strHead.GetString(), static_cast<size_t>(strHead.GetLength()));
    if (m_pRequestBody != nullptr && m_nRequestBodySize > 0)
        memcpy(pBuffer + strHead.GetLength(), m_pRequestBody, static_cast<size_t>(m_nRequestBodySize));
    nLength = static_cast<int>(nTotal);
    return pBuffer;
}

DWORD CHTTPSession::SendData(const void* pData, std::int64_t nSize, SEND_RELEASE_CALLBACK pfnRelease,
                             BOOL bWait)
{
    if (m_nSendMode != SEND_MODE_CHUNKED)
        return CSession::SendData(pData, nSize, pfnRelease, bWait);
    // A nonzero WaitForHead result is returned unchanged, before anything of the chunk is queued.
    DWORD nFlags = WaitForHead();
    if (nFlags != 0)
        return nFlags;

    int nSizeLine = 0;
    BYTE* pSizeLine = BuildChunkSizeLine(nSize, nSizeLine);
    nFlags = m_SendInfo.AddSource(pSizeLine, nSizeLine, &FreeSendBuffer, SEND_BODY);
    if (nFlags != 0)
    {
        // Like the head in OnConnect, the size line is freed here only when the queue refused it
        // as stopped.
        if (nFlags == ERROR_NETWORK_SEND_STOP)
            FreeSendBuffer(pSizeLine);
        return nFlags;
    }
    if (m_SendInfo.IsSendFailed())
        return ERROR_NETWORK_SEND_STOP;
    if (nSize > 0)
    {
        nFlags = m_SendInfo.AddSource(pData, nSize, pfnRelease, SEND_BODY);
        if (nFlags != 0)
            return nFlags;
        if (m_SendInfo.IsSendFailed())
            return ERROR_NETWORK_SEND_STOP;
    }
    // The terminator is a shared constant, so it is queued with no release callback.
    nFlags = m_SendInfo.AddSource(CHUNK_DATA_END, CHUNK_DATA_END_LENGTH, nullptr, SEND_BODY);
    return nFlags != 0 ? nFlags : FinishBody(bWait);
}

DWORD CHTTPSession::OnRecv()
{
    YNET_TRACE(L"%S - SessionID: %d, ParsingState: %d", "YNetwork::CHTTPSession::OnRecv", GetSessionID(),
               m_Parser.State());
    const int nLength = m_nRecvLength;
    // Cleared before parsing, because OnRecvCompleted adds each new receive's byte count to this
    // field.
    m_nRecvLength = 0;
    const DWORD nFlags = m_Parser.Feed(m_RecvBuffer.get(), nLength, *this);
    if (nFlags != 0)
        CTraceLog::Log(L"NetworkError", L"OnRecv Error: 0x%X - SessionID: %d, %S in %S %d", nFlags,
                       GetSessionID(), YNET_WHERE);
    return nFlags;
}

DWORD CHTTPSession::OnClose()
{
    const DWORD nFlags = m_Parser.OnClose(m_nError.load(), *this);
    if (nFlags == ERROR_NETWORK_ABNORMAL_CLOSE)
    {
        // A close this side started, or one while the network is down, is logged only as a
        // warning.
        if (m_nConnectionState == CONNECTION_CLOSING || !IsNetworkAvailableCached())
            CTraceLog::Log(
                L"NetworkWarn",
                L"CHTTPSession::OnClose Warn - SessionID: %d, ERROR_NETWORK_ABNORMAL_CLOSE, %S in %S %d",
                GetSessionID(), YNET_WHERE);
        else
            CTraceLog::Log(
                L"NetworkError",
                L"CHTTPSession::OnClose Error - SessionID: %d, ERROR_NETWORK_ABNORMAL_CLOSE, %S in %S %d",
                GetSessionID(), YNET_WHERE);
    }
    return nFlags;
}

void CHTTPSession::OnResponseHead(int nStatusCode, const CStringA& strHeader, const CStringA& strLocation)
{
    // Only a CHTTPSessionResult receives the status, header and location; other result types are
    // left untouched.
    if (auto* pResult = dynamic_cast<CHTTPSessionResult*>(m_pResult))
    {
        pResult->m_nStatusCode = nStatusCode;
        pResult->m_strHeader = strHeader;
        pResult->m_strLocation = strLocation;
    }
}

BOOL CHTTPSession::OnResponseBody(const char* pData, int nLength)
{
    return CompletePart(pData, nLength, FALSE);
}

BOOL CHTTPSession::OnResponseComplete()
{
    // An empty final part marks the end; the session finishes only if that delivery was accepted.
    const BOOL bDelivered = CompletePart(nullptr, 0, TRUE);
    if (bDelivered)
        FinishResponse();
    return bDelivered;
}

void CHTTPSession::FinishResponse()
{
    m_SendInfo.Stop();
    m_nRequestState = REQUEST_COMPLETE;
    if (m_pResult != nullptr)
        m_pResult->m_bCompleted = TRUE;
    // The connection stays open only when the parser found the response keeps it.
    if (!m_Parser.KeepsConnection())
        RequestClose();
}

} // namespace YNetwork
