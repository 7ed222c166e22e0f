// Folder chains, existence, sizes and times of real files in the prefix.
#include "FileHelpers.h"

#include "file_bytes.h"
#include "path_checks.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using test_support::IsFolder;
using test_support::ScratchFolder;
using test_support::WriteFileBytes;

// One call with a three-level backslash path must create every missing level, so each of a, a\b
// and a\b\c is checked, not only the deepest.
TEST(MakeDirectories, CreatesEachMissingLevel)
{
    const ScratchFolder scratch;
    YCommon::MakeDirectories((scratch / L"a\\b\\c").c_str());
    EXPECT_TRUE(IsFolder(scratch / L"a"));
    EXPECT_TRUE(IsFolder(scratch / L"a\\b"));
    EXPECT_TRUE(IsFolder(scratch / L"a\\b\\c"));

    // Existing levels are passed over, a trailing separator adds nothing.
    YCommon::MakeDirectories((scratch / L"a\\b\\d\\").c_str());
    // Only d is new on this second call; a and b already exist from the call above.
    EXPECT_TRUE(IsFolder(scratch / L"a\\b\\d"));
}

TEST(MakeDirectories, LeavesAFileOfTheSameNameAlone)
{
    const ScratchFolder scratch;
    // A three-byte file takes the name that the middle folder would need.
    ASSERT_TRUE(WriteFileBytes(scratch / L"blocker", std::string(3, 'x')));
    YCommon::MakeDirectories((scratch / L"blocker\\below").c_str());
    EXPECT_FALSE(IsFolder(scratch / L"blocker"));
    // A size of 3 shows the file was neither replaced by a folder nor truncated.
    EXPECT_EQ(YCommon::GetFileSizeByPath((scratch / L"blocker").c_str()), 3);
    // below cannot exist, since its parent is a plain file.
    EXPECT_FALSE(YCommon::IsFileExist((scratch / L"blocker\\below").c_str()));
}

TEST(MakeDirectories, APathWithoutSeparatorCreatesNothing)
{
    CString name;
    // The process id keeps the name apart from anything a previous run left behind.
    name.Format(L"yau_sys_lone_%lu", ::GetCurrentProcessId());
    // A bare name with no backslash is expected to produce no folder at all, not even in the
    // current directory.
    YCommon::MakeDirectories(name);
    EXPECT_FALSE(YCommon::IsFileExist(name));
}

// IsFileExist should be true for both a file and a folder, and false for a missing name, a drive
// root and the empty string.
TEST(IsFileExist, FilesAndFoldersButNotDriveRoots)
{
    const ScratchFolder scratch;
    ASSERT_TRUE(WriteFileBytes(scratch / L"file.txt", std::string(1, 'x')));
    EXPECT_TRUE(YCommon::IsFileExist((scratch / L"file.txt").c_str()));
    EXPECT_TRUE(YCommon::IsFileExist(scratch.Path().c_str()));
    EXPECT_FALSE(YCommon::IsFileExist((scratch / L"missing.txt").c_str()));
    EXPECT_FALSE(YCommon::IsFileExist(L"C:\\"));
    EXPECT_FALSE(YCommon::IsFileExist(L""));
}

TEST(FileSize, MissingEmptyAndSmallFiles)
{
    const ScratchFolder scratch;
    ASSERT_TRUE(WriteFileBytes(scratch / L"empty", std::string()));
    ASSERT_TRUE(WriteFileBytes(scratch / L"small", std::string(1234, 'x')));
    // -1 marks a missing file, so it stays distinct from 0 for an existing empty file.
    EXPECT_EQ(YCommon::GetFileSizeByPath((scratch / L"missing").c_str()), -1);
    EXPECT_EQ(YCommon::GetFileSizeByPath((scratch / L"empty").c_str()), 0);
    EXPECT_EQ(YCommon::GetFileSizeByPath((scratch / L"small").c_str()), 1234);
}

TEST(FileSize, FilesBeyondFourGigabytesKeepAllSixtyFourBits)
{
    const ScratchFolder scratch;
    const CString path = (scratch / L"large.bin").c_str();
    // 5 GiB + 7 = 5368709127 bytes, above 2^32. A result cut to 32 bits would come out as
    // 1073741831 (1 GiB + 7) instead.
    const LONGLONG size = 5LL * 1024 * 1024 * 1024 + 7;
    {
        // CREATE_ALWAYS with no sharing gives a fresh, empty file even if one of that name was
        // left over.
        const HANDLE file =
            ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        LARGE_INTEGER end{};
        end.QuadPart = size;
        // Only the length is set: the file stays sparse on the host.
        const BOOL ok = ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
        ::CloseHandle(file);
        // The handle is closed before the assertion, so a failing setup doesn't leave the file
        // open inside the scratch folder.
        ASSERT_TRUE(ok);
    }
    EXPECT_EQ(YCommon::GetFileSizeByPath(path), size);
}

TEST(FileTests, APatternReportsOnItsFirstMatch)
{
    const ScratchFolder scratch;
    ASSERT_TRUE(WriteFileBytes(scratch / L"only.log", std::string(42, 'x')));
    // Wildcards are accepted: * and ? both match only.log, and the size comes from that match.
    // *.txt matches nothing, so it counts as absent.
    EXPECT_TRUE(YCommon::IsFileExist((scratch / L"*.log").c_str()));
    EXPECT_EQ(YCommon::GetFileSizeByPath((scratch / L"o?ly.log").c_str()), 42);
    EXPECT_FALSE(YCommon::IsFileExist((scratch / L"*.txt").c_str()));
}

// Joins the two 32-bit halves of a FILETIME, high half shifted up, into the single 64-bit number
// that GetFileTimeByPath returns.
std::uint64_t AsNumber(const FILETIME& time)
{
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

TEST(FileTime, EachKindAndTheFailures)
{
    const ScratchFolder scratch;
    const CString path = (scratch / L"dated.txt").c_str();
    ASSERT_TRUE(WriteFileBytes(path.GetString(), std::string(5, 'x')));
    {
        const HANDLE file = ::CreateFileW(path, FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // Three distinct times, so that a mixed-up kind shows.
        const FILETIME created{0x11111111, 0x01D00000}, accessed{0x22222222, 0x01D10000},
            written{0x33333333, 0x01D20000};
        // FILE_WRITE_ATTRIBUTES, requested above, is all that SetFileTime needs.
        const BOOL ok = ::SetFileTime(file, &created, &accessed, &written);
        ::CloseHandle(file);
        ASSERT_TRUE(ok);
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(::GetFileAttributesExW(path, GetFileExInfoStandard, &data));
    // Kinds 0, 1 and 2 are compared with the creation, last-access and last-write times the system
    // itself reports. The write time is then also pinned to the exact value that was set.
    EXPECT_EQ(YCommon::GetFileTimeByPath(path, 0), AsNumber(data.ftCreationTime));
    EXPECT_EQ(YCommon::GetFileTimeByPath(path, 1), AsNumber(data.ftLastAccessTime));
    EXPECT_EQ(YCommon::GetFileTimeByPath(path, 2), AsNumber(data.ftLastWriteTime));
    EXPECT_EQ(YCommon::GetFileTimeByPath(path, 2), 0x01D2000033333333ull);
    // Kinds outside 0 to 2, and a missing file, all give 0 rather than a separate error value.
    EXPECT_EQ(YCommon::GetFileTimeByPath(path, 3), 0u);
    EXPECT_EQ(YCommon::GetFileTimeByPath(path, -1), 0u);
    EXPECT_EQ(YCommon::GetFileTimeByPath((scratch / L"missing").c_str(), 2), 0u);
}

} // namespace
