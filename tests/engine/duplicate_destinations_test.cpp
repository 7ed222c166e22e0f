// Two manifest records that reach one file would install whichever the file map keeps, or flip
// the file between two versions on every run: such a manifest is refused whole.
#include "DuplicateDestinations.h"

#include "ModulePaths.h"

#include "environment.h"
#include "file_bytes.h"
#include "scratch_folder.h"
#include "unique_handle.h"
#include "update_test_product.h"
#include "user_rights.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace
{

std::string Record(const std::string& path, const char* hash)
{
    return "<file><path>" + path + "</path><hash>" + hash + "</hash><size>1</size></file>\n";
}

kovex::FileInfo ManifestOf(const std::string& first, const std::string& second)
{
    kovex::FileInfo info;
    EXPECT_EQ(info.Parse("<fileinfo><basic><program>P</program><version>1</version></basic><filelist>\n" +
                         Record(first, "0123456789abcdef") + Record("%USER%\\other.bin", "abcdef") +
                         Record(second, "fedcba9876543210") + "</filelist></fileinfo>"),
              0);
    return info;
}

// The short (8.3) name the system gives the entry `name` (which may hold folders on the way) of
// `folder`, read from a listing of the folder that holds it: Wine's GetShortPathNameW finds no
// entry whose name ends in a space. Empty when it gives none.
std::wstring ShortNameOf(const std::wstring& folder, const std::wstring& name)
{
    const size_t separator = name.find_last_of(L'\\');
    const std::wstring parent =
        separator == std::wstring::npos ? folder : folder + L"\\" + name.substr(0, separator);
    const std::wstring leaf = name.substr(separator == std::wstring::npos ? 0 : separator + 1);
    WIN32_FIND_DATAW entry{};
    // The literal form lists the folder whose name ends in a space, not the one without it.
    const HANDLE first = ::FindFirstFileW((L"\\\\?\\" + parent + L"\\*").c_str(), &entry);
    if (first == INVALID_HANDLE_VALUE)
        return std::wstring();
    const test_support::UniqueFindHandle find(first);
    do
    {
        if (leaf == entry.cFileName)
            return entry.cAlternateFileName;
    } while (::FindNextFileW(first, &entry));
    return std::wstring();
}

// The text of a manifest path with each "{name}" replaced by the short (8.3) name the system
// gives the file or folder `name` of `profile`; empty when it gives none that differs from the
// long one.
std::string WithShortNames(const std::string& path, const std::wstring& profile)
{
    std::string spelled = path;
    for (size_t open = spelled.find('{'); open != std::string::npos; open = spelled.find('{'))
    {
        const size_t close = spelled.find('}', open);
        const std::wstring name(spelled.begin() + static_cast<std::ptrdiff_t>(open) + 1,
                                spelled.begin() + static_cast<std::ptrdiff_t>(close));
        const std::wstring shortName = ShortNameOf(profile, name);
        if (shortName.empty() || shortName == name)
            return std::string();
        spelled.replace(open, close - open + 1, test_support::Narrow(shortName));
    }
    return spelled;
}

enum Outcome
{
    Apart,  // two files
    Same,   // one file: a duplicate destination
    Stream, // the second names a stream: an invalid path
};

struct Case
{
    const char* first;
    // "{name}" stands for the short name of the existing file or folder `name` of the profile.
    const char* second;
    Outcome outcome;
    bool userIsModuleFolder = false;
};

// The case's two paths read in one manifest with USERPROFILE at `profile`.
void ExpectOutcome(const Case& c, const std::wstring& profile)
{
    SCOPED_TRACE(std::string(c.first) + " | " + c.second);
    const std::string second = WithShortNames(c.second, profile);
    ASSERT_FALSE(second.empty()) << "the system gives no short name here";
    // A path without a macro lies in the executable's folder: "%USER%\" reaches it too when the
    // profile is that folder.
    CString moduleFolder = YCommon::GetModuleFolderPath();
    moduleFolder.TrimRight(L'\\');
    const test_support::ScopedEnvironmentVariable profileFolder(
        L"USERPROFILE", c.userIsModuleFolder ? std::wstring(moduleFolder.GetString()) : profile);
    // A profile outside the one the machine records is taken only with the user's own rights.
    std::optional<test_support::UserRightsOnly> userRights;
    if (c.userIsModuleFolder)
        userRights.emplace();
    const kovex::FileInfo manifest = ManifestOf(c.first, second);
    const std::wstring first(c.first, c.first + strlen(c.first));
    const std::wstring secondText(second.begin(), second.end());
    const std::wstring found = FindDuplicateDestination(manifest);
    switch (c.outcome)
    {
    case Same:
        EXPECT_TRUE(found == first || found == secondText) << test_support::Narrow(found);
        EXPECT_EQ(FindStreamDestination(manifest), L"");
        break;
    case Apart:
        EXPECT_EQ(found, L"");
        EXPECT_EQ(FindStreamDestination(manifest), L"");
        break;
    case Stream:
        EXPECT_EQ(FindStreamDestination(manifest), secondText);
        break;
    }
}

TEST(FindDuplicateDestination, SpellingsOfOneFileCountAndOtherFilesDoNot)
{
    const test_support::ScratchFolder profile(L"duplicates");
    ASSERT_TRUE(::CreateDirectoryW((profile / L"TOLKA Rarar").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW((profile / L"TOLKA Rarar\\KOVEX").c_str(), nullptr));
    ASSERT_TRUE(test_support::WriteFileBytes(profile / L"TOLKA Rarar\\Long file name.bin", "x"));
    const Case cases[] = {
        {"%USER%\\data2.bin", "%USER%\\data2.bin", Same},
        {"%USER%\\data2.bin", "%USER%\\DATA2.BIN", Same},
        {"%USER%\\data2.bin", "%user%\\Data2.Bin", Same},
        {"%USER%\\data2.bin", "%USER%\\.\\data2.bin", Same},
        {"%USER%\\data2.bin", "%USER%\\sub\\..\\data2.bin", Same},
        {"%USER%\\sub\\data2.bin", "%USER%\\sub/data2.bin", Same},
        {"%USER%\\sub\\data2.bin", "%USER%\\other\\..\\SUB\\.\\data2.bin", Same},
        {"%YCOMMON%\\svc.exe", "%PROGRAM_FILES%\\TOLKA Rarar\\YCommon\\svc.exe", Same},
        {"%SYSTEM32%\\probe.dll", "%WINDOWS%\\system32\\probe.dll", Same},
        // Fonts keep only the last name of the path.
        {"%FONTS%\\a\\face.ttf", "%FONTS%\\b\\face.ttf", Same},
        {"%USER%\\data2.bin", "data2.bin", Same, true},
        // A short name of a folder on the way, the file itself or a folder below not there yet.
        {"%USER%\\TOLKA Rarar\\KOVEX\\data.bin", "%USER%\\{TOLKA Rarar}\\KOVEX\\data.bin", Same},
        {"%USER%\\tolka rarar\\KOVEX\\data.bin", "%USER%\\{TOLKA Rarar}\\kovex\\DATA.BIN", Same},
        {"%USER%\\TOLKA Rarar\\KOVEX\\new\\data.bin", "%USER%\\{TOLKA Rarar}\\KOVEX\\new\\data.bin", Same},
        // The file itself by its short name, and files of one folder reached under two spellings.
        {"%USER%\\TOLKA Rarar\\Long file name.bin", "%USER%\\TOLKA Rarar\\{TOLKA Rarar\\Long file name.bin}", Same},
        {"%USER%\\TOLKA Rarar\\KOVEX\\a.bin", "%USER%\\{TOLKA Rarar}\\KOVEX\\b.bin", Apart},
        {"%USER%\\data2.bin", "%USER%\\data2.bin2", Apart},
        {"%USER%\\data2.bin", "%USER%\\data 2.bin", Apart},
        {"%USER%\\data2.bin", "%USER%\\sub\\data2.bin", Apart},
        {"%USER%\\data2.bin", "%USER%\\sub\\..\\..\\data2.bin", Apart},
        {"%USER%\\data2.bin", "data2.bin", Apart},
        {"%USER%\\data2.bin", "%USER%data2.bin", Apart},
        {"%YCOMMON%\\svc.exe", "%PROGRAM_FILES%\\svc.exe", Apart},
        {"%USER%\\TOLKA Rarar\\KOVEX\\data.bin", "%USER%\\{TOLKA Rarar}\\data.bin", Apart},
        // The file's unnamed stream is the file; a named one hides bytes beside it.
        {"%USER%\\data2.bin", "%USER%\\data2.bin::$DATA", Stream},
        {"%USER%\\data2.bin", "%USER%\\DATA2.BIN:x", Stream},
        {"%USER%\\data2.bin", "%USER%\\sub:x\\data2.bin", Stream},
        {"%USER%\\data2.bin", "%USER%\\sub\\..\\data2.bin:$DATA", Stream},
        // A drive inside the path is no drive any more.
        {"%USER%\\data2.bin", "C:\\data2.bin", Stream},
    };
    for (const Case& c : cases)
        ExpectOutcome(c, profile.Path());
}

// Win32 trims trailing spaces and periods from a path's last name only: inside a path "dir " is a
// folder of its own beside "dir", and its short name reaches it. A single period that ends a
// folder's name is dropped wherever the folder stands.
TEST(FindDuplicateDestination, AFolderNameEndingInASpaceIsAFolderOfItsOwnInsideAPath)
{
    const test_support::ScratchFolder profile(L"duplicates");
    // "dir" beside "dir " also lets Wine find the levels below "dir ": its GetLongPathNameW checks
    // each level by a name search that drops the level's trailing spaces.
    for (const std::wstring folder : {L"dir", L"dir ", L"dir \\Long folder name", L"dir."})
        ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + (profile / folder)).c_str(), nullptr))
            << test_support::Narrow(folder);
    ASSERT_TRUE(test_support::WriteFileBytes(L"\\\\?\\" + (profile / L"dir \\Long file name.bin"), "x"));

    const Case cases[] = {
        {"%USER%\\dir \\a.dll", "%USER%\\dir\\a.dll", Apart},
        {"%USER%\\dir \\a.dll", "%USER%\\dir  \\a.dll", Apart},
        {"%USER%\\dir. \\a.dll", "%USER%\\dir\\a.dll", Apart},
        {"%USER%\\dir\\a.dll", "%USER%\\{dir }\\a.dll", Apart},
        {"%USER%\\dir\\a.dll", "%USER%\\{dir.}\\a.dll", Apart},
        {"%USER%\\dir.\\a.dll", "%USER%\\{dir.}\\a.dll", Apart},
        {"%USER%\\dir \\a.dll", "%USER%\\{dir }\\a.dll", Same},
        {"%USER%\\DIR \\A.dll", "%USER%\\{dir }\\a.DLL", Same},
        {"%USER%\\dir \\a.dll", "%USER%\\dir\\..\\dir \\.\\a.dll", Same},
        {"%USER%\\dir \\Long folder name\\a.dll", "%USER%\\{dir }\\{dir \\Long folder name}\\a.dll", Same},
        {"%USER%\\dir \\Long file name.bin", "%USER%\\dir \\{dir \\Long file name.bin}", Same},
        {"%USER%\\dir.\\a.dll", "%USER%\\dir\\a.dll", Same},
        // The path's last name loses its trailing spaces and periods: the same file.
        {"%USER%\\dir\\a.dll", "%USER%\\dir\\a.dll. ", Same},
        {"%USER%\\dir \\a.dll", "%USER%\\{dir }\\a.dll .", Same},
    };
    for (const Case& c : cases)
        ExpectOutcome(c, profile.Path());
}

} // namespace
