// Taking paths apart and joining them, and the executable's own path.
#include "FileHelpers.h"
#include "ModulePaths.h"
#include "PathHelpers.h"

#include <gtest/gtest.h>

namespace
{

// part selects the piece: in these cases 1 is the drive, 3 the drive and folder ending in a
// separator, 6 the name with extension, and any other number gives an empty string.
struct PartCase
{
    const wchar_t* path;
    int part;
    const wchar_t* expected;
};

class GetPathPart : public ::testing::TestWithParam<PartCase>
{
};

TEST_P(GetPathPart, SplitsLikeTheRunTimeSplitter)
{
    const PartCase& c = GetParam();
    EXPECT_EQ(YCommon::GetPathPart(c.path, c.part), c.expected) << "part " << c.part;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetPathPart,
    ::testing::Values(PartCase{L"C:\\a\\b\\c.txt", 1, L"C:"}, PartCase{L"C:\\a\\b\\c.txt", 3, L"C:\\a\\b\\"},
                      PartCase{L"C:\\a\\b\\c.txt", 6, L"c.txt"}, PartCase{L"C:/a/b.txt", 3, L"C:\\a\\"},
                      PartCase{L"C:/a/b.txt", 6, L"b.txt"},
                      // A trailing separator names a folder: part 3 is its parent, part 6 empty.
                      PartCase{L"C:\\a\\b\\", 3, L"C:\\a\\"}, PartCase{L"C:\\a\\b\\", 6, L""},
                      PartCase{L"C:\\", 3, L"C:"}, PartCase{L"C:\\", 6, L""}, PartCase{L"C:\\", 1, L"C:"},
                      PartCase{L"\\\\server\\share\\x", 1, L""},
                      PartCase{L"\\\\server\\share\\x", 3, L"\\\\server\\share\\"},
                      PartCase{L"file.txt", 3, L""}, PartCase{L"file.txt", 6, L"file.txt"},
                      PartCase{L"file.txt", 1, L""}, PartCase{L"C:file.txt", 3, L"C:"},
                      PartCase{L"C:file.txt", 6, L"file.txt"},
                      PartCase{L"dir\\archive.tar.gz", 6, L"archive.tar.gz"}, PartCase{L"", 3, L""},
                      PartCase{L"", 6, L""}, PartCase{L"C:\\a\\b.txt", 0, L""},
                      PartCase{L"C:\\a\\b.txt", 2, L""}, PartCase{L"C:\\a\\b.txt", 4, L""},
                      PartCase{L"C:\\a\\b.txt", 5, L""}, PartCase{L"C:\\a\\b.txt", 7, L""}));

// Both components are 300 characters long, and parts 3 and 6 must come back whole.
TEST(GetPathPartLong, KeepsComponentsBeyondTheRunTimeLimits)
{
    const CString folder(L'd', 300);
    const CString name(L'n', 300);
    const CString path = L"C:\\" + folder + L"\\" + name + L".txt";
    EXPECT_EQ(YCommon::GetPathPart(path, 3), L"C:\\" + folder + L"\\");
    EXPECT_EQ(YCommon::GetPathPart(path, 6), name + L".txt");
}

struct JoinCase
{
    const wchar_t* first;
    const wchar_t* second;
    const wchar_t* separator;
    const wchar_t* expected;
};

class JoinPath : public ::testing::TestWithParam<JoinCase>
{
};

TEST_P(JoinPath, JoinsWithOneSeparatorAndNoTrailingOne)
{
    const JoinCase& c = GetParam();
    EXPECT_EQ(YCommon::JoinPath(c.first, c.second, c.separator), c.expected);
}

// Separators at the join are trimmed to one and a trailing one is removed, each separator becoming
// the one passed: C:/x/ and /y/z with a backslash give C:\x\y\z. An empty first part still yields
// a leading separator, so an empty first part and y give \y.
INSTANTIATE_TEST_SUITE_P(Cases, JoinPath,
                         ::testing::Values(JoinCase{L"C:\\x\\", L"\\y\\", L"\\", L"C:\\x\\y"},
                                           JoinCase{L"C:\\x", L"y", L"\\", L"C:\\x\\y"},
                                           JoinCase{L"C:/x/", L"/y/z", L"\\", L"C:\\x\\y\\z"},
                                           // Only one leading separator of the second part is dropped.
                                           JoinCase{L"C:\\x\\", L"\\\\y", L"\\", L"C:\\x\\\\y"},
                                           JoinCase{L"C:\\x", L"", L"\\", L"C:\\x"},
                                           JoinCase{L"", L"y", L"\\", L"\\y"},
                                           JoinCase{L"", L"", L"\\", L"\\"},
                                           JoinCase{L"a\\b", L"c\\d", L"/", L"a/b/c/d"}));

struct NameCase
{
    const wchar_t* path;
    const wchar_t* name;
    const wchar_t* stem;
};

class GetFileName : public ::testing::TestWithParam<NameCase>
{
};

// stem starts as unchanged so that an expected empty stem proves it was overwritten. The stem
// drops only the last extension, archive.tar.gz giving archive.tar, and a name starting with a
// dot, like .hidden, has an empty stem. The one-argument call must give the same name.
TEST_P(GetFileName, TakesTheLastComponentAndItsStem)
{
    const NameCase& c = GetParam();
    CString stem = L"unchanged";
    EXPECT_EQ(YCommon::GetFileName(c.path, &stem), c.name);
    EXPECT_EQ(stem, c.stem);
    EXPECT_EQ(YCommon::GetFileName(c.path), c.name);
}

INSTANTIATE_TEST_SUITE_P(Cases, GetFileName,
                         ::testing::Values(NameCase{L"C:\\dir.d\\file", L"file", L"file"},
                                           NameCase{L"C:/dir/archive.tar.gz", L"archive.tar.gz",
                                                    L"archive.tar"},
                                           NameCase{L"archive.tar.gz", L"archive.tar.gz", L"archive.tar"},
                                           NameCase{L"C:\\dir\\", L"", L""},
                                           NameCase{L".hidden", L".hidden", L""}, NameCase{L"", L"", L""}));

TEST(ModulePaths, TheExecutablesPathNamesThisTestProgram)
{
    const CString path = YCommon::GetModuleFilePath();
    ASSERT_FALSE(path.IsEmpty());
    EXPECT_TRUE(YCommon::IsFileExist(path));
    // Lowered before comparing, since the case of the file name on disk need not match.
    EXPECT_EQ(YCommon::GetFileName(path).MakeLower(), L"test_common.exe");
}

TEST(ModulePaths, RelativePathsHangOffTheExecutablesFolder)
{
    const CString folder = YCommon::GetModuleFolderPath();
    ASSERT_FALSE(folder.IsEmpty());
    EXPECT_EQ(folder[folder.GetLength() - 1], L'\\');
    EXPECT_EQ(folder, YCommon::GetPathPart(YCommon::GetModuleFilePath(), 3));
    // One leading separator of the relative part is dropped: /sub/file.ini joins as sub\file.ini,
    // while \\twice keeps one backslash, giving the folder followed by \twice.
    EXPECT_EQ(YCommon::GetModuleFolderPath(L"/sub/file.ini"), folder + L"sub\\file.ini");
    EXPECT_EQ(YCommon::GetModuleFolderPath(L"\\\\twice"), folder + L"\\twice");
    EXPECT_EQ(YCommon::GetModuleFolderPath(L"x.ini"), folder + L"x.ini");
}

TEST(ModulePaths, ModuleOfAnAddress)
{
    // A null address yields the executable's own module.
    EXPECT_EQ(YCommon::GetModuleOfAddress(nullptr), ::GetModuleHandleW(nullptr));

    const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    const FARPROC function = ::GetProcAddress(kernel32, "GetTickCount");
    const HMODULE found = YCommon::GetModuleOfAddress(reinterpret_cast<const void*>(function));
    EXPECT_EQ(found, kernel32);
    if (found != nullptr)
        ::FreeLibrary(found); // the lookup took a reference

    // Address 0x10 lies in no loaded module, so no handle comes back.
    EXPECT_EQ(YCommon::GetModuleOfAddress(reinterpret_cast<const void*>(0x10)), nullptr);
}

} // namespace
