/*
 * Fetches a component's manifest and files from the update server through the network library.
 * Each public call builds a URL and arms a session result on its own stack. It then hands that
 * result to Request, which submits a session to the client's manager and blocks until the result's
 * event, the cancel event or the time limit fires. Request reports success through its out flag,
 * and the public methods turn any failure into a network exception. DownloadUpdate ties one such
 * client to the generic download path for a single job.
 */
#include "UpdateServerClient.h"

#include "EngineContext.h"
#include "NetworkErrors.h"
#include "Session.h"
#include "SessionResult.h"
#include "UpdateExceptions.h"
#include "UpdatePackage.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

UpdateServerClient::UpdateServerClient(const CString& host, std::uint16_t port, HANDLE hCancelEvent,
                                       const RequestTimeLimits& limits)
    : m_strHost(host), m_nPort(port), m_hCancelEvent(hCancelEvent), m_limits(limits)
{
    m_manager.AddSessionPool(&m_pool);
    // A manager that did not start fails each request by itself.
    m_manager.Start();
}

UpdateServerClient::~UpdateServerClient()
{
    // The body runs before any member is destroyed, and m_pool, declared after m_manager, is
    // destroyed first, so the manager's threads are stopped before the pool they used goes away.
    m_manager.Stop();
}

int UpdateServerClient::Request(const CString& url, YNetwork::CHTTPSessionResult& result,
                                DWORD limitMilliseconds, bool& succeeded)
{
    succeeded = false;
    // With no free session the call returns 0 with succeeded false, which callers report as "...
    // fail - 0".
    YNetwork::CSession* pSession = m_pool.GetAvailableSession(url);
    if (pSession == nullptr)
    {
        return 0;
    }
    pSession->m_pResult = &result;
    pSession->SetURL(url);
    m_manager.Request(pSession);

    const HANDLE events[] = {result.m_hEvent.Get(), m_hCancelEvent};
    // Without a cancel event only the result's event is awaited; with one, index 1 means the job
    // was canceled.
    const DWORD count = m_hCancelEvent != nullptr ? 2 : 1;
    const DWORD waited = ::WaitForMultipleObjects(count, events, FALSE, limitMilliseconds);
    if (waited == WAIT_OBJECT_0)
    {
        // A completed 204 returns 204 with succeeded true; a completed 404 returns 404 with
        // succeeded false; an incomplete response returns 0.
        succeeded = result.m_bCompleted && result.m_nStatusCode >= 200 && result.m_nStatusCode <= 299;
        return result.m_bCompleted ? result.m_nStatusCode : 0;
    }

    // Given up (time limit, cancel or a failed wait): the request still runs on
    // the result, which lives on the caller's stack. Its connection is closed,
    // which completes it; should that not happen in time, stopping the manager
    // ends every thread that could touch it.
    result.m_nError |= YNetwork::ERROR_NETWORK_WAIT_TIMEOUT;
    pSession->RequestClose();
    // Waits up to closeMilliseconds (10000 by default) for the closed connection to complete the
    // result before the caller's frame, which holds it, can unwind.
    if (::WaitForSingleObject(result.m_hEvent.Get(), m_limits.closeMilliseconds) != WAIT_OBJECT_0)
    {
        m_manager.Stop();
    }
    // The cancel exception is thrown only after the close wait, so the unwinding stack no longer
    // has a request writing into its result.
    if (waited == WAIT_OBJECT_0 + 1)
    {
        throw AutoUpdateCancelJobException();
    }
    return 0;
}

std::string UpdateServerClient::GetFileInfo(const std::wstring& product, const std::wstring& packageType,
                                            const std::wstring& channel)
{
    CString url;
    url.Format(L"https://%s:%u/tolka/kovex/%s/%s/fileinfo_%s", m_strHost.GetString(),
               static_cast<unsigned>(m_nPort), product.c_str(), packageType.c_str(), channel.c_str());
    YNetwork::CHTTPSessionResult result;
    bool succeeded = false;
    const int status = Request(url, result, m_limits.baseMilliseconds, succeeded);
    if (!succeeded)
    {
        throw kovex::KOVEXCommonNetworkException(fmt::format("GetFileInfo fail - {}", status));
    }
    // A missing or empty body yields an empty string rather than an error; the caller judges
    // whether the manifest is usable.
    if (result.m_pBuffer == nullptr || result.m_nRecvSize <= 0)
    {
        return std::string();
    }
    const size_t size = static_cast<size_t>(result.m_nRecvSize);
    // Stops at the first NUL: a 10-byte body with a NUL at index 6 gives a 6-character string.
    return std::string(result.m_pBuffer, std::find(result.m_pBuffer, result.m_pBuffer + size, '\0'));
}

bool UpdateServerClient::DownloadFile(const std::wstring& product, const std::wstring& packageType,
                                      const kovex::_FileInfoFile& entry, YCommon::CScopedFileHandle file)
{
    CString url;
    url.Format(L"https://%s:%u/tolka/kovex/%s/%s/%s", m_strHost.GetString(), static_cast<unsigned>(m_nPort),
               product.c_str(), packageType.c_str(), entry.hash.c_str());
    YNetwork::CHTTPSessionResult result;
    result.m_hOutputFile = std::move(file);
    // More bytes than the manifest lists can only be a wrong body: they are not written.
    result.m_nMaxFileSize = entry.size > 0 ? entry.size : 0;
    bool succeeded = false;
    // The limit grows with the entry's size: with the defaults, a 1048576-byte file gets 120000 +
    // 1048576 / 32768 * 1000 = 152000 ms.
    const int status = Request(url, result, m_limits.ForFile(entry.size), succeeded);
    if (!succeeded)
    {
        // The too-large text takes precedence over the status, because a body cut off at the cap
        // carries no useful status.
        if (result.m_bFileTooLarge)
            throw kovex::KOVEXCommonNetworkException(
                fmt::format("DownloadFile fail - body longer than the entry's {} bytes", entry.size));
        throw kovex::KOVEXCommonNetworkException(fmt::format("DownloadFile fail - {}", status));
    }
    return true;
}

UpdatePackage DownloadUpdate(const EngineJob& job, const CString& host, std::uint16_t port,
                             const CString& product, const CString& packageType, const CString& channel)
{
    // The client lives for the whole download and is destroyed, stopping its manager, whether
    // DownloadUpdateFrom returns or throws.
    UpdateServerClient client(host, port, job.hCancelEvent);
    return DownloadUpdateFrom(client, job, product, packageType, channel);
}
