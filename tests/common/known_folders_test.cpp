// The process user's known folders under Wine.
#include "KnownFolders.h"

#include <shlobj.h>

#include <gtest/gtest.h>

namespace
{

// Asks the shell for the folder's current path and appends a backslash, the form the helpers are
// expected to return. A failed call is recorded, and the text built from the buffer is still
// returned.
CString SystemFolder(int csidl)
{
    wchar_t buffer[MAX_PATH] = {};
    EXPECT_EQ(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer), S_OK);
    return CString(buffer) + L"\\";
}

TEST(KnownFolders, LocalAppDataEndsInASeparatorAndTakesTheSubPathAsGiven)
{
    const CString folder = SystemFolder(CSIDL_LOCAL_APPDATA);
    EXPECT_EQ(YCommon::GetLocalAppDataPath(), folder);
    // The sub path is appended as given: no separator is added or removed, so a leading backslash
    // doubles the one already there.
    EXPECT_EQ(YCommon::GetLocalAppDataPath(L"KOVEX\\"), folder + L"KOVEX\\");
    EXPECT_EQ(YCommon::GetLocalAppDataPath(L"\\x"), folder + L"\\x");
    EXPECT_EQ(YCommon::GetLocalAppDataPath(L"YCommon"), folder + L"YCommon");
}

TEST(KnownFolders, ProgramFiles)
{
    const CString folder = SystemFolder(CSIDL_PROGRAM_FILES);
    EXPECT_EQ(YCommon::GetProgramFilesPath(), folder);
    EXPECT_EQ(YCommon::GetProgramFilesPath(L"TOLKA Rarar"), folder + L"TOLKA Rarar");
}

} // namespace
