// The last fall-back of the file replacement: the file fetched again from the program's update
// server into a new file beside its destination, which it replaces only when it is the file the
// manifest names.
// The blocking client's socket headers must come before <windows.h>.
#include "BlockingHttpClient.h"

#include "FileReplacement.h"

#include "Codesign.h"
#include "EngineContext.h"
#include "PathMacros.h"
#include "ProcessLogger.h"
#include "TaskRetry.h"
#include "TextConversion.h"

#include <fmt/format.h>

#include <cstdlib>

namespace
{

constexpr DWORD DIRECT_DOWNLOAD_FAIL = 17000;

} // namespace

DWORD CopyWithDirectDownload(const kovex::FileInfo& fileInfo, const kovex::_FileInfoFile& entry,
                             const CString& destination)
{
    const EngineContext settings = GetEngineContext();
    CString url;
    url.Format(L"https://%ls:%d/tolka/kovex/%ls/%ls/%ls", settings.strProgramIP.GetString(),
               static_cast<int>(settings.nProgramPort), fileInfo.basic.program.c_str(),
               fileInfo.basic.platform.c_str(), entry.hash.c_str());

    // The bytes land beside the destination, which keeps its old bytes until they are checked.
    const CDestinationFolder folder(destination, IsUnderUserWritableRoot(entry.path));
    CNewFile download(folder);
    std::int64_t received = 0;
    std::int64_t size = -1;
    std::wstring digest;
    DWORD error = download.CreateForWriter();
    if (error == ERROR_SUCCESS)
    {
        NetworkLibrary::REQUEST_INFO request;
        request.m_strDownloadFile = download.Path();
        unsigned char* body = NetworkLibrary::GetInternetData(YCommon::ToAnsiString(url), received, &request);
        // A body is only returned in memory, which this request does not ask for.
        std::free(body);
        error = download.Reopen(digest, size);
    }

    const bool accepted = error == ERROR_SUCCESS && received == entry.size && size == entry.size &&
                          IsEntryDigest(entry.hash, digest) &&
                          (!entry.codesign || TryTaskRepeatedly([&]() -> std::uint32_t {
                                                  return VerifyCodesignOfOpenFile(download.Handle(), download.Path());
                                              }) == CODESIGN_VALID);
    if (accepted && download.RenameOverDestination(error))
        return 0;
    GetLogger().Warn(
        fmt::format("Copy with direct download fail (GetInternetData): {}", DIRECT_DOWNLOAD_FAIL));
    return DIRECT_DOWNLOAD_FAIL;
}
