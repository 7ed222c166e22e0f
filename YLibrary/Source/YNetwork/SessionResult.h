#pragma once
// What an asynchronous request reports to its caller: the body (in memory, in a file or
// through a callback), the error flags and the last system error, and for HTTP the status
// and header texts. The caller owns the result, arms it, starts the request and waits on
// m_hEvent; between the start and the event only the library's worker threads touch it.
#include "NetworkErrors.h"

#include "ScopedHandle.h"

#include <atlstr.h>
#include <windows.h>

namespace YNetwork
{

class CSession;

// Kinds of a receive callback call.
enum : DWORD
{
    RECV_DATA = 0,     // a piece of body; more follows
    RECV_COMPLETE = 1, // end of the response: no bytes
    RECV_CLOSED = 2,   // connection torn down first: offset 0, no bytes, the length is the
                       // session's error flags
};

// callback(session, body bytes delivered before this call, bytes or null, their count, kind).
using RECV_CALLBACK = void (*)(CSession* pSession, LONGLONG nOffset, const char* pData, DWORD nLength,
                               DWORD nKind);

// A progress record owned by the caller. The library writes only these fields: the receive
// side for file downloads, the send side for file uploads.
struct PROGRESS_INFO
{
    LONGLONG nTransferred = 0;
    BOOL bFinished = FALSE; // the current file transfer ended
    BOOL bUpload = FALSE;   // 1 while a file is sent, 0 while one is received
    void (*pfnCallback)(PROGRESS_INFO* pProgress) = nullptr; // called once the request is done
    BOOL bDone = FALSE;
};

class CSessionResult
{
public:
    // The largest memory body when m_nMaxSize is left at 0.
    static constexpr LONGLONG DEFAULT_MAX_SIZE = 268435456;
    // Capacity of a library buffer at the start of a request; it doubles as the body grows.
    static constexpr LONGLONG INITIAL_BUFFER_SIZE = 131072;

    // Creates the completion event (manual reset, not signalled). A missing event is not
    // reported: every later wait on it fails.
    CSessionResult();
    // Frees a library buffer that was not detached and closes the output file.
    virtual ~CSessionResult();
    CSessionResult(const CSessionResult&) = delete;
    CSessionResult& operator=(const CSessionResult&) = delete;

    // Prepares the result for a request: clears size and flags, takes over m_hOutputFile or
    // opens m_strFilePath as the output file (creating its folders, truncating an older file;
    // neither through a link, see SafeFolderFiles.h) or sets up the memory buffer, and resets
    // the event. Returns 0, or ERROR_NETWORK_CREATEFILE with the system error in m_nLastError
    // (ERROR_LINK_REFUSED for a planted link), in which case the event is left as it was.
    virtual DWORD ResetResult();

    // Ends the request for the caller: marks the progress record done, calls its callback
    // and signals the event. Leaves m_bCompleted alone.
    void SetCompletionEvent();

    YCommon::CScopedKernelHandle m_hEvent;
    RECV_CALLBACK m_pfnRecvCallback = nullptr;
    // A library buffer is allocated with malloc; a caller that detaches it frees it with free.
    char* m_pBuffer = nullptr;
    LONGLONG m_nRecvSize = 0;
    PROGRESS_INFO* m_pProgress = nullptr;
    YCommon::CScopedFileHandle m_hFile;
    CString m_strFilePath;
    // A file the caller created for the body, open for writing, in place of m_strFilePath: a
    // caller that must create it in a way of its own (held folder, sharing) hands it over here.
    // The next ResetResult moves it into m_hFile and empties it.
    YCommon::CScopedFileHandle m_hOutputFile;
    LONGLONG m_nBufferSize = 0;
    LONGLONG m_nMaxSize = 0;
    // The largest body written to the output file; negative: no limit (0 takes no byte). A
    // longer body is refused with ERROR_FILE_TOO_LARGE, so that a server that never ends a body
    // cannot fill the disk.
    LONGLONG m_nMaxFileSize = -1;
    // Set when a body was refused for m_nMaxFileSize (the request's last error may be a later
    // one: the connection's end).
    BOOL m_bFileTooLarge = FALSE;
    DWORD m_nError = 0;
    DWORD m_nLastError = 0;
    BOOL m_bUserBuffer = FALSE;
    BOOL m_bDetachBuffer = FALSE;
    BOOL m_bCompleted = FALSE;

protected:
    // Frees a library buffer (not a caller's, not a detached one) and forgets it.
    void DropBuffer();
};

class CHTTPSessionResult : public CSessionResult
{
public:
    // The base reset, then status and texts cleared whatever the base returned.
    DWORD ResetResult() override;

    // The response's header block: the status line through the CR LF that ends the last
    // header line.
    CStringA m_strHeader;
    // "Location" of a 301, 302, 303 or 307 response; never followed.
    CStringA m_strLocation;
    int m_nStatusCode = 0;
};

// What body delivery needs of the session that received the bytes.
struct BODY_DELIVERY_SESSION
{
    CSession* pSession;   // handed to the receive callback
    int nSessionID;       // for trace lines
    DWORD* pLastError;    // receives the system error of a failed file write
    DWORD* pLastActivity; // receives the tick count when a response completes
};

// Hands one piece of a response body to the result: to its callback, its open output file
// or its memory body, in that order of preference. bFinal marks the last call of a response,
// which carries no bytes; it closes the output file and NUL-terminates a memory body.
// Returns 1 when delivered, 0 when refused: no result, memory body over m_nMaxSize (the body
// is then discarded), no room in a caller's buffer, no buffer, or a failed file write.
BOOL DeliverBody(CSessionResult* pResult, const BODY_DELIVERY_SESSION& session, const char* pData,
                 int nLength, BOOL bFinal);

} // namespace YNetwork
