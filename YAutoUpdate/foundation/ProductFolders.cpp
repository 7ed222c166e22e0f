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
    return Created(CString(USER_DATA_FOLDER) + L"Updater\\" + name + L"\\");
}

CString GetLogFolder()
{
    return Created(CString(USER_DATA_FOLDER) + L"Logs\\");
}

YCommon::CSafeFolder HoldUpdaterFolder(const CString& name, bool create)
{
    return YCommon::OpenFolderChain(YCommon::GetCurrentUserLocalAppDataPath(),
                                    CString(USER_DATA_FOLDER) + L"Updater\\" + name, create);
}
