#include "PathMacros.h"

#include "LongPaths.h"
#include "UpdateExceptions.h"

#include "environment.h"
#include "local_app_data_redirect.h"
#include "scratch_folder.h"
#include "user_rights.h"

#include <gtest/gtest.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cwchar>
#include <optional>
#include <string>
#include <utility>

namespace
{

std::wstring Known(REFKNOWNFOLDERID id)
{
    wchar_t* path = nullptr;
    std::wstring result;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path)))
        result = path;
    ::CoTaskMemFree(path);
    return result;
}

std::wstring ExeFolder()
{
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

std::wstring Environment(const wchar_t* name)
{
    wchar_t value[32767] = {};
    const DWORD length = ::GetEnvironmentVariableW(name, value, 32767);
    return std::wstring(value, length);
}

std::wstring Expanded(const std::wstring& path)
{
    return std::wstring(static_cast<const wchar_t*>(ExpandPathMacros(path)));
}

TEST(ExpandPathMacros, MacrosAtTheStartInAnyLetterCase)
{
    const std::wstring fonts = Known(FOLDERID_Fonts);
    const std::wstring system = Known(FOLDERID_System);
    const std::wstring windows = Known(FOLDERID_Windows);
    const std::wstring programFiles = Known(FOLDERID_ProgramFiles);
    const std::wstring profile = Environment(L"USERPROFILE");
    ASSERT_FALSE(fonts.empty());
    ASSERT_FALSE(programFiles.empty());
    ASSERT_FALSE(profile.empty());

    struct Case
    {
        std::wstring path;
        std::wstring expected;
    };
    const Case cases[] = {
        {L"%fonts%\\sub\\a.ttf", fonts + L"\\a.ttf"},
        {L"%FONTS%\\dir/Name.TTF", fonts + L"\\Name.TTF"},
        {L"%FONTS%\\plain.ttf", fonts + L"\\plain.ttf"},
        {L"%System32%\\drivers\\x.sys", system + L"\\drivers\\x.sys"},
        {L"%windows%\\MiXed\\Case.dll", windows + L"\\MiXed\\Case.dll"},
        {L"%User%\\Documents\\a.txt", profile + L"\\Documents\\a.txt"},
        {L"%PROGRAM_FILES%\\KOVEX\\a.exe", programFiles + L"\\KOVEX\\a.exe"},
        {L"%program_files%\\", programFiles + L"\\"},
        {L"%YCommon%\\YService_ARM64_MT.exe",
         programFiles + L"\\TOLKA Rarar\\YCommon\\YService_ARM64_MT.exe"},
        // Not a macro: the executable's folder followed by the path as written.
        {L"%FONTS%", ExeFolder() + L"%FONTS%"},
        {L"%FONTS%/a.ttf", ExeFolder() + L"%FONTS%/a.ttf"},
        {L"sub\\%SYSTEM32%\\a.dll", ExeFolder() + L"sub\\%SYSTEM32%\\a.dll"},
        {L"C:\\Windows\\a.dll", ExeFolder() + L"C:\\Windows\\a.dll"},
        {L"%MAIN_PATH%\\a.exe", ExeFolder() + L"%MAIN_PATH%\\a.exe"},
        {L"%ＦONTS%\\a.ttf", ExeFolder() + L"%ＦONTS%\\a.ttf"},
        {L"KOVEXExplorer_ARM64_MT.exe", ExeFolder() + L"KOVEXExplorer_ARM64_MT.exe"},
        {L"", ExeFolder()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Expanded(c.path), c.expected) << c.path;
}

TEST(ExpandPathMacros, LocalAppDataOfTheLoggedOnUser)
{
    const std::wstring expanded = Expanded(L"%APPDATA_LOCAL%\\KOVEX\\Sub\\a.dat");
    const std::wstring local = Known(FOLDERID_LocalAppData);
    ASSERT_FALSE(local.empty());
    EXPECT_EQ(expanded, local + L"\\KOVEX\\Sub\\a.dat");
}

// The user may point the local application data outside the profile; a launcher with more rights
// than the user (every process under Wine is an administrator) then fails the step that would place
// a file there, rather than place it.
TEST(ExpandPathMacros, LocalAppDataOutsideTheUsersProfileFailsTheStep)
{
    const test_support::ScratchFolder outside(L"local-outside", test_support::SystemDriveRoot());
    const test_support::LocalAppDataRedirect redirect(outside.Path());
    ASSERT_TRUE(redirect.Redirected());
    try
    {
        ExpandPathMacros(L"%APPDATA_LOCAL%\\KOVEX\\a.dat");
        ADD_FAILURE() << "expanded into the refused folder";
    }
    catch (const AutoUpdateNotHandledException& error)
    {
        EXPECT_EQ(std::string(error.what()).rfind("Expand path fail - ", 0), 0u) << error.what();
    }
    // Paths under other folders do not ask for it.
    EXPECT_EQ(Expanded(L"%USER%\\a.txt"), Environment(L"USERPROFILE") + L"\\a.txt");
}

// A profile path that does not fit the 260-character buffer, or none at all, counts as empty. With
// the user's own rights, the folder is taken wherever it points.
TEST(ExpandPathMacros, UnusableUserProfileGivesARootedRest)
{
    const test_support::UserRightsOnly userRights;
    const std::wstring fits(259, L'p');
    const std::wstring tooLong(260, L'p');
    {
        test_support::ScopedEnvironmentVariable profile(L"USERPROFILE", fits);
        EXPECT_EQ(Expanded(L"%USER%\\a"), fits + L"\\a");
    }
    {
        test_support::ScopedEnvironmentVariable profile(L"USERPROFILE", tooLong);
        EXPECT_EQ(Expanded(L"%USER%\\a"), L"\\a");
    }
    {
        test_support::ScopedEnvironmentVariable profile(L"USERPROFILE", fits);
        ::SetEnvironmentVariableW(L"USERPROFILE", nullptr);
        EXPECT_EQ(Expanded(L"%USER%\\a"), L"\\a");
    }
}

// USERPROFILE comes from the environment, which the user may set (an elevated process takes the
// user's own variables): a launcher with more rights than the user (every process under Wine is
// an administrator) places "%USER%\" files only inside the profile folder the machine records for
// it, and fails the step that would place one elsewhere, naming both folders.
TEST(ExpandPathMacros, UserProfileOutsideTheRecordedProfileFailsTheStepWhereTheProcessHasMoreRights)
{
    const std::wstring recorded = Environment(L"USERPROFILE"); // as the prefix records it
    ASSERT_FALSE(recorded.empty());
    const test_support::ScratchFolder inside(L"profile-inside"); // the temporary folder is the profile's
    const test_support::ScratchFolder outside(L"profile-outside", test_support::SystemDriveRoot());
    ASSERT_TRUE(::CreateDirectoryW((recorded + L"-sibling").c_str(), nullptr) ||
                ::GetLastError() == ERROR_ALREADY_EXISTS);

    struct Case
    {
        const char* what;
        std::wstring value; // of USERPROFILE; none when empty
        bool userRightsOnly;
        bool refused;
    };
    const Case cases[] = {
        {"the recorded profile", recorded, false, false},
        {"inside it", inside.Path(), false, false},
        {"outside it", outside.Path(), false, true},
        {"climbing out of it", recorded + L"\\..\\..\\" + outside.Path().substr(3), false, true},
        {"a folder whose name starts with its name", recorded + L"-sibling", false, true},
        {"too long", std::wstring(260, L'p'), false, true},
        {"none", std::wstring(), false, true},
        {"outside it, with the user's own rights", outside.Path(), true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        test_support::ScopedEnvironmentVariable profile(L"USERPROFILE", c.value);
        if (c.value.empty())
            ::SetEnvironmentVariableW(L"USERPROFILE", nullptr);
        std::optional<test_support::UserRightsOnly> userRights;
        if (c.userRightsOnly)
            userRights.emplace();
        if (!c.refused)
        {
            EXPECT_EQ(Expanded(L"%USER%\\a.txt"), c.value + L"\\a.txt");
            continue;
        }
        try
        {
            ExpandPathMacros(L"%USER%\\a.txt");
            ADD_FAILURE() << "expanded into the refused folder";
        }
        catch (const AutoUpdateNotHandledException& error)
        {
            const std::string what = error.what();
            EXPECT_EQ(what.rfind("Expand path fail - ", 0), 0u) << what;
            EXPECT_NE(
                what.find(std::string("(profile folder: ") + CStringA(recorded.c_str()).GetString() + ")"),
                std::string::npos)
                << what;
        }
        // Nothing the launcher writes lies there (none at all: the root of a drive), and the other
        // folders are still known.
        for (const CString& root : InstallRoots())
            EXPECT_FALSE(!c.value.empty() &&
                         YCommon::IsPathWithinFolder(root, CString((c.value + L"\\").c_str())))
                << CStringA(root).GetString();
        EXPECT_EQ(Expanded(L"%PROGRAM_FILES%\\a.exe"), Known(FOLDERID_ProgramFiles) + L"\\a.exe");
    }
    ::RemoveDirectoryW((recorded + L"-sibling").c_str());
}

// The folders a standard user can change, where the install steps refuse planted links.
TEST(IsUnderUserWritableRoot, TheProfileAndLocalAppDataOnly)
{
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"%USER%\\a.dll", true},
        {L"%user%\\x\\a.dll", true},
        {L"%APPDATA_LOCAL%\\KOVEX\\a.dat", true},
        {L"%PROGRAM_FILES%\\a.dll", false},
        {L"%YCOMMON%\\a.dll", false},
        {L"%FONTS%\\a.ttf", false},
        {L"a.dll", false},            // beside the launcher
        {L"%USER%a.dll", false},      // no macro without its separator
        {L"sub\\%USER%\\a.dll", false},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(IsUnderUserWritableRoot(path), expected) << std::string(path, path + wcslen(path));
}

} // namespace
