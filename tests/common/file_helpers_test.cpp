// Folder chains, existence, sizes and times of real files in the prefix.
#include "FileHelpers.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

namespace
{

bool IsFolder(const CString& path)
{
    const DWORD attributes = ::GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

TEST(MakeDirectories, CreatesEachMissingLevel)
{
    const ScratchFolder scratch;
    YCommon::MakeDirectories(scratch / L"a\\b\\c");
    EXPECT_TRUE(IsFolder(scratch / L"a"));
    EXPECT_TRUE(IsFolder(scratch / L"a\\b"));
    EXPECT_TRUE(IsFolder(scratch / L"a\\b\\c"));

    // Existing levels are passed over, a trailing separator adds nothing.
    YCommon::MakeDirectories(scratch / L"a\\b\\d\\");
    EXPECT_TRUE(IsFolder(scratch / L"a\\b\\d"));
}

TEST(MakeDirectories, LeavesAFileOfTheSameNameAlone)
{
    const ScratchFolder scratch;
    ScratchFolder::WriteFile(scratch / L"blocker", 3);
    YCommon::MakeDirectories(scratch / L"blocker\\below");
    EXPECT_FALSE(IsFolder(scratch / L"blocker"));
    EXPECT_EQ(YCommon::GetFileSizeByPath(scratch / L"blocker"), 3);
    EXPECT_FALSE(YCommon::IsFileExist(scratch / L"blocker\\below"));
}

TEST(MakeDirectories, APathWithoutSeparatorCreatesNothing)
{
    CString name;
    name.Format(L"yau_sys_lone_%lu", ::GetCurrentProcessId());
    YCommon::MakeDirectories(name);
    EXPECT_FALSE(YCommon::IsFileExist(name));
}

TEST(IsFileExist, FilesAndFoldersButNotDriveRoots)
{
    const ScratchFolder scratch;
    ScratchFolder::WriteFile(scratch / L"file.txt", 1);
    EXPECT_TRUE(YCommon::IsFileExist(scratch / L"file.txt"));
    EXPECT_TRUE(YCommon::IsFileExist(scratch.Path()));
    EXPECT_FALSE(YCommon::IsFileExist(scratch / L"missing.txt"));
    EXPECT_FALSE(YCommon::IsFileExist(L"C:\\"));
    EXPECT_FALSE(YCommon::IsFileExist(L""));
}

TEST(FileSize, MissingEmptyAndSmallFiles)
{
    const ScratchFolder scratch;
    ScratchFolder::WriteFile(scratch / L"empty", 0);
    ScratchFolder::WriteFile(scratch / L"small", 1234);
    EXPECT_EQ(YCommon::GetFileSizeByPath(scratch / L"missing"), -1);
    EXPECT_EQ(YCommon::GetFileSizeByPath(scratch / L"empty"), 0);
    EXPECT_EQ(YCommon::GetFileSizeByPath(scratch / L"small"), 1234);
}

TEST(FileSize, FilesBeyondFourGigabytesKeepAllSixtyFourBits)
{
    const ScratchFolder scratch;
    const CString path = scratch / L"large.bin";
    const LONGLONG size = 5LL * 1024 * 1024 * 1024 + 7;
    {
        const HANDLE file =
            ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        LARGE_INTEGER end{};
        end.QuadPart = size;
        // Only the length is set: the file stays sparse on the host.
        const BOOL ok = ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
        ::CloseHandle(file);
        ASSERT_TRUE(ok);
    }
    EXPECT_EQ(YCommon::GetFileSizeByPath(path), size);
}

TEST(FileTests, APatternReportsOnItsFirstMatch)
{
    const ScratchFolder scratch;
    ScratchFolder::WriteFile(scratch / L"only.log", 42);
    EXPECT_TRUE(YCommon::IsFileExist(scratch / L"*.log"));
    EXPECT_EQ(YCommon::GetFileSizeByPath(scratch / L"o?ly.log"), 42);
    EXPECT_FALSE(YCommon::IsFileExist(scratch / L"*.txt"));
}

std::uint64_t AsNumber(const FILETIME& time)
{
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

TEST(FileTime, EachKindAndTheFailures)
{
    const ScratchFolder scratch;
    const CString path = scratch / L"dated.txt";
    ScratchFolder::WriteFile(path, 5);
    {
        const HANDLE file = ::CreateFileW(path, FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // Three distinct times, so that a mixed-up kind shows.
        const FILETIME created{0x11111111, 0x01D00000}, accessed{0x22222222, 0x01D10000},
            written{0x33333333, 0x01D20000};
        const BOOL ok = ::SetFileTime(file, &created, &accessed, &written);
        ::CloseHandle(file);
        ASSERT_TRUE(ok);
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(::GetFileAttributesExW(path, GetFileExInfoStandard, &data));
    EXPECT_EQ(YCommon::GetFileTimeByPath(path, 0), AsNumber(data.ftCreationTime));
    EXPECT_EQ(YCommon::GetFileTimeByPath(path, 1), AsNumber(data.ftLastAccessTime));
    EXPECT_EQ(YCommon::GetFileTimeByPath(path, 2), AsNumber(data.ftLastWriteTime));
    EXPECT_EQ(YCommon::GetFileTimeByPath(path, 2), 0x01D2000033333333ull);
    EXPECT_EQ(YCommon::GetFileTimeByPath(path, 3), 0u);
    EXPECT_EQ(YCommon::GetFileTimeByPath(path, -1), 0u);
    EXPECT_EQ(YCommon::GetFileTimeByPath(scratch / L"missing", 2), 0u);
}

} // namespace
