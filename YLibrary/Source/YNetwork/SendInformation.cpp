/*
 * Queues data to send on a session's connection and sends it through overlapped WSASend one piece
 * at a time; each source is a memory buffer or an open file. Sources wait in m_SourceList in
 * order. Only the first source added to an empty list starts the chain. After each completed send,
 * OnSent records the bytes and WSASend posts the rest of the piece or prepares the next one. On a
 * TLS session every source except SEND_TOKEN is encrypted piece by piece. m_hSendComplete is set
 * when the queue drains, fails or stops, and is reset when a new chain starts. m_lock guards all
 * of this state, and a force close runs only after that lock is released.
 */
#include "SendInformation.h"

#include "FileHelpers.h"
#include "NetworkErrors.h"
#include "NetworkTrace.h"
#include "Session.h"
#include "Ssl.h"

#include <algorithm>

namespace YNetwork
{

// Release callback for buffers made with new BYTE[]; it runs when the source is done or cleared.
void FreeSendBuffer(void* data)
{
    delete[] static_cast<BYTE*>(data);
}

// A manual-reset event created signalled: with nothing queued, sending counts as complete.
CSendInformation::CSendInformation(CSession* pSession)
    : m_pSession(pSession), m_hSendComplete(::CreateEventW(nullptr, TRUE, TRUE, nullptr))
{
}

// Queued sources are released, and the event is set so no thread keeps waiting on this queue.
CSendInformation::~CSendInformation()
{
    {
        CLockGuard guard(m_lock);
        ClearLocked();
    }
    if (m_hSendComplete)
        ::SetEvent(m_hSendComplete.Get());
}

// Frees everything a source holds: its file handle, its data through the release callback when one
// was given, and the record itself.
void CSendInformation::Release(SEND_SOURCE* pSource)
{
    if (pSource->hFile != INVALID_HANDLE_VALUE)
        ::CloseHandle(pSource->hFile);
    if (pSource->pfnRelease != nullptr)
        pSource->pfnRelease(const_cast<BYTE*>(pSource->pData));
    delete pSource;
}

// Drops every source and resets the piece state and both flags. A caller that wants the queue to
// stay stopped must set m_bStop again afterwards, as PostLocked does.
void CSendInformation::ClearLocked()
{
    for (SEND_SOURCE* pSource : m_SourceList)
        Release(pSource);
    m_SourceList.clear();
    m_bStop = FALSE;
    m_bSendFailed = FALSE;
    m_pPiece = nullptr;
    m_nPieceLength = 0;
    m_nPieceSent = 0;
    m_nPieceSource = 0;
    m_pCurrent = nullptr;
    m_nPosition = 0;
}

void CSendInformation::Clear()
{
    CLockGuard guard(m_lock);
    ClearLocked();
}

void CSendInformation::Stop()
{
    CLockGuard guard(m_lock);
    m_bStop = TRUE;
}

// The connection has ended, so no more body data is accepted. Sending counts as failed if any
// source other than a token was still queued, because that data was never completed. The event is
// set so that waiters return.
void CSendInformation::EndOfConnection()
{
    CLockGuard guard(m_lock);
    m_bStop = TRUE;
    for (const SEND_SOURCE* pSource : m_SourceList)
        if (pSource->nKind != SEND_TOKEN)
            m_bSendFailed = TRUE;
    ::SetEvent(m_hSendComplete.Get());
}

bool CSendInformation::IsStopped()
{
    CLockGuard guard(m_lock);
    return m_bStop != FALSE;
}

bool CSendInformation::IsSendFailed()
{
    CLockGuard guard(m_lock);
    return m_bSendFailed != FALSE;
}

// True only when nothing is queued, nothing failed and no send is still posted, so a completion
// still on its way counts as not done.
bool CSendInformation::SentWhole()
{
    CLockGuard guard(m_lock);
    return m_SourceList.empty() && !m_bSendFailed && !m_pSession->m_SendContext.bPosted.load();
}

// The data is used in place for unencrypted pieces, so it must stay valid until the source is sent
// or cleared.
DWORD CSendInformation::AddSource(const void* pData, std::int64_t nSize, SEND_RELEASE_CALLBACK pfnRelease,
                                  DWORD nKind)
{
    bool bForceClose = false;
    DWORD nResult = 0;
    {
        CLockGuard guard(m_lock);
        // Once stopped, only tokens are still accepted.
        if (m_bStop && nKind != SEND_TOKEN)
            return ERROR_NETWORK_SEND_STOP;
        auto* pSource = new SEND_SOURCE;
        pSource->pData = static_cast<const BYTE*>(pData);
        pSource->nSize = nSize;
        pSource->nKind = nKind;
        pSource->pfnRelease = pfnRelease;
        m_SourceList.push_back(pSource);
        // With other sources queued, the running chain reaches this one when they are done; only a
        // source that finds the queue empty starts sending here.
        if (m_SourceList.size() != 1)
            return 0;
        nResult = StartLocked(pSource, bForceClose);
    }
    // The close takes the close lock before this one: never force-close while holding it.
    if (bForceClose)
        return m_pSession->ForceClose();
    return nResult;
}

// Queues a file to be sent from its start; the handle opened here is closed when the source is
// released.
DWORD CSendInformation::AddSource(const CString& strPath)
{
    bool bForceClose = false;
    DWORD nResult = 0;
    {
        CLockGuard guard(m_lock);
        if (m_bStop)
            return ERROR_NETWORK_SEND_STOP;
        // Read and write sharing keeps the open from failing while another handle has the file
        // open for writing.
        HANDLE hFile = ::CreateFileW(strPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (hFile == INVALID_HANDLE_VALUE)
        {
            const DWORD dwError = ::GetLastError();
            CTraceLog::Log(L"NetworkError",
                           L"Error: ERROR_NETWORK_CREATEFILE(%d), FilePath: %s, SessionID: %d, %S in %S %d",
                           dwError, strPath, m_pSession->GetSessionID(), YNET_WHERE);
            // A file that cannot be opened fails the whole request: the flag and the system code
            // are recorded and the connection is asked to close, while the queue is left as it
            // was.
            m_pSession->AddError(ERROR_NETWORK_CREATEFILE);
            m_pSession->m_nLastError = dwError;
            m_pSession->RequestClose();
            return ERROR_NETWORK_CREATEFILE;
        }
        auto* pSource = new SEND_SOURCE;
        pSource->hFile = hFile;
        // The size is taken by path after opening, and the sending runs until this many bytes have
        // been read.
        pSource->nSize = YCommon::GetFileSizeByPath(strPath);
        pSource->nKind = SEND_BODY;
        m_SourceList.push_back(pSource);
        if (m_SourceList.size() != 1)
            return 0;
        nResult = StartLocked(pSource, bForceClose);
    }
    if (bForceClose)
        return m_pSession->ForceClose();
    return nResult;
}

// Makes pSource current at position 0 with no piece, so PostLocked's first test holds (0 sent of
// 0) and it prepares the first piece.
DWORD CSendInformation::StartLocked(SEND_SOURCE* pSource, bool& bForceClose)
{
    m_pCurrent = pSource;
    pSource->bInProgress = TRUE;
    m_nPosition = 0;
    m_pPiece = nullptr;
    m_nPieceLength = 0;
    m_nPieceSent = 0;
    m_nPieceSource = 0;
    ::ResetEvent(m_hSendComplete.Get());
    return PostLocked(bForceClose);
}

// Posts the rest of the current piece, or the next piece, after OnSent has recorded a completion;
// it does nothing while a send is still posted.
DWORD CSendInformation::WSASend()
{
    bool bForceClose = false;
    DWORD nResult = 0;
    {
        CLockGuard guard(m_lock);
        nResult = PostLocked(bForceClose);
    }
    if (bForceClose)
        return m_pSession->ForceClose();
    return nResult;
}

// Records a completed send. A partial send leaves m_nPieceSent below m_nPieceLength, so the next
// post sends the rest of the same piece; for example, a 1000-byte record may go out as 600 bytes
// and then 400.
void CSendInformation::OnSent(DWORD nBytes)
{
    CLockGuard guard(m_lock);
    m_pSession->m_SendContext.nTransferred = nBytes;
    m_pSession->m_SendContext.bPosted = 0;
    m_nPieceSent += nBytes;
    YNET_TRACE(L"%S - SessionID: %d, SentPacketSize: %d / %d", "YNetwork::CNetworkManager::OnSend",
               m_pSession->GetSessionID(), m_nPieceSent, m_nPieceLength);
}

// Stops the queue, marks it failed, wakes waiters and asks for the close; queued sources stay
// until they are cleared.
DWORD CSendInformation::FailLocked(DWORD nFlag)
{
    CTraceLog::Log(L"NetworkError", L"SendData Error: 0x%X, SessionID: %d, %S in %S %d", nFlag,
                   m_pSession->GetSessionID(), YNET_WHERE);
    m_pSession->AddError(nFlag);
    m_bStop = TRUE;
    m_bSendFailed = TRUE;
    ::SetEvent(m_hSendComplete.Get());
    m_pSession->RequestClose();
    return nFlag;
}

// Prepares the piece at m_nPosition of the current source. m_nPieceLength is what goes on the wire
// and m_nPieceSource is how many source bytes that covers. With TLS the record is longer than its
// plain text, and the position must advance by source bytes.
DWORD CSendInformation::PreparePieceLocked()
{
    SEND_SOURCE* pSource = m_pCurrent;
    const std::int64_t nRest = pSource->nSize - m_nPosition;
    CSSL* pSSL = m_pSession->m_pSSL;
    // Tokens go out unencrypted even on a TLS session.
    const bool bEncrypt = pSSL != nullptr && pSource->nKind != SEND_TOKEN;

    if (pSource->hFile == INVALID_HANDLE_VALUE)
    {
        const BYTE* pFrom = pSource->pData + m_nPosition;
        if (bEncrypt)
        {
            // At most one TLS message of the source is copied into the plain-text buffer and
            // encrypted there.
            const DWORD nTake = static_cast<DWORD>(std::min<std::int64_t>(pSSL->MaxMessageSize(), nRest));
            BYTE* pPlain = pSSL->PlainTextBuffer();
            if (nTake == 0 || pPlain == nullptr)
                return FailLocked(ERROR_NETWORK_SSL_ENCRYPT);
            memcpy(pPlain, pFrom, nTake);
            DWORD nLength = nTake;
            const BYTE* pRecord = pSSL->Encrypt(nLength);
            if (pRecord == nullptr)
                return FailLocked(ERROR_NETWORK_SSL_ENCRYPT);
            m_pPiece = pRecord;
            m_nPieceLength = nLength;
            m_nPieceSource = static_cast<int>(nTake);
        }
        else
        {
            // Without TLS the piece points straight into the caller's data with no copy, up to
            // SEND_PIECE_SIZE bytes.
            const DWORD nTake = static_cast<DWORD>(std::min<std::int64_t>(SEND_PIECE_SIZE, nRest));
            m_pPiece = pFrom;
            m_nPieceLength = nTake;
            m_nPieceSource = static_cast<int>(nTake);
        }
        m_nPieceSent = 0;
        return 0;
    }

    // File sources report progress before each read; the final report, with TRUE, comes from
    // PostLocked when the file is done.
    m_pSession->UpdateSendProgress(m_nPosition, FALSE);
    BYTE* pInto = nullptr;
    DWORD nWant = 0;
    if (bEncrypt)
    {
        pInto = pSSL->PlainTextBuffer();
        nWant = static_cast<DWORD>(std::min<std::int64_t>(pSSL->MaxMessageSize(), nRest));
        if (pInto == nullptr || nWant == 0)
            return FailLocked(ERROR_NETWORK_SSL_ENCRYPT);
    }
    else
    {
        // One read buffer per session, made on first use and reused for every file piece.
        if (m_pSession->m_pFileBuffer == nullptr)
            m_pSession->m_pFileBuffer = new BYTE[SEND_PIECE_SIZE];
        pInto = m_pSession->m_pFileBuffer;
        nWant = static_cast<DWORD>(std::min<std::int64_t>(SEND_PIECE_SIZE, nRest));
    }
    DWORD nRead = 0;
    // Reads continue from the file pointer, so pieces follow one another in order without seeking.
    if (!::ReadFile(pSource->hFile, pInto, nWant, &nRead, nullptr) || nRead == 0)
    {
        // A file that shrank since it was queued ends early: as much a failure as a read error.
        const DWORD dwError = nRead == 0 && ::GetLastError() == 0 ? ERROR_HANDLE_EOF : ::GetLastError();
        m_pSession->m_nLastError = dwError;
        CTraceLog::Log(L"NetworkError", L"SendData ReadFile Error(%d) - SessionID: %d, %S in %S %d", dwError,
                       m_pSession->GetSessionID(), YNET_WHERE);
        return FailLocked(ERROR_NETWORK_READFILE);
    }
    if (bEncrypt)
    {
        DWORD nLength = nRead;
        const BYTE* pRecord = pSSL->Encrypt(nLength);
        if (pRecord == nullptr)
        {
            CTraceLog::Log(L"NetworkError", L"SendData ReadFile Error - SessionID: %d, %S in %S %d",
                           m_pSession->GetSessionID(), YNET_WHERE);
            return FailLocked(ERROR_NETWORK_SSL_ENCRYPT);
        }
        m_pPiece = pRecord;
        m_nPieceLength = nLength;
    }
    else
    {
        m_pPiece = pInto;
        m_nPieceLength = nRead;
    }
    m_nPieceSource = static_cast<int>(nRead);
    m_nPieceSent = 0;
    return 0;
}

// Moves the queue past a fully sent piece and posts the next send. For example, a 100-byte memory
// source sent in one piece without TLS: after 100 of 100 bytes are sent, m_nPosition goes from 0
// to 100 and reaches the size, the source is released, and with nothing else queued the event is
// set.
DWORD CSendInformation::PostLocked(bool& bForceClose)
{
    // Only a finished piece, or the empty one StartLocked leaves, moves the queue on; a partly
    // sent piece is posted again below from m_nPieceSent.
    if (m_nPieceSent == m_nPieceLength && m_pCurrent != nullptr)
    {
        for (;;)
        {
            m_nPosition += m_nPieceSource;
            m_nPieceSource = 0;
            YNET_TRACE(L"%S - SessionID: %d, SentSourceSize: %I64d / %I64d", __FUNCTION__,
                       m_pSession->GetSessionID(), m_nPosition, m_pCurrent->nSize);
            if (m_nPosition >= m_pCurrent->nSize)
            {
                if (m_pCurrent->hFile != INVALID_HANDLE_VALUE)
                    m_pSession->UpdateSendProgress(m_nPosition, TRUE);
                // Only the source that was started is released; bInProgress marks it at the front
                // of the list.
                if (!m_SourceList.empty() && m_SourceList.front()->bInProgress)
                {
                    Release(m_SourceList.front());
                    m_SourceList.pop_front();
                }
                m_pPiece = nullptr;
                m_nPieceLength = 0;
                m_nPieceSent = 0;
                m_nPieceSource = 0;
                if (m_SourceList.empty())
                {
                    YNET_TRACE(L"WSASend Complete. SessionID: %d", m_pSession->GetSessionID());
                    m_pCurrent = nullptr;
                    ::SetEvent(m_hSendComplete.Get());
                    return 0;
                }
                m_pCurrent = m_SourceList.front();
                m_pCurrent->bInProgress = TRUE;
                // The next source starts at 0, and the loop's next pass adds an m_nPieceSource of
                // 0, so an empty source is released at once without any send.
                m_nPosition = 0;
                continue;
            }
            // After a stop, a body source is not prepared; the stop branch below drops it with the
            // rest of the queue.
            if (m_bStop && m_pCurrent->nKind != SEND_TOKEN)
                break;
            const DWORD nFailure = PreparePieceLocked();
            if (nFailure != 0)
                return nFailure;
            break;
        }
    }

    if (m_pCurrent == nullptr)
        return 0;
    if (m_bStop && m_pCurrent->nKind != SEND_TOKEN)
    {
        CTraceLog::Log(L"NetworkError", L"SendData Stop. SessionID: %d, %S in %S %d",
                       m_pSession->GetSessionID(), YNET_WHERE);
        m_pSession->AddError(ERROR_NETWORK_SEND_STOP);
        // ClearLocked also clears the stop and failure flags, which is why they are set again
        // right after it.
        ClearLocked();
        m_bStop = TRUE;
        m_bSendFailed = TRUE;
        ::SetEvent(m_hSendComplete.Get());
        return ERROR_NETWORK_SEND_STOP;
    }

    IO_CONTEXT& context = m_pSession->m_SendContext;
    // One send at a time per session: while one is posted, its completion continues the chain.
    if (context.bPosted.load())
        return 0;
    ZeroMemory(&context.overlapped, sizeof(context.overlapped));
    context.bPosted = 1;
    // The send is tied to the current connection number, which is passed to WithSocket together
    // with the send itself.
    context.nConnection = m_pSession->ConnectionNumber();
    context.pBuffer = reinterpret_cast<char*>(const_cast<BYTE*>(m_pPiece)) + m_nPieceSent;
    context.nBufferLength = m_nPieceLength - m_nPieceSent;
    WSABUF buffer{context.nBufferLength, context.pBuffer};
    // Counted before posting, because the completion may reach a worker before WSASend returns;
    // the count is undone when the post fails.
    ++m_pSession->m_nPendingPackets;
    const int nError = m_pSession->WithSocket(context.nConnection, [&](SOCKET hSocket) {
        if (::WSASend(hSocket, &buffer, 1, nullptr, 0, &context.overlapped, nullptr) == 0)
            return 0;
        const int nFailure = ::WSAGetLastError();
        // WSA_IO_PENDING means the send was started and will complete later.
        return nFailure == WSA_IO_PENDING ? 0 : nFailure;
    });
    if (nError != 0)
    {
        --m_pSession->m_nPendingPackets;
        context.bPosted = 0;
        CTraceLog::Log(FailureCategory(), L"WSASend Error: %d - SessionID: %d, %S in %S %d", nError,
                       m_pSession->GetSessionID(), YNET_WHERE);
        m_pSession->m_nLastError = static_cast<DWORD>(nError);
        // The force close is left to the caller, which runs it after releasing m_lock.
        bForceClose = true;
        return ERROR_NETWORK_FORCE_CLOSE;
    }
    YNET_TRACE(L"WSASend SessionID: %d", m_pSession->GetSessionID());
    return 0;
}

} // namespace YNetwork
