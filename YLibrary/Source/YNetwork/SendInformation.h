#pragma once
// The send queue of one session: memory blocks and files, sent in order of arrival one piece at
// a time, with at most one overlapped send outstanding.
// Sockets first: <windows.h> alone brings the old socket header, which the new one clashes with.
#include <winsock2.h>

#include "Lock.h"
#include "ScopedHandle.h"

#include <atlstr.h>
#include <windows.h>

#include <cstdint>
#include <list>

namespace YNetwork
{

class CSession;

// Called with a queued block's data pointer when the block is dropped (sent or discarded).
using SEND_RELEASE_CALLBACK = void (*)(void* data);

// Release callback for blocks the library allocated itself with new[] (request head, framing).
void FreeSendBuffer(void* data);

enum : DWORD
{
    SEND_TOKEN = 0, // TLS handshake and close tokens: never encrypted, still sent after Stop
    SEND_HEAD = 1,  // the request head
    SEND_BODY = 2,  // caller data, chunk framing and files
};

struct SEND_SOURCE
{
    HANDLE hFile = INVALID_HANDLE_VALUE; // a file source; invalid for a memory block
    const BYTE* pData = nullptr;         // a memory block; null for a file
    std::int64_t nSize = 0;              // for a file, its size when it was queued
    BOOL bInProgress = FALSE;
    DWORD nKind = SEND_BODY;
    SEND_RELEASE_CALLBACK pfnRelease = nullptr;
};

// Plain bytes per piece of a memory block or file on a plain connection.
constexpr DWORD SEND_PIECE_SIZE = 32768;

class CSendInformation
{
public:
    explicit CSendInformation(CSession* pSession);
    ~CSendInformation();
    CSendInformation(const CSendInformation&) = delete;
    CSendInformation& operator=(const CSendInformation&) = delete;

    // Queue a memory block / a file; 0 on success, else the error flags. A block refused because
    // the queue is stopped stays the caller's (its release callback is not called).
    DWORD AddSource(const void* pData, std::int64_t nSize, SEND_RELEASE_CALLBACK pfnRelease, DWORD nKind);
    DWORD AddSource(const CString& strPath);

    // Drops every queued source and re-opens the queue. The send-complete event is not touched.
    void Clear();
    // From now on only TLS tokens are accepted.
    void Stop();
    // The connection is gone: what is still queued never goes out. Caller data left behind
    // counts as a failed send; whoever waits for the queue is woken. The sources stay until the
    // next Clear, as a send still posted may read its piece until its completion.
    void EndOfConnection();

    // Posts the next send when none is outstanding: prepares the next piece (reading files,
    // encrypting under TLS) when the current one is finished. 0, or the error flags; a failed
    // WSASend call force-closes the session once this thread no longer holds the queue lock.
    DWORD WSASend();

    // Records a send completion of `nBytes` bytes of the current piece.
    void OnSent(DWORD nBytes);

    bool IsStopped();
    bool IsSendFailed();
    // Every queued source went out whole and no send is posted: nothing of the request is left
    // on its way, so the connection may carry another one.
    bool SentWhole();
    HANDLE SendCompleteEvent() const { return m_hSendComplete.Get(); }

    CSession* const m_pSession;
    CLock m_lock;
    BOOL m_bStop = FALSE;
    BOOL m_bSendFailed = FALSE;
    const BYTE* m_pPiece = nullptr;
    DWORD m_nPieceLength = 0;
    DWORD m_nPieceSent = 0;
    int m_nPieceSource = 0;
    std::list<SEND_SOURCE*> m_SourceList;
    SEND_SOURCE* m_pCurrent = nullptr;
    std::int64_t m_nPosition = 0;
    YCommon::CScopedKernelHandle m_hSendComplete;

private:
    // WSASend with the lock held; sets `bForceClose` instead of closing under the lock.
    DWORD PostLocked(bool& bForceClose);
    DWORD StartLocked(SEND_SOURCE* pSource, bool& bForceClose);
    // Prepares the next piece of the current source: 0, or the failure flag.
    DWORD PreparePieceLocked();
    DWORD FailLocked(DWORD nFlag);
    static void Release(SEND_SOURCE* pSource);
    void ClearLocked();
};

} // namespace YNetwork
