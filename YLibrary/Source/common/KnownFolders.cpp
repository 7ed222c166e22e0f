#include "KnownFolders.h"

#include "Lock.h"
#include "SystemApi.h"
#include "UserSession.h"

#include <shlobj.h>

#include <utility>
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

// One lazily found folder. The lock keeps two first callers from writing the same text at
// once; a folder not named, or refused, is not kept, so the next call asks again.
class CCachedFolder
{
public:
    explicit CCachedFolder(UserSetFolder (*find)()) : m_find(find) {}

    UserSetFolder Get()
    {
        CLockGuard guard(m_lock);
        if (!m_found.folder.IsEmpty())
            return m_found;
        const UserSetFolder found = m_find();
        if (!found.folder.IsEmpty())
            m_found = found;
        return found;
    }

private:
    UserSetFolder (*const m_find)();
    CLock m_lock;
    UserSetFolder m_found;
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
    static CCachedFolder s_folder(&FindLocalAppData);
    const CString folder = s_folder.Get().folder;
    return folder.IsEmpty() ? CString() : Append(folder, subPath);
}

UserSetFolder FindLocalAppData()
{
    // The shell answers for the thread's user, so that is whose profile the folder must lie in.
    const CString folder = AskSpecialFolder(CSIDL_LOCAL_APPDATA);
    return TakeUserSetFolder(folder, {EffectiveUserSid(CurrentSystemApi())});
}

CString GetProgramFilesPath(CString subPath)
{
    // The system names it; no user's setting does.
    static CCachedFolder s_folder([] {
        UserSetFolder named;
        named.folder = AskSpecialFolder(CSIDL_PROGRAM_FILES);
        return named;
    });
    return Append(s_folder.Get().folder, subPath);
}

UserSetFolder FindCurrentUserLocalAppData()
{
    CString folder;
    std::vector<BYTE> user;
    {
        // On failure the thread keeps the process's own token, so the same questions then name
        // the process user's folder: that is the intended fall-back.
        const CRevertToSelfOnExit revert;
        ImpersonateCurrentUser();
        folder = AskSpecialFolder(CSIDL_LOCAL_APPDATA);
        user = EffectiveUserSid(CurrentSystemApi());
    }
    // The process's own rights are asked once the thread acts as the process again.
    return TakeUserSetFolder(folder, {std::move(user)});
}

CString GetCurrentUserLocalAppDataPath(CString subPath)
{
    const UserSetFolder found = FindCurrentUserLocalAppData();
    if (!found.refusedFolder.IsEmpty())
        return CString();
    return Append(found.folder, subPath);
}

} // namespace YCommon
