#include "ProductFolders.h"

#include "KnownFolders.h"

#include <shlobj.h>

namespace
{

CString Created(const CString& folder)
{
    // An existing folder is the normal case; any other failure shows at the caller's use.
    ::SHCreateDirectoryExW(nullptr, folder, nullptr);
    return folder;
}

} // namespace

CString GetUserDataFolder()
{
    // The user's folder is looked up as that user; the folder is created as the process.
    return Created(YCommon::GetCurrentUserLocalAppDataPath(L"KOVEX\\"));
}

CString GetDumpFolder()
{
    return Created(GetUserDataFolder() + L"Dump\\");
}

CString GetUpdaterFolder(const CString& name)
{
    return Created(GetUserDataFolder() + L"Updater\\" + name + L"\\");
}

CString GetLogFolder()
{
    return Created(GetUserDataFolder() + L"Logs\\");
}
