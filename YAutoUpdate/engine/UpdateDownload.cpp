#include "UpdatePackage.h"

#include "Codesign.h"
#include "DuplicateDestinations.h"
#include "FilePlacement.h"
#include "PathMacros.h"
#include "ProcessLogger.h"
#include "ProductFolders.h"
#include "RandomText.h"
#include "SafeFolderFiles.h"
#include "TaskRetry.h"
#include "TextConversion.h"
#include "UpdateExceptions.h"
#include "UserSetFolders.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

namespace
{

std::string Ansi(const std::wstring& text)
{
    return std::string(static_cast<const char*>(YCommon::ToAnsiString(CString(text.c_str()))));
}

// The cache entry `name`, held against writers, when it holds the manifest's bytes. The entry lies
// in the user's folder: it is opened as the install opens it (no link followed, a single name), and
// held while it is measured, read and its signature checked, so that no more than the manifest's
// size is read and the bytes checked are the bytes held. `size` receives what it holds, when given
// (-1 when it cannot be opened).
YCommon::CScopedFileHandle OpenEntryBytes(const YCommon::CSafeFolder& cache, const CString& name,
                                          const kovex::_FileInfoFile& entry, std::int64_t* size = nullptr)
{
    YCommon::CScopedFileHandle file = cache.Open(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    LARGE_INTEGER length{};
    const bool measured = file && ::GetFileSizeEx(file.Get(), &length);
    if (size != nullptr)
        *size = measured ? length.QuadPart : -1;
    if (measured && length.QuadPart == entry.size && IsEntryDigest(entry.hash, DigestOfOpenFile(file.Get())))
        return file;
    return YCommon::CScopedFileHandle();
}

// A name for the entry's download that nobody can foresee, so that nobody can take it first:
// "<hash>.<16 random hexadecimal digits>". Empty when the system's generator fails.
CString FreshCacheName(const kovex::_FileInfoFile& entry)
{
    const std::wstring random = YCommon::RandomHexText(8);
    return random.empty() ? CString() : CString((entry.hash + L"." + random).c_str());
}

bool IsFreshCacheName(const std::wstring& name)
{
    const size_t dot = name.find(L'.');
    return dot != std::wstring::npos && name.size() - dot - 1 == 16 && kovex::IsHexDigest(name.substr(0, dot)) &&
           kovex::IsHexDigest(name.substr(dot + 1));
}

// A download under a name of its own is looked up by no later run, and a run killed or stopped
// before its install leaves it: each goes before this run downloads, by its name alone.
void RemoveFreshNamedDownloads(const YCommon::CSafeFolder& cache)
{
    std::vector<CString> names;
    {
        WIN32_FIND_DATAW found{};
        const YCommon::CScopedFindHandle find(
            ::FindFirstFileExW(cache.Path() + L"\\*", FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
        if (!find)
            return;
        do
        {
            if (IsFreshCacheName(found.cFileName))
                names.emplace_back(found.cFileName);
        } while (::FindNextFileW(find.Get(), &found));
    }
    for (const CString& name : names)
    {
        if (cache.RemoveName(name))
            GetLogger().Debug(L"Remove download left under a name of its own: " + name);
        else
            GetLogger().Warn(YCommon::CStringOf(fmt::format(
                L"Remove download left under a name of its own fail ({}): {}", ::GetLastError(), name.GetString())));
    }
}

// The new, empty cache entry for the entry's download, and its name: the entry's own name, freed
// first of whatever stands there, by that name alone (a link, a folder, or a second name of a file
// elsewhere included). Where the name cannot be freed or taken (a link to a folder where the system
// will not take the link alone, a name someone else keeps "delete pending", a name planted again at
// once), the download goes under a name of its own instead. The file is this process's, open only
// to readers besides: nobody else holds a handle that could write into it while it downloads or
// later.
YCommon::CScopedFileHandle CreateCacheEntry(const YCommon::CSafeFolder& cache, const kovex::_FileInfoFile& entry,
                                            CString& name)
{
    constexpr DWORD ACCESS = GENERIC_READ | GENERIC_WRITE;
    name = entry.hash.c_str();
    YCommon::CScopedFileHandle file;
    if (cache.RemoveName(name))
        file = cache.Open(name, ACCESS, FILE_SHARE_READ, CREATE_NEW);
    if (file)
        return file;
    const DWORD taken = ::GetLastError();
    name = FreshCacheName(entry);
    if (!name.IsEmpty())
        file = cache.Open(name, ACCESS, FILE_SHARE_READ, CREATE_NEW);
    if (!file)
    {
        throw kovex::KOVEXCommonNetworkException(fmt::format(
            "DownloadFile fail - cache entry cannot be created: {} ({})", Ansi(entry.path), ::GetLastError()));
    }
    GetLogger().Warn(YCommon::CStringOf(fmt::format(L"Cache entry name is taken ({}), download under {}", taken,
                                                    name.GetString())));
    return file;
}

// Brings the entry's file into the cache and returns it held, as OpenEntryBytes holds it, with the
// name it has there. A downloaded file stays in the cache only when it is the file the manifest
// describes: corrupt or substituted bytes would otherwise be installed, and reused on later runs.
YCommon::CScopedFileHandle DownloadEntry(IUpdateSource& source, const std::wstring& product,
                                         const std::wstring& packageType, const YCommon::CSafeFolder& cache,
                                         const kovex::_FileInfoFile& entry, CString& name)
{
    YCommon::CScopedFileHandle file = CreateCacheEntry(cache, entry, name);
    try
    {
        source.DownloadFile(product, packageType, entry, std::move(file));
    }
    catch (...)
    {
        // Whatever part of the body arrived is of no use to a later run.
        cache.RemoveName(name);
        throw;
    }
    std::int64_t size = -1;
    YCommon::CScopedFileHandle held = OpenEntryBytes(cache, name, entry, &size);
    if (held)
        return held;
    // The cache is in the user's folder: an elevated launcher removes only the name, never what
    // a link planted under it leads to.
    cache.RemoveName(name);
    throw kovex::KOVEXCommonNetworkException(
        fmt::format("DownloadFile fail - file does not match its entry: {} ({} bytes)", Ansi(entry.path), size));
}

// The cache is in the user's folder and the launcher may have more rights than that user: the
// folder is held from the user's local application data down, so that a link or junction planted
// on the way ends the step rather than receive the files. A local application data that the user
// pointed outside the profile, or a link on the way, is neither the server's failure nor the
// network's: it is told as the refusal it is, naming the folder.
YCommon::CSafeFolder HoldCacheFolder(const CString& product)
{
    const YCommon::UserSetFolder localAppData = FindUserLocalAppData();
    if (!localAppData.refusedFolder.IsEmpty())
    {
        throw AutoUpdateNotHandledException(
            std::string("Download cache fail - the user's local app data is refused: ") +
            YCommon::ToAnsiString(YCommon::DescribeRefusal(localAppData)).GetString());
    }
    CString linkRefused;
    YCommon::CSafeFolder folder = HoldUpdaterFolder(localAppData, product, true, &linkRefused);
    if (!folder)
    {
        const DWORD error = ::GetLastError();
        if (error == YCommon::ERROR_LINK_REFUSED)
            throw AutoUpdateNotHandledException(
                "Download cache fail - " +
                (linkRefused == localAppData.folder
                     ? "the user's local app data is refused: " + Ansi(linkRefused.GetString()) +
                           " (reached through a link or junction)"
                     : "a folder on the way to the download cache is refused: " + Ansi(linkRefused.GetString()) +
                           " (a link or junction)"));
        throw kovex::KOVEXCommonNetworkException(
            fmt::format("DownloadFile fail - download cache cannot be opened: {} ({})",
                        Ansi(std::wstring(product)), error));
    }
    return folder;
}

} // namespace

std::wstring CacheNameOf(const kovex::_FileInfoFile& entry)
{
    return entry.cacheName.empty() ? entry.hash : entry.cacheName;
}

bool HashBeginsWithDigest(const std::wstring& hash, const CString& digest)
{
    const size_t length = static_cast<size_t>(digest.GetLength());
    return hash.size() >= length && hash.compare(0, length, static_cast<const wchar_t*>(digest), length) == 0;
}

UpdatePackage DownloadUpdateFrom(IUpdateSource& source, const EngineJob& job, const CString& product,
                                 const CString& packageType, const CString& channel)
{
    const std::wstring productText(product);
    const std::wstring packageTypeText(packageType);

    UpdatePackage package;
    kovex::FileInfo& fileInfo = package.fileInfo;
    const int parsed =
        fileInfo.Parse(source.GetFileInfo(productText, packageTypeText, std::wstring(channel)));
    // A manifest that did not parse, or names no program or version, would have an empty
    // version recorded and a "Use_" value written without a program name.
    if (fileInfo.basic.program.empty() || fileInfo.basic.version.empty())
    {
        throw kovex::KOVEXCommonNetworkException(
            fmt::format("GetFileInfo fail - invalid fileinfo {}", parsed));
    }
    // Installing the other entries would leave the component half old, half new, under the new
    // version's number.
    if (!fileInfo.rejected_files.empty())
    {
        throw kovex::KOVEXCommonNetworkException(
            fmt::format("GetFileInfo fail - invalid hash of {}", Ansi(fileInfo.rejected_files.front())));
    }
    // A stream of a file is that file under another spelling, or bytes hidden beside it.
    const std::wstring stream = FindStreamDestination(fileInfo);
    if (!stream.empty())
    {
        throw kovex::KOVEXCommonNetworkException(
            fmt::format("GetFileInfo fail - invalid path of {}", Ansi(stream)));
    }
    // Two records for one file: the same text installs whichever the map keeps, another
    // spelling flips the file between the two versions on every run.
    const std::wstring duplicate = FindDuplicateDestination(fileInfo);
    if (!duplicate.empty())
    {
        throw kovex::KOVEXCommonNetworkException(
            fmt::format("GetFileInfo fail - duplicate destination of {}", Ansi(duplicate)));
    }
    fileInfo.basic.platform = packageTypeText;
    GetLogger().Debug(CString(L"Download fileinfo complete - ") + fileInfo.basic.version.c_str());

    // Finding the cache folder acts as the logged-on user and walks the folders down to it, which
    // takes about as long as hashing a few files: it is done while the other threads hash. The
    // folder is made, when missing, only once the selection allows it, as before.
    UpdaterFolderLookup cacheLookup;
    std::vector<kovex::_FileInfoFile> selected =
        SelectEntriesToUpdate(fileInfo, UpdateCheckThreadCount(fileInfo.filelist.size()),
                              [&] { cacheLookup = LookUpUpdaterFolder(product); });
    if (!selected.empty() && !GetEngineContext().bAdmin)
    {
        throw AutoUpdateNoPermissionException("Download needed for update program. Restart with admin");
    }

    const CString cacheFolder = MakeUpdaterFolder(cacheLookup);
    const YCommon::CSafeFolder cache = selected.empty() ? YCommon::CSafeFolder() : HoldCacheFolder(product);
    if (cache)
        RemoveFreshNamedDownloads(cache);
    const size_t total = fileInfo.filelist.size();
    for (size_t i = 0; i < selected.size(); ++i)
    {
        kovex::_FileInfoFile& entry = selected[i];
        const CString entryText = CString(entry.path.c_str()) + L" / " + entry.hash.c_str();
        GetLogger().Info(L"Download file start, " + entryText);
        ThrowIfJobCanceled(job.hCancelEvent);
        PostJobProgress(job.hDialog, static_cast<int>(i * 100 / (2 * total)), ExpandPathMacros(entry.path));

        CString name = entry.hash.c_str();
        YCommon::CScopedFileHandle held = OpenEntryBytes(cache, name, entry);
        if (!held)
            held = DownloadEntry(source, productText, packageTypeText, cache, entry, name);
        if (name != entry.hash.c_str())
            entry.cacheName = name.GetString();
        if (entry.codesign)
        {
            const CString path = cacheFolder + name;
            const std::uint32_t code =
                TryTaskRepeatedly([&] { return VerifyCodesignOfOpenFile(held.Get(), path); });
            if (code != 0)
            {
                throw AutoUpdateInvalidCodesignException(Ansi(entry.path), code);
            }
        }
        GetLogger().Debug(L"Download file complete, " + entryText);
    }
    PostJobProgress(job.hDialog, 100);

    package.files = std::move(selected);
    return package;
}
