#include "PathMacros.h"

#include "LongPaths.h"
#include "ModulePaths.h"
#include "PathHelpers.h"
#include "ProductFolders.h"
#include "RecordedProfiles.h"
#include "SystemApi.h"
#include "TextConversion.h"
#include "UpdateExceptions.h"
#include "UserSession.h"
#include "UserSetFolders.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace
{

struct CoTaskMemFreer
{
    void operator()(wchar_t* memory) const noexcept { ::CoTaskMemFree(memory); }
};

CString AskKnownFolder(REFKNOWNFOLDERID id)
{
    wchar_t* raw = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(id, 0, nullptr, &raw);
    const std::unique_ptr<wchar_t, CoTaskMemFreer> path(raw);
    return SUCCEEDED(result) && path != nullptr ? CString(path.get()) : CString();
}

// The system's folders, which no user's setting names, do not move while the launcher runs, and a
// manifest names hundreds of files in them (asking costs about 0.2 ms under Wine): each is asked
// once. One that cannot be named is asked again next time.
CString KnownFolder(REFKNOWNFOLDERID id)
{
    static std::mutex lock;
    static std::vector<std::pair<GUID, CString>> found;
    {
        const std::lock_guard<std::mutex> guard(lock);
        for (const auto& [known, folder] : found)
            if (::IsEqualGUID(known, id))
                return folder;
    }
    const CString folder = AskKnownFolder(id);
    if (!folder.IsEmpty())
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (std::none_of(found.begin(), found.end(),
                         [&](const auto& entry) { return ::IsEqualGUID(entry.first, id); }))
            found.emplace_back(id, folder);
    }
    return folder;
}

CString UserProfileFolder()
{
    wchar_t buffer[260] = {};
    const DWORD length = ::GetEnvironmentVariableW(L"USERPROFILE", buffer, 260);
    // A value that does not fit reports the size it needs, which is at least the buffer's.
    return length == 0 || length >= 260 ? CString() : CString(buffer, static_cast<int>(length));
}

// Only ASCII letters fold: the macros are ASCII, and the rest keeps its case.
bool StartsWithMacro(const std::wstring& path, const wchar_t* macro)
{
    const size_t length = wcslen(macro);
    if (path.size() < length)
    {
        return false;
    }
    for (size_t i = 0; i < length; ++i)
    {
        wchar_t c = path[i];
        if (c >= L'a' && c <= L'z')
        {
            c = static_cast<wchar_t>(c - L'a' + L'A');
        }
        if (c != macro[i])
        {
            return false;
        }
    }
    return true;
}

CString LastNameOf(const std::wstring& rest)
{
    const size_t slash = rest.find_last_of(L"\\/");
    return CString(slash == std::wstring::npos ? rest.c_str() : rest.c_str() + slash + 1);
}

// `rest` in the profile folder that the process's environment names. That environment holds the
// user's own variables, which the user may set, so the user could point a privileged run's files
// anywhere: where the process has more rights than the user, the folder must pass
// TakeEnvironmentProfileFolder (inside a recorded profile of the process's user or of the logged-on
// user); otherwise the step that asks fails. A value that cannot be used counts as empty, which
// puts the rest at the root of the current drive: outside as well.
CString InUserProfile(const std::wstring& rest)
{
    const CString profile = UserProfileFolder();
    const YCommon::UserSetFolder taken =
        YCommon::TakeEnvironmentProfileFolder(profile.IsEmpty() ? CString(L"\\") : profile);
    if (!taken.refusedFolder.IsEmpty())
        throw AutoUpdateNotHandledException(
            std::string("Expand path fail - the user's profile folder (USERPROFILE) is refused: ") +
            YCommon::ToAnsiString(YCommon::DescribeRefusal(taken)).GetString());
    return profile + L"\\" + rest.c_str();
}

// `rest` in the logged-on user's local application data. A folder refused there (the user pointed
// the setting outside the profile) fails the step that asks, rather than send its files there.
CString InUserLocalAppData(const std::wstring& rest)
{
    const YCommon::UserSetFolder found = FindUserLocalAppData();
    if (!found.refusedFolder.IsEmpty())
        throw AutoUpdateNotHandledException(
            std::string("Expand path fail - the user's local app data is refused: ") +
            YCommon::ToAnsiString(found.refusedFolder).GetString());
    return found.folder + rest.c_str();
}

struct Macro
{
    const wchar_t* text;
    int kind;
};
enum
{
    Fonts,
    System32,
    Windows,
    User,
    ProgramFiles,
    YCommonFolder,
    AppDataLocal,
};
const Macro MACROS[] = {
    {L"%FONTS%\\", Fonts},
    {L"%SYSTEM32%\\", System32},
    {L"%WINDOWS%\\", Windows},
    {L"%USER%\\", User},
    {L"%PROGRAM_FILES%\\", ProgramFiles},
    {L"%YCOMMON%\\", YCommonFolder},
    {L"%APPDATA_LOCAL%\\", AppDataLocal},
};

} // namespace

CString ExpandPathMacros(const std::wstring& path)
{
    for (const Macro& macro : MACROS)
    {
        if (!StartsWithMacro(path, macro.text))
        {
            continue;
        }
        const std::wstring rest = path.substr(wcslen(macro.text));
        switch (macro.kind)
        {
        case Fonts:
            return KnownFolder(FOLDERID_Fonts) + L"\\" + LastNameOf(rest);
        case System32:
            return KnownFolder(FOLDERID_System) + L"\\" + rest.c_str();
        case Windows:
            return KnownFolder(FOLDERID_Windows) + L"\\" + rest.c_str();
        case User:
            return InUserProfile(rest);
        case ProgramFiles:
            return KnownFolder(FOLDERID_ProgramFiles) + L"\\" + rest.c_str();
        case YCommonFolder:
            return KnownFolder(FOLDERID_ProgramFiles) + L"\\TOLKA Rarar\\YCommon\\" + rest.c_str();
        default:
            return InUserLocalAppData(rest);
        }
    }
    return YCommon::GetModuleFolderPath() + path.c_str();
}

bool IsUnderUserWritableRoot(const std::wstring& path)
{
    return StartsWithMacro(path, L"%USER%\\") || StartsWithMacro(path, L"%APPDATA_LOCAL%\\");
}

std::vector<CString> InstallRoots()
{
    // Each root is what its macro expands to, less a name put after it; paths without a macro
    // land in the launcher's folder.
    std::vector<CString> roots;
    const auto add = [&](const std::wstring& path) {
        CString expanded;
        try
        {
            expanded = ExpandPathMacros(path + L"x");
        }
        catch (const AutoUpdateNotHandledException&)
        {
            // The user's profile or local application data refused: nothing the launcher writes
            // lies there.
            return;
        }
        const CString folder = YCommon::GetFullPath(expanded.Left(expanded.GetLength() - 1)).c_str();
        if (!folder.IsEmpty() && folder.GetLength() > 3)
            roots.push_back(folder.Right(1) == L"\\" ? folder.Left(folder.GetLength() - 1) : folder);
    };
    for (const Macro& macro : MACROS)
        add(macro.text);
    add(std::wstring());
    return roots;
}

bool IsUnderInstallRoot(const CString& path, const std::vector<CString>& roots)
{
    const std::wstring full = YCommon::GetFullPath(path);
    for (const CString& root : roots)
    {
        const int length = root.GetLength();
        if (full.size() > static_cast<std::size_t>(length) + 1 && full[static_cast<std::size_t>(length)] == L'\\' &&
            ::CompareStringOrdinal(full.c_str(), length, root.GetString(), length, TRUE) == CSTR_EQUAL)
            return true;
    }
    return false;
}

namespace
{

// Whether `path` lies inside `profile`, a recorded profile folder: the rule a user's setting is
// taken by (UserSetFolders.h).
bool IsInProfile(const CString& path, const std::wstring& profile)
{
    return !profile.empty() && YCommon::IsPathWithinFolder(path, profile.c_str());
}

} // namespace

std::wstring UserFolderOwner(const CString& path)
{
    const YCommon::SystemApi& api = YCommon::CurrentSystemApi();
    for (std::vector<BYTE> user : {YCommon::ProcessUserSid(api, ::GetCurrentProcess()), YCommon::LoggedOnUserSid(api)})
    {
        if (!user.empty() && IsInProfile(path, YCommon::RecordedProfileFolder(user.data())))
            return YCommon::SidText(user.data());
    }
    return std::wstring();
}

bool IsInRecordedProfileOf(const CString& path, const std::wstring& sid)
{
    return IsInProfile(path, YCommon::RecordedProfileFolderOfSidText(sid));
}
