#include "KnownFolders.h"

#include "Lock.h"
#include "SystemApi.h"
#include "UserSession.h"

#include <shlobj.h>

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

CString GetCurrentUserLocalAppDataPath(CString subPath)
{
    // On failure the thread keeps the process's own token, so the same question then names
    // the process user's folder: that is the intended fall-back.
    CString folder;
    {
        const CRevertToSelfOnExit revert;
        ImpersonateCurrentUser();
        folder = AskSpecialFolder(CSIDL_LOCAL_APPDATA);
    }
    return Append(folder, subPath);
}

} // namespace YCommon
