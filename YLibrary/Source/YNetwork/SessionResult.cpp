/*
 * Prepares a result object for each request and hands response body pieces to it. ResetResult
 * picks the body's destination once per request: a caller callback, an output file (a handed-over
 * handle emptied, or m_strFilePath opened) or a memory buffer taken from malloc. DeliverBody later
 * follows the same order of preference: callback first, then an open m_hFile, then memory.
 * SetCompletionEvent ends a request by marking the progress record and signalling the event the
 * caller waits on, and the HTTP result adds its status and header texts to the reset.
 */
#include "SessionResult.h"

#include "PathHelpers.h"
#include "SafeFolderFiles.h"
#include "TraceLog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace YNetwork
{

namespace
{

// The folders are made and the file opened without following a link planted on the way: the
// caller may have more rights than whoever can change those folders.
YCommon::CScopedFileHandle CreateOutputFile(const CString& path)
{
    // A bare file name gives an empty folder part, which is replaced by "." so that the file is
    // made in the current folder.
    const CString folder = YCommon::GetPathPart(path, YCommon::PATH_PART_DRIVE_AND_FOLDER);
    // CREATE_ALWAYS replaces an existing file, and the share flags let other handles read, write
    // or delete it while the body is written.
    return YCommon::OpenFileInFolder(folder.IsEmpty() ? CString(L".") : folder, YCommon::GetFileName(path),
                                     GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, CREATE_ALWAYS,
                                     YCommon::MissingFolders::Create);
}

// The caller's file, from its start and without what an earlier attempt left in it.
YCommon::CScopedFileHandle EmptiedFile(YCommon::CScopedFileHandle file)
{
    // A zero offset from FILE_BEGIN puts the pointer at the start, and SetEndOfFile then cuts the
    // file there, so no bytes of an earlier, longer body remain after the new one.
    LARGE_INTEGER start{};
    // An empty holder makes ResetResult report ERROR_NETWORK_CREATEFILE; the handed-over handle is
    // dropped along with `file`.
    if (!::SetFilePointerEx(file.Get(), start, nullptr, FILE_BEGIN) || !::SetEndOfFile(file.Get()))
        return YCommon::CScopedFileHandle();
    return file;
}

} // namespace

CSessionResult::CSessionResult() : m_hEvent(::WSACreateEvent())
{
    // WSACreateEvent reports failure as WSA_INVALID_EVENT, which is null: the holder then
    // simply holds nothing.
}

CSessionResult::~CSessionResult()
{
    DropBuffer();
}

void CSessionResult::DropBuffer()
{
    // Only a library buffer is freed: a caller's buffer or a detached one stays theirs. The
    // pointer is forgotten in every case, so a later reset neither reuses nor frees it again.
    if (!m_bUserBuffer && !m_bDetachBuffer)
        std::free(m_pBuffer);
    m_pBuffer = nullptr;
}

DWORD CSessionResult::ResetResult()
{
    m_nRecvSize = 0;
    m_bFileTooLarge = FALSE;
    m_nError = 0;
    m_nLastError = 0;

    // A callback, a path or a handed-over file each mean the body does not go to memory, so the
    // library buffer is released and its size set to 0.
    if (m_pfnRecvCallback != nullptr || !m_strFilePath.IsEmpty() || m_hOutputFile.IsValid())
    {
        DropBuffer();
        m_nBufferSize = 0;
        if (m_hOutputFile.IsValid() || !m_strFilePath.IsEmpty())
        {
            // A file still open from the last request, for example one whose final piece never
            // came, is closed before the new one takes its place.
            m_hFile.Reset();
            // A handed-over handle wins over the path. It is moved out, so the next reset opens
            // m_strFilePath unless the caller hands over a new one.
            m_hFile = m_hOutputFile.IsValid() ? EmptiedFile(std::move(m_hOutputFile))
                                                  : CreateOutputFile(m_strFilePath);
            if (!m_hFile.IsValid())
            {
                // Read right after the failed open, before the trace call can change it.
                m_nLastError = ::GetLastError();
                CTraceLog::Log(
                    L"NetworkError", L"Error: ERROR_NETWORK_CREATEFILE(%d), FilePath: %s, %S in %S %d",
                    static_cast<int>(m_nLastError), m_strFilePath, __FUNCTION__, __FILE__, __LINE__);
                return ERROR_NETWORK_CREATEFILE;
            }
        }
    }
    else
    {
        // A caller's buffer is kept as given, with its m_nBufferSize; only a library buffer is
        // sized here.
        if (!m_bUserBuffer)
        {
            char* pBuffer = nullptr;
            // A buffer still owned from the last request is brought back to INITIAL_BUFFER_SIZE
            // rather than freed. A detached one belongs to the caller, so a fresh block is
            // allocated instead.
            if (m_pBuffer != nullptr && !m_bDetachBuffer)
            {
                pBuffer =
                    static_cast<char*>(std::realloc(m_pBuffer, static_cast<size_t>(INITIAL_BUFFER_SIZE)));
                // A failed realloc leaves the old block allocated, so it is freed here. m_pBuffer
                // becomes null with size 0, which DeliverToMemory refuses.
                if (pBuffer == nullptr)
                    std::free(m_pBuffer);
            }
            else
                pBuffer = static_cast<char*>(std::malloc(static_cast<size_t>(INITIAL_BUFFER_SIZE)));
            m_pBuffer = pBuffer;
            m_nBufferSize = pBuffer != nullptr ? INITIAL_BUFFER_SIZE : 0;
        }
        // A memory body must leave m_hFile closed, or DeliverBody would pick the file.
        m_hFile.Reset();
    }

    if (m_nMaxSize == 0)
        m_nMaxSize = DEFAULT_MAX_SIZE;
    // Cleared only after the buffer step above, which read it to leave a detached buffer alone.
    m_bDetachBuffer = FALSE;
    // The event is manual-reset: clearing it here makes a wait that starts after this reset block
    // until SetCompletionEvent.
    if (m_hEvent.IsValid())
        ::WSAResetEvent(m_hEvent.Get());
    m_bCompleted = FALSE;
    return 0;
}

void CSessionResult::SetCompletionEvent()
{
    CTraceLog::Log(L"Network", L"%s - SessionResult: %p", L"YNetwork::CSessionResult::SetCompletionEvent",
                   static_cast<const void*>(this));
    // The progress record is marked and its callback run before the event is set, so a caller
    // woken by the event already finds bDone set.
    if (m_pProgress != nullptr)
    {
        m_pProgress->bDone = TRUE;
        if (m_pProgress->pfnCallback != nullptr)
            m_pProgress->pfnCallback(m_pProgress);
    }
    if (m_hEvent.IsValid())
        ::WSASetEvent(m_hEvent.Get());
}

DWORD CHTTPSessionResult::ResetResult()
{
    const DWORD nResult = CSessionResult::ResetResult();
    m_nStatusCode = 0;
    m_strHeader.Empty();
    m_strLocation.Empty();
    return nResult;
}

namespace
{

// Only logs the size the body would have reached; the caller returns FALSE.
void RefuseMemoryBody(const BODY_DELIVERY_SESSION& session, LONGLONG nNewSize)
{
    CTraceLog::Log(L"NetworkError",
                   L"ERROR_NETWORK_MEMORY_SIZE_OVER Size: %I64d - SessionID: %d, %S in %S %d", nNewSize,
                   session.nSessionID, "YNetwork::CSession::CompletePart", __FILE__, __LINE__);
}

BOOL DeliverToFile(CSessionResult& result, const BODY_DELIVERY_SESSION& session, const char* pData,
                   int nLength, BOOL bFinal)
{
    // Checked before writing. With a limit of 10 and 8 bytes written, a 3-byte piece (11) is
    // refused whole. A negative limit skips the check, and the final call, which has no bytes,
    // always passes.
    if (nLength > 0 && result.m_nMaxFileSize >= 0 && result.m_nRecvSize + nLength > result.m_nMaxFileSize)
    {
        *session.pLastError = ERROR_FILE_TOO_LARGE;
        result.m_bFileTooLarge = TRUE;
        return FALSE;
    }
    if (nLength > 0)
    {
        DWORD nWritten = 0;
        const BOOL bWritten =
            ::WriteFile(result.m_hFile.Get(), pData, static_cast<DWORD>(nLength), &nWritten, nullptr);
        if (!bWritten || nWritten != static_cast<DWORD>(nLength))
        {
            // A short write without an error code is still a lost piece of the file.
            const DWORD nError = ::GetLastError();
            *session.pLastError = bWritten || nError == 0 ? ERROR_WRITE_FAULT : nError;
            return FALSE;
        }
        // Counts only bytes that were written, so the limit check and the progress record both see
        // the file's real length.
        result.m_nRecvSize += nLength;
    }
    if (result.m_pProgress != nullptr)
    {
        result.m_pProgress->nTransferred = result.m_nRecvSize;
        result.m_pProgress->bFinished = bFinal;
        result.m_pProgress->bUpload = FALSE;
    }
    if (bFinal)
    {
        // The output handle is closed at the end of the response rather than at the next reset.
        result.m_hFile.Reset();
        *session.pLastActivity = ::GetTickCount();
    }
    return TRUE;
}

BOOL DeliverToMemory(CSessionResult& result, const BODY_DELIVERY_SESSION& session, const char* pData,
                     int nLength, BOOL bFinal)
{
    // A result that never went through ResetResult may still hold 0, so the default applies here
    // too.
    const LONGLONG nMaxSize = result.m_nMaxSize > 0 ? result.m_nMaxSize : CSessionResult::DEFAULT_MAX_SIZE;
    const LONGLONG nNewSize = result.m_nRecvSize + std::max(nLength, 0);
    // With a limit of 100 and 90 bytes held, a 20-byte piece makes 110 and is refused. The
    // received count drops to 0 and a library buffer is freed; a caller's buffer is kept.
    if (nNewSize > nMaxSize)
    {
        result.m_nRecvSize = 0;
        if (!result.m_bUserBuffer)
        {
            std::free(result.m_pBuffer);
            result.m_pBuffer = nullptr;
            result.m_nBufferSize = 0;
        }
        RefuseMemoryBody(session, nNewSize);
        return FALSE;
    }
    // Every memory body ends in a NUL, the empty one included: callers read it as text.
    if (result.m_pBuffer == nullptr)
    {
        RefuseMemoryBody(session, nNewSize);
        return FALSE;
    }
    // One byte more than the body is needed for the closing NUL.
    if (nNewSize + 1 > result.m_nBufferSize)
    {
        if (result.m_bUserBuffer)
        {
            RefuseMemoryBody(session, nNewSize);
            return FALSE;
        }
        // Doubling from INITIAL_BUFFER_SIZE (131072) to hold 200000 bytes plus the NUL gives
        // 262144. Starting from at least 1 keeps a zero size from looping forever. Because
        // nNewSize is at most nMaxSize here, the cap still leaves room for the body and its NUL.
        LONGLONG nCapacity = std::max<LONGLONG>(result.m_nBufferSize, 1);
        while (nCapacity < nNewSize + 1)
            nCapacity *= 2;
        // Doubling past the limit would only hold bytes that are refused anyway.
        nCapacity = std::min(nCapacity, nMaxSize + 1);
        char* pGrown = static_cast<char*>(std::realloc(result.m_pBuffer, static_cast<size_t>(nCapacity)));
        if (pGrown == nullptr)
        {
            RefuseMemoryBody(session, nNewSize);
            return FALSE;
        }
        result.m_pBuffer = pGrown;
        result.m_nBufferSize = nCapacity;
    }
    if (nLength > 0)
    {
        // Appends after the bytes already held; m_nRecvSize is the offset of the next piece.
        std::memcpy(result.m_pBuffer + result.m_nRecvSize, pData, static_cast<size_t>(nLength));
        result.m_nRecvSize = nNewSize;
    }
    if (bFinal)
    {
        // Fits: the final call has no bytes, yet it still passed the nNewSize + 1 capacity check
        // above.
        result.m_pBuffer[result.m_nRecvSize] = '\0';
        *session.pLastActivity = ::GetTickCount();
    }
    return TRUE;
}

} // namespace

BOOL DeliverBody(CSessionResult* pResult, const BODY_DELIVERY_SESSION& session, const char* pData,
                 int nLength, BOOL bFinal)
{
    if (bFinal)
        CTraceLog::Log(L"Network", L"SessionID: %d - Response is completed!", session.nSessionID);
    if (pResult == nullptr)
        return FALSE;

    // No size limit applies to callback delivery. m_nRecvSize advances after the call, so each
    // piece gets the offset of its first byte: pieces of 100 and 50 bytes get offsets 0 and 100,
    // and the final call gets 150.
    if (pResult->m_pfnRecvCallback != nullptr)
    {
        if (bFinal)
            *session.pLastActivity = ::GetTickCount();
        pResult->m_pfnRecvCallback(session.pSession, pResult->m_nRecvSize, pData, static_cast<DWORD>(nLength),
                                   bFinal ? RECV_COMPLETE : RECV_DATA);
        pResult->m_nRecvSize += nLength;
        return TRUE;
    }
    if (pResult->m_hFile.IsValid())
        return DeliverToFile(*pResult, session, pData, nLength, bFinal);
    return DeliverToMemory(*pResult, session, pData, nLength, bFinal);
}

} // namespace YNetwork
