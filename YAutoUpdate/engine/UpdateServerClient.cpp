#include "UpdateServerClient.h"

#include "EngineContext.h"
#include "NetworkErrors.h"
#include "ProcessLogger.h"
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
    // No thread of the manager runs after Stop: given-up results can go with the client.
    m_manager.Stop();
}

int UpdateServerClient::Request(const CString& url, std::unique_ptr<YNetwork::CHTTPSessionResult>& result,
                                DWORD limitMilliseconds, bool& succeeded)
{
    succeeded = false;
    YNetwork::CSession* pSession = m_pool.GetAvailableSession(url);
    if (pSession == nullptr)
    {
        return 0;
    }
    // The client's limit is the request's deadline in the library too, so that it also
    // bounds the name lookup and the connect, which run before the wait below.
    m_manager.SetRequestDeadline(limitMilliseconds);
    pSession->m_pResult = result.get();
    pSession->SetURL(url);
    m_manager.Request(pSession);

    const HANDLE events[] = {result->m_hEvent.Get(), m_hCancelEvent};
    const DWORD count = m_hCancelEvent != nullptr ? 2 : 1;
    const DWORD waited = ::WaitForMultipleObjects(count, events, FALSE, limitMilliseconds);
    if (waited == WAIT_OBJECT_0)
    {
        succeeded = result->m_bCompleted && result->m_nStatusCode >= 200 && result->m_nStatusCode <= 299;
        if (!succeeded)
        {
            LogFailure(result->m_nError);
        }
        return result->m_bCompleted ? result->m_nStatusCode : 0;
    }

    // Given up (time limit, cancel or a failed wait): the request still runs on the
    // result. Its connection is closed, which completes it; until that is seen, the
    // result stays with the client.
    pSession->RequestClose();
    const bool closed = ::WaitForSingleObject(result->m_hEvent.Get(), m_limits.closeMilliseconds) == WAIT_OBJECT_0;
    if (waited == WAIT_OBJECT_0 + 1)
    {
        if (!closed)
        {
            m_abandonedResults.push_back(std::move(result));
        }
        throw AutoUpdateCancelJobException();
    }
    LogFailure(YNetwork::ERROR_NETWORK_WAIT_TIMEOUT | (closed ? result->m_nError : 0));
    if (!closed)
    {
        m_abandonedResults.push_back(std::move(result));
    }
    return 0;
}

void UpdateServerClient::LogFailure(DWORD networkError) const
{
    // A host configured with user information ("user:password@host") keeps it out of the log.
    CString host = m_strHost;
    const int at = host.ReverseFind(L'@');
    if (at >= 0)
    {
        host = host.Mid(at + 1);
    }
    CString line;
    line.Format(L"Update server request fail - host: %ls, port: %u, network error: 0x%X", host.GetString(),
                static_cast<unsigned>(m_nPort), static_cast<unsigned>(networkError));
    GetLogger().Error(line);
}

std::string UpdateServerClient::GetFileInfo(const std::wstring& product, const std::wstring& packageType,
                                            const std::wstring& channel)
{
    CString url;
    url.Format(L"https://%s:%u/tolka/kovex/%s/%s/fileinfo_%s", m_strHost.GetString(),
               static_cast<unsigned>(m_nPort), product.c_str(), packageType.c_str(), channel.c_str());
    auto result = std::make_unique<YNetwork::CHTTPSessionResult>();
    bool succeeded = false;
    const int status = Request(url, result, m_limits.baseMilliseconds, succeeded);
    if (!succeeded)
    {
        throw kovex::KOVEXCommonNetworkException(fmt::format("GetFileInfo fail - {}", status));
    }
    if (result->m_pBuffer == nullptr || result->m_nRecvSize <= 0)
    {
        return std::string();
    }
    const size_t size = static_cast<size_t>(result->m_nRecvSize);
    return std::string(result->m_pBuffer, std::find(result->m_pBuffer, result->m_pBuffer + size, '\0'));
}

bool UpdateServerClient::DownloadFile(const std::wstring& product, const std::wstring& packageType,
                                      const kovex::_FileInfoFile& entry, YCommon::CScopedFileHandle file)
{
    // The hash ends the URL and names the cache file: the manifest reader's rule holds here too.
    if (!kovex::IsHexDigest(entry.hash))
    {
        throw kovex::KOVEXCommonNetworkException("DownloadFile fail - invalid hash");
    }
    CString url;
    url.Format(L"https://%s:%u/tolka/kovex/%s/%s/%s", m_strHost.GetString(), static_cast<unsigned>(m_nPort),
               product.c_str(), packageType.c_str(), entry.hash.c_str());
    auto result = std::make_unique<YNetwork::CHTTPSessionResult>();
    result->m_hOutputFile = std::move(file);
    // More bytes than the manifest lists can only be a wrong body: they are not written.
    result->m_nMaxFileSize = entry.size > 0 ? entry.size : 0;
    bool succeeded = false;
    const int status = Request(url, result, m_limits.ForFile(entry.size), succeeded);
    if (!succeeded)
    {
        // The status comes first: an error page longer than the entry is still that error.
        if (result && result->m_bFileTooLarge)
        {
            const int received = result->m_nStatusCode;
            if (received < 200 || received > 299)
            {
                throw kovex::KOVEXCommonNetworkException(fmt::format("DownloadFile fail - {}", received));
            }
            throw kovex::KOVEXCommonNetworkException(
                fmt::format("DownloadFile fail - body longer than the entry's {} bytes", entry.size));
        }
        throw kovex::KOVEXCommonNetworkException(fmt::format("DownloadFile fail - {}", status));
    }
    return true;
}

UpdatePackage DownloadUpdate(const EngineJob& job, const CString& host, std::uint16_t port,
                             const CString& product, const CString& packageType, const CString& channel)
{
    UpdateServerClient client(host, port, job.hCancelEvent);
    return DownloadUpdateFrom(client, job, product, packageType, channel);
}
