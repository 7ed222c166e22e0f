#include "KnownFolders.h"

#include "Lock.h"
#include "LongPaths.h"
#include "RecordedProfiles.h"
#include "SystemApi.h"
#include "UserSession.h"

#include <shlobj.h>

#include <vector>

namespace YCommon
{
namespace
{

// The folder with a trailing "\", or empty text when the system cannot name it.
CString AskSpecialFolder(int csidl)
{
    wchar_t buffer[MAX_PATH] = {};
    if (!::SHGetSpecialFolderPathW(nullptr, buffer, csidl, FALSE) || buffer[0] == L'\0')
        return CString();
    CString folder(buffer);
    folder += L'\\';
    return folder;
}

// One lazily filled folder. The lock keeps two first callers from writing the same text at
// once; an empty answer is not kept, so the next call asks again.
class CCachedFolder
{
public:
    explicit CCachedFolder(int csidl) : m_nCsidl(csidl) {}

    CString Get()
    {
        CLockGuard guard(m_lock);
        if (m_strFolder.IsEmpty())
            m_strFolder = AskSpecialFolder(m_nCsidl);
        return m_strFolder;
    }

private:
    const int m_nCsidl;
    CLock m_lock;
    CString m_strFolder;
};

// Puts the thread back to the process's own identity on every way out of the scope.
struct CRevertToSelfOnExit
{
    CRevertToSelfOnExit() = default;
    CRevertToSelfOnExit(const CRevertToSelfOnExit&) = delete;
    CRevertToSelfOnExit& operator=(const CRevertToSelfOnExit&) = delete;
    ~CRevertToSelfOnExit() { CurrentSystemApi().RevertToSelf(); }
};

CString Append(CString folder, const CString& subPath)
{
    if (!subPath.IsEmpty())
        folder += subPath;
    return folder;
}

} // namespace

CString GetLocalAppDataPath(CString subPath)
{
    static CCachedFolder s_folder(CSIDL_LOCAL_APPDATA);
    return Append(s_folder.Get(), subPath);
}

CString GetProgramFilesPath(CString subPath)
{
    static CCachedFolder s_folder(CSIDL_PROGRAM_FILES);
    return Append(s_folder.Get(), subPath);
}

CurrentUserLocalAppData FindCurrentUserLocalAppData()
{
    const SystemApi& api = CurrentSystemApi();
    // The process's own rights, asked before the thread acts as anyone else. A token that cannot
    // be asked counts as LocalSystem's.
    const bool moreRightsThanUser = IsUserAdmin() || RunsAsLocalSystem(api, ::GetCurrentProcess(), true);
    CurrentUserLocalAppData found;
    std::vector<BYTE> user;
    {
        // On failure the thread keeps the process's own token, so the same question then names
        // the process user's folder: that is the intended fall-back.
        const CRevertToSelfOnExit revert;
        ImpersonateCurrentUser();
        found.folder = AskSpecialFolder(CSIDL_LOCAL_APPDATA);
        if (moreRightsThanUser)
            user = EffectiveUserSid(api);
    }
    if (!moreRightsThanUser || found.folder.IsEmpty())
        return found;
    const std::wstring profile = user.empty() ? std::wstring() : RecordedProfileFolder(user.data());
    if (!profile.empty() && IsPathWithinFolder(found.folder, CString(profile.c_str())))
        return found;
    found.refusedFolder = found.folder;
    found.profileFolder = profile.c_str();
    found.folder.Empty();
    return found;
}

CString GetCurrentUserLocalAppDataPath(CString subPath)
{
    const CurrentUserLocalAppData found = FindCurrentUserLocalAppData();
    if (!found.refusedFolder.IsEmpty())
        return CString();
    return Append(found.folder, subPath);
}

} // namespace YCommon
