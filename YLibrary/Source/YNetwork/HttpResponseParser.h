#pragma once
// The HTTP/1.1 response parser of the asynchronous client: a push state machine that takes the
// bytes of one response in whatever pieces the connection delivers them and reports the head,
// the body and the end of the response to a sink. Any split of the same bytes gives the same
// calls to the sink and the same outcome.
#include "NetworkErrors.h"

#include <atlstr.h>
#include <windows.h>

#include <atomic>
#include <string>

namespace YNetwork
{

// What the parser found; implemented by the session, which forwards it to its result.
class IHttpResponseSink
{
public:
    // The head of the final response (informational 1xx responses are skipped): its status
    // code, its header block (status line through the CR LF that ends the last header line)
    // and, for 301, 302, 303 and 307, the trimmed "Location" value (else empty). Called once,
    // after the keep-alive values of the parser are set from the head.
    virtual void OnResponseHead(int nStatusCode, const CStringA& strHeader, const CStringA& strLocation) = 0;

    // A piece of body: 1 to MAX_BODY_PIECE bytes, pointing into the bytes being fed. FALSE
    // refuses it, which fails the response with ERROR_NETWORK_MEMORY_SIZE_OVER.
    virtual BOOL OnResponseBody(const char* pData, int nLength) = 0;

    // The response is complete; called once, after the last body piece. The parser already
    // counts as complete and its keep-alive values are final (bytes behind the response in
    // the same feed have already made them 0). FALSE fails the response with
    // ERROR_NETWORK_MEMORY_SIZE_OVER and leaves it incomplete.
    virtual BOOL OnResponseComplete() = 0;

protected:
    ~IHttpResponseSink() = default;
};

class CHttpResponseParser
{
public:
    // Parser states as trace lines and callers see them.
    enum : int
    {
        HeaderParsing = 0,
        BodyParsing_Chunked1 = 1, // a chunk-size line, the CR LF after chunk data, or trailers
        BodyParsing_Chunked2 = 2, // the data of a chunk
        BodyParsing_ContentLength = 3,
        BodyParsing_Stream = 4, // body until the server closes
        ParsingComplete = 5,
    };

    // A response head must end within this many bytes.
    static constexpr size_t MAX_HEADER_SIZE = 8192;
    // Longest chunk-size line, chunk extensions included, without its CR LF.
    static constexpr size_t MAX_CHUNK_SIZE_LINE = 8;
    // Largest body piece handed to the sink: a session's whole receive buffer goes out at once.
    static constexpr int MAX_BODY_PIECE = 1048576;

    // nSessionID only labels trace lines.
    explicit CHttpResponseParser(int nSessionID = 0);

    // Ready for the next response on the same connection.
    void Reset();

    // Takes the next bytes of the response. Every byte is consumed: what must outlive the
    // call (a partial head, a partial chunk-size line) is copied, so the caller may empty its
    // receive buffer after each call. Returns 0, or the one error flag that failed the
    // response (later calls return it again). Bytes behind the end of the response make the
    // connection unfit for reuse (HasBytesAfterComplete, keep-alive values 0) but never undo
    // the completed response: within the completing call they are dropped and the call
    // returns 0; in a later call they give ERROR_NETWORK_ALREADY_COMPLETED.
    DWORD Feed(const char* pData, int nLength, IHttpResponseSink& sink);

    // The connection went down. A body read until close is complete with it, unless the
    // session (nSessionError: its error flags) or the parser already failed. Returns 0 when the
    // response is complete or a body read until close had failed before,
    // ERROR_NETWORK_ABNORMAL_CLOSE when the response was cut short, or
    // ERROR_NETWORK_MEMORY_SIZE_OVER when the sink refused the completion.
    DWORD OnClose(DWORD nSessionError, IHttpResponseSink& sink);

    // One of the states above.
    int State() const;
    bool IsComplete() const { return m_nPhase == PHASE_COMPLETE; }

    // The one record of whether the connection may be kept, read by the session when the
    // response completes and by the pool when it hands the session out (on another thread).
    // From the last response head: seconds a kept connection may idle, and how many more
    // requests it may carry. Both 0 when the connection must be closed after the response:
    // "Connection: close", a time-out or maximum of 0 (a negative one counts as 0), a failed
    // response, or bytes behind the end of the response.
    int KeepAliveTimeout() const { return m_nKeepAliveTimeout.load(); }
    int KeepAliveMax() const { return m_nKeepAliveMax.load(); }
    bool KeepsConnection() const { return KeepAliveTimeout() != 0 && KeepAliveMax() != 0; }
    // Bytes arrived behind a response that completed.
    bool HasBytesAfterComplete() const { return m_bBytesAfterComplete.load(); }

    // Body bytes still expected: of the current chunk, or under Content-Length.
    LONGLONG ChunkRemain() const { return m_nPhase == PHASE_CHUNK_DATA ? m_nRemain : 0; }
    LONGLONG ContentRemain() const { return m_nPhase == PHASE_CONTENT_LENGTH ? m_nRemain : 0; }

private:
    enum Phase : int
    {
        PHASE_HEAD,
        PHASE_CHUNK_SIZE,
        PHASE_CHUNK_DATA,
        PHASE_CHUNK_DATA_END,
        PHASE_TRAILER,
        PHASE_CONTENT_LENGTH,
        PHASE_STREAM,
        PHASE_COMPLETE,
    };

    // Each takes bytes from the front of [pData, pData + nLength) and returns how many it
    // took; a failure is left in m_nError.
    size_t ConsumeHead(const char* pData, size_t nLength, IHttpResponseSink& sink);
    size_t ConsumeChunkSizeLine(const char* pData, size_t nLength);
    size_t ConsumeChunkDataEnd(const char* pData, size_t nLength);
    size_t ConsumeTrailer(const char* pData, size_t nLength);
    size_t ConsumeBody(const char* pData, size_t nLength, IHttpResponseSink& sink);

    // The head in m_strPending is complete: read it and choose the body framing.
    void ParseHead(IHttpResponseSink& sink);
    void Deliver(const char* pData, size_t nLength, IHttpResponseSink& sink);
    // The response ends here; the sink hears of it once the feed has been looked at whole.
    void Complete();
    void ReportCompletion(IHttpResponseSink& sink);
    void MarkBytesAfterComplete(size_t nLength);
    void Fail(DWORD nError, int nState, int nLine);

    int m_nSessionID;
    Phase m_nPhase = PHASE_HEAD;
    Phase m_nPhaseBeforeComplete = PHASE_HEAD;
    bool m_bCompletionPending = false;
    DWORD m_nError = 0;
    std::string m_strPending; // head, chunk-size line or trailer received so far
    size_t m_nTrailerSize = 0;
    LONGLONG m_nRemain = 0; // of the current chunk, or under Content-Length
    std::atomic<int> m_nKeepAliveTimeout{0};
    std::atomic<int> m_nKeepAliveMax{0};
    std::atomic<bool> m_bBytesAfterComplete{false};
};

} // namespace YNetwork
