#include "ProductFolders.h"

#include "ProcessLogger.h"

namespace
{

const wchar_t USER_DATA_FOLDER[] = L"KOVEX\\";

// `whose`: "User's" for the logged-on user's folder, "Process user's" for the process's own.
CString RefusalLine(const wchar_t* whose, const YCommon::UserSetFolder& found)
{
    if (found.refusedFolder.IsEmpty())
        return CString();
    return CString(whose) + L" local app data lies outside the user's profile folder, refused: " +
           YCommon::DescribeRefusal(found);
}

// The user's folder is looked up as that user; the folders below it are created as the process.
// The process logger's own folder reports no refusal: the logger reports it itself.
CString Created(const CString& subPath, bool logRefusal = true)
{
    const CString localAppData =
        logRefusal ? FindUserLocalAppData().folder : YCommon::FindCurrentUserLocalAppData().folder;
    if (localAppData.IsEmpty())
        return CString();
    // An existing folder is the normal case; any failure shows at the caller's use.
    YCommon::OpenFolderChain(localAppData, subPath, true);
    return localAppData + subPath;
}

// "KOVEX\Updater\<name>\"
CString UpdaterSubPath(const CString& name)
{
    return CString(USER_DATA_FOLDER) + L"Updater\\" + name + L"\\";
}

} // namespace

YCommon::UserSetFolder FindUserLocalAppData()
{
    YCommon::UserSetFolder found = YCommon::FindCurrentUserLocalAppData();
    if (!found.refusedFolder.IsEmpty())
        GetLogger().Error(RefusalLine(L"User's", found));
    return found;
}

CString LocalAppDataRefusal()
{
    return RefusalLine(L"User's", YCommon::FindCurrentUserLocalAppData());
}

CString ProcessLocalAppDataRefusal()
{
    // Only while the folder that the process keeps is refused; asked anew for the folders to name.
    if (!YCommon::GetLocalAppDataPath().IsEmpty())
        return CString();
    return RefusalLine(L"Process user's", YCommon::FindLocalAppData());
}

CString GetUserDataFolder()
{
    return Created(USER_DATA_FOLDER);
}

CString GetDumpFolder()
{
    return Created(CString(USER_DATA_FOLDER) + L"Dump\\");
}

CString GetUpdaterFolder(const CString& name)
{
    return Created(UpdaterSubPath(name));
}

UpdaterFolderLookup LookUpUpdaterFolder(const CString& name)
{
    UpdaterFolderLookup lookup;
    lookup.localAppData = FindUserLocalAppData().folder;
    lookup.subPath = UpdaterSubPath(name);
    lookup.exists = !lookup.localAppData.IsEmpty() &&
                    static_cast<bool>(YCommon::OpenFolderChain(lookup.localAppData, lookup.subPath, false));
    return lookup;
}

CString MakeUpdaterFolder(const UpdaterFolderLookup& lookup)
{
    if (lookup.localAppData.IsEmpty())
        return CString();
    if (!lookup.exists)
        YCommon::OpenFolderChain(lookup.localAppData, lookup.subPath, true);
    return lookup.localAppData + lookup.subPath;
}

CString GetLogFolder()
{
    return Created(CString(USER_DATA_FOLDER) + L"Logs\\", false);
}

YCommon::CSafeFolder HoldUpdaterFolder(const CString& name, bool create)
{
    return HoldUpdaterFolder(FindUserLocalAppData(), name, create);
}

YCommon::CSafeFolder HoldUpdaterFolder(const YCommon::UserSetFolder& localAppData, const CString& name, bool create,
                                       CString* linkRefused)
{
    if (localAppData.folder.IsEmpty())
    {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return YCommon::CSafeFolder();
    }
    // Level by level, so that a refusal can name the folder refused.
    const auto fail = [linkRefused](const CString& refused) {
        const DWORD error = ::GetLastError();
        if (error == YCommon::ERROR_LINK_REFUSED && linkRefused != nullptr)
            *linkRefused = refused;
        ::SetLastError(error);
        return YCommon::CSafeFolder();
    };
    YCommon::CSafeFolder folder = YCommon::OpenFolderChain(localAppData.folder, CString(), false);
    if (!folder)
        return fail(localAppData.folder);
    const CString subPath = UpdaterSubPath(name);
    int start = 0;
    for (CString level = subPath.Tokenize(L"\\", start); start >= 0; level = subPath.Tokenize(L"\\", start))
    {
        YCommon::CSafeFolder next = folder.Subfolder(level, create);
        if (!next)
            return fail(folder.Path() + L"\\" + level);
        folder = std::move(next);
    }
    return folder;
}
