// The blocking client's socket headers must come before <windows.h>.
#include "BlockingHttpClient.h"

#include "DirectDownload.h"

#include "Codesign.h"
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

// Returned and logged for every failure that is not a cancel; callers get no finer error.
constexpr DWORD DIRECT_DOWNLOAD_FAIL = 17000;

} // namespace

DWORD CopyWithDirectDownload(const kovex::FileInfo& fileInfo, const kovex::_FileInfoFile& entry, CNewFile& newFile,
                             HANDLE cancelEvent)
{
    // Delegates with default-constructed limits, which are the normal download's bounds.
    return CopyWithDirectDownload(fileInfo, entry, newFile, cancelEvent, RequestTimeLimits{});
}

DWORD CopyWithDirectDownload(const kovex::FileInfo& fileInfo, const kovex::_FileInfoFile& entry, CNewFile& newFile,
                             HANDLE cancelEvent, const RequestTimeLimits& limits)
{
    const EngineContext settings = GetEngineContext();
    CString url;
    // The URL ends in the entry's hash, which the manifest reader keeps only when it is
    // hexadecimal digits, so it cannot change the path.
    url.Format(L"https://%ls:%d/tolka/kovex/%ls/%ls/%ls", settings.strProgramIP.GetString(),
               static_cast<int>(settings.nProgramPort), fileInfo.basic.program.c_str(),
               fileInfo.basic.platform.c_str(), entry.hash.c_str());

    std::int64_t received = 0;
    std::int64_t size = -1;
    std::wstring digest;
    DWORD error = newFile.CreateForWriter();
    if (error == ERROR_SUCCESS)
    {
        NetworkLibrary::REQUEST_INFO request;
        request.m_strDownloadFile = newFile.Path();
        // The bounds of the normal download of this entry.
        request.m_nMaxFileSize = std::max<std::int64_t>(entry.size, 0);
        request.m_nTimeLimitMs = limits.ForFile(entry.size);
        request.m_hCancelEvent = cancelEvent;
        unsigned char* body = NetworkLibrary::GetInternetData(url, received, &request);
        // A body is only returned in memory, which this request does not ask for.
        std::free(body);
        // Tested after the request returns: a cancel during the transfer discards the partial file
        // and throws instead of returning the failure code.
        if (cancelEvent != nullptr && IsJobCanceled(cancelEvent))
        {
            newFile.Discard();
            throw AutoUpdateCancelJobException();
        }
        // Reopen yields the written file's digest and size, which the test below compares with the
        // manifest.
        error = newFile.Reopen(digest, size);
    }

    // Every check must hold: the bytes received, the size on disk, the digest and, for a codesign
    // entry, a retried signature check; && stops at the first failure, so only a matching file is
    // checked for its signature.
    const bool accepted = error == ERROR_SUCCESS && received == entry.size && size == entry.size &&
                          IsEntryDigest(entry.hash, digest) &&
                          (!entry.codesign || TryTaskRepeatedly([&]() -> std::uint32_t {
                                                  return VerifyCodesignOfOpenFile(newFile.Handle(), newFile.Path());
                                              }) == CODESIGN_VALID);
    if (accepted)
        return 0;
    // Any failed check discards the new file, and the destination is left as it was.
    newFile.Discard();
    GetLogger().Warn(
        fmt::format("Copy with direct download fail (GetInternetData): {}", DIRECT_DOWNLOAD_FAIL));
    return DIRECT_DOWNLOAD_FAIL;
}
