// The last fall-back of the file replacement: the file fetched again from the program's update
// server, straight into its destination, and kept only when it is the file the manifest names.
// The blocking client's socket headers must come before <windows.h>.
#include "BlockingHttpClient.h"

#include "FileReplacement.h"

#include "Codesign.h"
#include "Digest.h"
#include "EngineContext.h"
#include "ProcessLogger.h"
#include "TaskRetry.h"
#include "UpdateExceptions.h"
#include "UpdateServerClient.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace
{

constexpr DWORD DIRECT_DOWNLOAD_FAIL = 17000;

// The manifest names the file by its digest: a download is the file only when the entry's text
// begins with the digest of what arrived (a digest that cannot be computed matches nothing).
bool MatchesDigest(const kovex::_FileInfoFile& entry, const CString& path)
{
    const CString digest = YCommon::GetSHA512OfFile(path);
    return !digest.IsEmpty() &&
           entry.hash.compare(0, static_cast<std::size_t>(digest.GetLength()), digest.GetString()) == 0;
}

} // namespace

DWORD CopyWithDirectDownload(const kovex::FileInfo& fileInfo, const kovex::_FileInfoFile& entry,
                             const CString& destination, HANDLE cancelEvent)
{
    return CopyWithDirectDownload(fileInfo, entry, destination, cancelEvent, RequestTimeLimits{});
}

DWORD CopyWithDirectDownload(const kovex::FileInfo& fileInfo, const kovex::_FileInfoFile& entry,
                             const CString& destination, HANDLE cancelEvent, const RequestTimeLimits& limits)
{
    const EngineContext settings = GetEngineContext();
    CString url;
    url.Format(L"https://%ls:%d/tolka/kovex/%ls/%ls/%ls", settings.strProgramIP.GetString(),
               static_cast<int>(settings.nProgramPort), fileInfo.basic.program.c_str(),
               fileInfo.basic.platform.c_str(), entry.hash.c_str());

    NetworkLibrary::REQUEST_INFO request;
    request.m_strDownloadFile = destination;
    // The bounds of the normal download of this entry.
    request.m_nMaxFileSize = std::max<std::int64_t>(entry.size, 0);
    request.m_nTimeLimitMs = limits.ForFile(entry.size);
    request.m_hCancelEvent = cancelEvent;
    std::int64_t received = 0;
    unsigned char* body = NetworkLibrary::GetInternetData(url, received, &request);
    // A body is only returned in memory, which this request does not ask for.
    std::free(body);
    if (cancelEvent != nullptr && IsJobCanceled(cancelEvent))
    {
        ::DeleteFileW(destination.GetString());
        throw AutoUpdateCancelJobException();
    }

    const bool accepted = received == entry.size && MatchesDigest(entry, destination) &&
                          (!entry.codesign || TryTaskRepeatedly([&]() -> std::uint32_t {
                                                  return VerifyCodesign(destination);
                                              }) == CODESIGN_VALID);
    if (accepted)
        return 0;
    GetLogger().Warn(
        fmt::format("Copy with direct download fail (GetInternetData): {}", DIRECT_DOWNLOAD_FAIL));
    ::DeleteFileW(destination.GetString());
    return DIRECT_DOWNLOAD_FAIL;
}
