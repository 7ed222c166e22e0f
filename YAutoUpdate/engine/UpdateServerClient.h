#pragma once
// The update server over HTTPS: a component's manifest and each file it lists.
// One client per component update, used by the update worker alone; each
// request blocks the caller until the network library completes it, the time
// limit passes or the job is canceled.
// The network library's socket headers must come before <windows.h>.
#include "NetworkManager.h"
#include "SessionPool.h"

#include "FileInfo.h"
#include "UpdateSource.h"

#include <windows.h>

#include <atlstr.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace YNetwork
{
class CHTTPSessionResult;
}

// How long one request may take: the base, plus one second for every
// `bytesPerSecond` bytes of the file being downloaded (a slow but moving link
// still finishes a large file).
struct RequestTimeLimits
{
    DWORD baseMilliseconds = 120000;
    std::uint64_t bytesPerSecond = 32 * 1024;
    // After a request was given up, how long its connection may take to close.
    DWORD closeMilliseconds = 10000;

    // The limit for downloading a file of `size` bytes.
    DWORD ForFile(std::int64_t size) const
    {
        const std::uint64_t bytes = size > 0 ? static_cast<std::uint64_t>(size) : 0;
        const std::uint64_t limit =
            baseMilliseconds + bytes / std::max<std::uint64_t>(bytesPerSecond, 1) * 1000;
        return static_cast<DWORD>(std::min<std::uint64_t>(limit, INFINITE - 1));
    }
};

class UpdateServerClient : public IUpdateSource
{
public:
    // Starts the client's network manager. hCancelEvent (may be null) is the
    // job's cancel event: when it is set during a request, the request is given
    // up and the job is canceled.
    UpdateServerClient(const CString& host, std::uint16_t port, HANDLE hCancelEvent = nullptr,
                       const RequestTimeLimits& limits = {});
    // Returns once every thread of the network manager has ended.
    ~UpdateServerClient() override;
    UpdateServerClient(const UpdateServerClient&) = delete;
    UpdateServerClient& operator=(const UpdateServerClient&) = delete;

    // GET "https://<host>:<port>/tolka/kovex/<product>/<package
    // type>/fileinfo_<channel>": the body up to its first NUL. Throws
    // kovex::KOVEXCommonNetworkException "GetFileInfo fail - <status>" (0 when no
    // complete response arrived), AutoUpdateCancelJobException when canceled.
    std::string GetFileInfo(const std::wstring& product, const std::wstring& packageType,
                            const std::wstring& channel) override;
    // GET ".../<product>/<package type>/<hash>" into `file`. Returns true;
    // throws as GetFileInfo does, with "DownloadFile fail - <status>".
    bool DownloadFile(const std::wstring& product, const std::wstring& packageType,
                      const kovex::_FileInfoFile& entry, YCommon::CScopedFileHandle file) override;

private:
    // Runs one GET on `result` (armed by the caller) and returns the HTTP status
    // when the response completed with 200 to 299, else 0 or the status received.
    int Request(const CString& url, YNetwork::CHTTPSessionResult& result, DWORD limitMilliseconds,
                bool& succeeded);

    CString m_strHost;
    std::uint16_t m_nPort;
    HANDLE m_hCancelEvent;
    RequestTimeLimits m_limits;
    YNetwork::CNetworkManager m_manager;
    YNetwork::CHTTPSessionPool m_pool;
};
