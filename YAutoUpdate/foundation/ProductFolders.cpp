#include "ProductFolders.h"

#include "KnownFolders.h"

namespace
{

const wchar_t USER_DATA_FOLDER[] = L"KOVEX\\";

// The user's folder is looked up as that user; the folders below it are created as the process.
CString Created(const CString& subPath)
{
    const CString localAppData = YCommon::GetCurrentUserLocalAppDataPath();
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
    lookup.localAppData = YCommon::GetCurrentUserLocalAppDataPath();
    lookup.subPath = UpdaterSubPath(name);
    lookup.exists = static_cast<bool>(YCommon::OpenFolderChain(lookup.localAppData, lookup.subPath, false));
    return lookup;
}

CString MakeUpdaterFolder(const UpdaterFolderLookup& lookup)
{
    if (!lookup.exists)
        YCommon::OpenFolderChain(lookup.localAppData, lookup.subPath, true);
    return lookup.localAppData + lookup.subPath;
}

CString GetLogFolder()
{
    return Created(CString(USER_DATA_FOLDER) + L"Logs\\");
}

YCommon::CSafeFolder HoldUpdaterFolder(const CString& name, bool create)
{
    CString subPath = UpdaterSubPath(name);
    subPath.TrimRight(L'\\');
    return YCommon::OpenFolderChain(YCommon::GetCurrentUserLocalAppDataPath(), subPath, create);
}
