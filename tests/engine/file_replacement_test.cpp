#include "BuiltinUpdater.h"
#include "FilePlacement.h"
#include "FileReplacement.h"
#include "InstallJournal.h"
#include "InstallLeftovers.h"
#include "InstallRecovery.h"
#include "InstallSystemApi.h"
#include "PathMacros.h"
#include "UpdateExceptions.h"

#include "install_test_support.h"

#include "daily_log.h"
#include "exception_text.h"
#include "file_links.h"
#include "path_checks.h"
#include "signed_programs.h"
#include "update_server.h"
#include "update_test_product.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{

using install_test::HeldFile;
using install_test::PendingRenamesGuard;
using test_support::Exists;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

const std::string OLD_BYTES = "old program, longer than the new one: 0123456789";
const std::string NEW_BYTES = "new program";

// Each test: its own folder in place of the user's profile ("%USER%\"), its own download cache,
// administrator rights, and the list of operations pending for the next restart put back.
class FileReplacementTest : public testing::Test
{
protected:
    FileReplacementTest() : m_updater(nullptr, nullptr, m_cache.Name()) {}

    // The entry for "%USER%\<relative>" with the new bytes in the cache (or only named by them).
    kovex::_FileInfoFile CachedEntry(const std::wstring& relative, bool inCache = true)
    {
        const std::wstring hash = inCache ? m_cache.Add(NEW_BYTES) : install_test::DigestOf(NEW_BYTES);
        return install_test::Entry(L"%USER%\\" + relative, hash, static_cast<std::int64_t>(NEW_BYTES.size()));
    }
    std::wstring Destination(const std::wstring& relative) const { return m_scratch / relative; }
    // The entry for "<relative>" in a folder of the test's own beside the launcher (the test
    // program), with the new bytes in the cache: a root that only administrators can change.
    kovex::_FileInfoFile LauncherEntry(const std::wstring& relative)
    {
        const std::wstring path = m_launcherFolder.Name() + L"\\" + relative;
        return install_test::Entry(path, m_cache.Add(NEW_BYTES), static_cast<std::int64_t>(NEW_BYTES.size()));
    }
    // The old files in use that the list beside the launcher's journal names for a later run.
    static std::string NotedLeftovers()
    {
        return ReadFileBytes(InstallLeftoversPath(InstallJournalPath()).GetString());
    }
    int Move(const kovex::_FileInfoFile& entry) { return m_updater.MoveProgramFile(m_manifest, entry, 0); }
    // A download that vanished is fetched again from `server`, as the program's update server.
    void FetchFrom(const test_support::UpdateServer& server)
    {
        GetEngineContext().strProgramIP = L"localhost";
        GetEngineContext().nProgramPort = server.Port();
        m_manifest.basic.program = L"KOVEX3.0_ARM64";
        m_manifest.basic.platform = L"app";
    }

    test_support::ScratchFolder m_scratch{L"replace"};
    test_support::ScopedEnvironmentVariable m_profile{L"USERPROFILE", m_scratch.Path()};
    install_test::ContextScope m_context{true};
    install_test::DownloadCache m_cache;
    PendingRenamesGuard m_pending;
    kovex::FileInfo m_manifest;
    BuiltinUpdater m_updater;
    const install_test::LauncherSubfolder m_launcherFolder{L"replace"};
    const install_test::LeftoversGuard m_leftovers;
};

// Beside the launcher, in a folder of the administrators', the old file moved aside is deleted at
// the next restart. Under the user's profile nothing may be deleted at restart by name: nothing
// holds the folders then, and a junction planted before would take the deletion anywhere. There it
// is deleted now, or, while still in use, listed for a later run.
TEST_F(FileReplacementTest, FileInUseIsMovedAsideAndGivenUpOnceTheNewOneIsIn)
{
    // A running program's file (open, deletion shared) and a loaded library.
    const std::wstring holders[] = {L"rwd", L"load"};
    for (const bool userRoot : {false, true})
    {
        for (const std::wstring& holding : holders)
        {
            const std::wstring name = L"in-use-" + holding + L".dll";
            const kovex::_FileInfoFile entry = userRoot ? CachedEntry(name) : LauncherEntry(name);
            const std::wstring destination = ExpandPathMacros(entry.path).GetString();
            const std::string what = test_support::Narrow(destination);
            if (holding == L"load")
                ::CopyFileW(test_support::FixturePath(L"com_server_ok.dll").c_str(), destination.c_str(), FALSE);
            else
                WriteFileBytes(destination, OLD_BYTES);
            const std::string oldBytes = ReadFileBytes(destination);
            auto held = std::make_unique<HeldFile>(destination, holding);
            ASSERT_TRUE(held->Ready()) << what;
            const test_support::DailyLogTail log;

            EXPECT_EQ(Move(entry), 2) << what;
            EXPECT_EQ(ReadFileBytes(destination), NEW_BYTES) << what;
            EXPECT_FALSE(Exists(m_cache.PathOf(entry.hash))) << what;
            EXPECT_TRUE(log.Contains("File move fail (5), try again with temp path")) << log.Text();
            const std::wstring aside = destination + L".temp";
            if (!userRoot)
            {
                EXPECT_EQ(ReadFileBytes(aside), oldBytes) << what;
                EXPECT_TRUE(PendingRenamesGuard::DeletionPending(aside)) << what;
                continue;
            }
            EXPECT_FALSE(PendingRenamesGuard::DeletionPending(aside)) << what;
            held.reset();
            EXPECT_TRUE(!Exists(aside) || NotedLeftovers().find(test_support::Narrow(aside)) != std::string::npos)
                << what << ": neither deleted nor listed for a later run";
        }
    }
}

TEST_F(FileReplacementTest, AsideNameSkipsNamesThatAreTaken)
{
    const kovex::_FileInfoFile entry = LauncherEntry(L"app.exe");
    const std::wstring destination = ExpandPathMacros(entry.path).GetString();
    WriteFileBytes(destination, OLD_BYTES);
    WriteFileBytes(destination + L".temp", "earlier run");
    ::CreateDirectoryW((destination + L".temp0").c_str(), nullptr); // a folder takes a name too
    const HeldFile held(destination, L"rwd");
    ASSERT_TRUE(held.Ready());

    EXPECT_EQ(Move(entry), 2);
    EXPECT_EQ(ReadFileBytes(destination + L".temp1"), OLD_BYTES);
    EXPECT_EQ(ReadFileBytes(destination + L".temp"), "earlier run");
    EXPECT_TRUE(PendingRenamesGuard::DeletionPending(destination + L".temp1"));
    EXPECT_FALSE(PendingRenamesGuard::DeletionPending(destination + L".temp"));
}

TEST_F(FileReplacementTest, WithoutAdministratorRightsNothingIsMovedAside)
{
    GetEngineContext().bAdmin = false;
    const std::wstring destination = Destination(L"app.exe");
    WriteFileBytes(destination, OLD_BYTES);
    const HeldFile held(destination, L"rwd");
    ASSERT_TRUE(held.Ready());
    const kovex::_FileInfoFile entry = CachedEntry(L"app.exe");

    EXPECT_THROW(
        {
            try
            {
                Move(entry);
            }
            catch (const AutoUpdateNoPermissionException& e)
            {
                EXPECT_STREQ(e.what(), "Move file to temp and register");
                throw;
            }
        },
        AutoUpdateNoPermissionException);
    EXPECT_EQ(ReadFileBytes(destination), OLD_BYTES);
    EXPECT_FALSE(Exists(destination + L".temp"));
    EXPECT_TRUE(Exists(m_cache.PathOf(entry.hash))) << "kept for the elevated run";
}

TEST_F(FileReplacementTest, FileOpenWithoutDeleteSharingIsOverwrittenInPlace)
{
    const std::wstring destination = Destination(L"app.exe");
    WriteFileBytes(destination, OLD_BYTES);
    const HeldFile held(destination, L"rw");
    ASSERT_TRUE(held.Ready());
    const kovex::_FileInfoFile entry = CachedEntry(L"app.exe");
    const test_support::DailyLogTail log;

    EXPECT_EQ(Move(entry), 2);
    EXPECT_EQ(ReadFileBytes(destination), NEW_BYTES) << "the rest of the longer old file is cut off";
    EXPECT_FALSE(Exists(destination + L".temp"));
    EXPECT_FALSE(PendingRenamesGuard::DeletionPending(destination + L".temp")) << "nothing was moved aside";
    EXPECT_FALSE(Exists(m_cache.PathOf(entry.hash))) << "the copied download is deleted";
    EXPECT_TRUE(log.Contains("Move file to temp sharing violation (continue): ")) << log.Text();
    EXPECT_TRUE(log.Contains("Copy with windows api fail: 32")) << log.Text();
}

TEST_F(FileReplacementTest, WhenEveryFallBackFailsTheOldFileIsPutBack)
{
    // The download vanished from the cache, and the server does not have it either.
    const std::wstring destination = Destination(L"app.exe");
    WriteFileBytes(destination, OLD_BYTES);
    const kovex::_FileInfoFile entry = CachedEntry(L"app.exe", false);

    try
    {
        Move(entry);
        ADD_FAILURE() << "no exception";
    }
    catch (const AutoUpdateUnknownExceptionWithCheckProcess& e)
    {
        EXPECT_EQ(e.m_path, destination);
        EXPECT_EQ(e.m_errorCode, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
    }
    EXPECT_EQ(ReadFileBytes(destination), OLD_BYTES);
    EXPECT_FALSE(Exists(destination + L".temp"));
    EXPECT_FALSE(PendingRenamesGuard::DeletionPending(destination + L".temp"))
        << "no deletion is asked for before the new file is in place";
}

// The download vanished from the cache, so the file comes straight from the program's update
// server, which serves it well or badly.
TEST_F(FileReplacementTest, DirectDownloadIsKeptOnlyWhenItIsTheManifestsFile)
{
    const test_support::SignedPrograms programs;
    const std::string signedProgram = ReadFileBytes(programs.Trusted());
    const std::string unsignedProgram = ReadFileBytes(programs.Unsigned());
    test_support::UpdateServerProduct product;
    product.AddComponent({"KOVEX3.0_ARM64", "app", "real", "KOVEX3.0_ARM64", "3.1.0"});
    product.AddFile("KOVEX3.0_ARM64", {"bin/app.exe", NEW_BYTES, "%USER%\\app.exe"});
    product.AddFile("KOVEX3.0_ARM64", {"bin/signed.exe", signedProgram, "%USER%\\app.exe"});
    product.AddFile("KOVEX3.0_ARM64", {"bin/unsigned.exe", unsignedProgram, "%USER%\\app.exe"});
    test_support::UpdateServer server(product);
    FetchFrom(server);

    struct Case
    {
        const char* name;
        std::string served;
        bool codesign;
        const char* fault; // JSON fault of the update server; null: served well
        bool accepted;
        // How another process holds the old file; null: not at all. Held without delete sharing,
        // it cannot go aside, and the download lands beside it while it keeps its bytes.
        const wchar_t* holding = nullptr;
    };
    const Case cases[] = {
        {"served well", NEW_BYTES, false, nullptr, true},
        {"one byte changed, same length", NEW_BYTES, false, R"({"kind": "corrupt", "offset": 3})", false},
        {"cut short", NEW_BYTES, false, R"({"kind": "short", "bytes": 4})", false},
        {"not found", NEW_BYTES, false, R"({"kind": "status", "status": 404})", false},
        {"signed", signedProgram, true, nullptr, true},
        {"must be signed and is not", unsignedProgram, true, nullptr, false},
        {"cut short, old file held", NEW_BYTES, false, R"({"kind": "short", "bytes": 4})", false, L"rw"},
        {"one byte changed, old file held", NEW_BYTES, false, R"({"kind": "corrupt", "offset": 3})", false, L"rw"},
    };
    for (const Case& c : cases)
    {
        const PendingRenamesGuard casePending; // each case sees only its own deletions
        const std::wstring destination = Destination(L"app.exe");
        ::DeleteFileW((destination + L".temp").c_str());
        WriteFileBytes(destination, OLD_BYTES);
        const std::wstring hash = install_test::DigestOf(c.served);
        kovex::_FileInfoFile entry =
            install_test::Entry(L"%USER%\\app.exe", hash, static_cast<std::int64_t>(c.served.size()));
        entry.codesign = c.codesign;
        server.ClearFaults();
        if (c.fault != nullptr)
            server.SetFault(std::string(hash.begin(), hash.end()), c.fault);
        std::unique_ptr<HeldFile> held;
        if (c.holding != nullptr)
        {
            held = std::make_unique<HeldFile>(destination, c.holding);
            ASSERT_TRUE(held->Ready()) << c.name;
        }
        const test_support::DailyLogTail log;

        if (c.accepted)
        {
            EXPECT_EQ(Move(entry), 2) << c.name;
            EXPECT_EQ(ReadFileBytes(destination), c.served) << c.name;
            EXPECT_FALSE(Exists(destination + L".temp")) << c.name << ": nothing in use went aside";
        }
        else
        {
            EXPECT_THROW(Move(entry), AutoUpdateUnknownExceptionWithCheckProcess) << c.name;
            EXPECT_EQ(ReadFileBytes(destination), OLD_BYTES) << c.name << ": the old file is back";
            EXPECT_FALSE(PendingRenamesGuard::DeletionPending(destination + L".temp")) << c.name;
            EXPECT_TRUE(log.Contains("Copy with direct download fail (GetInternetData): 17000")) << c.name;
        }
    }
}

TEST_F(FileReplacementTest, ChangedDownloadIsNotInstalled)
{
    const std::wstring destination = Destination(L"app.exe");
    WriteFileBytes(destination, OLD_BYTES);

    // Written over after the download step checked it.
    kovex::_FileInfoFile swapped = CachedEntry(L"app.exe");
    WriteFileBytes(m_cache.PathOf(swapped.hash), "something else entirely");
    EXPECT_NE(test_support::MessageOf([&] { Move(swapped); }).find("does not match its digest"),
              std::string::npos);
    EXPECT_EQ(ReadFileBytes(destination), OLD_BYTES);
}

TEST_F(FileReplacementTest, SignatureIsCheckedAgainOnTheHeldDownload)
{
    const test_support::SignedPrograms programs;
    const std::wstring destination = Destination(L"app.exe");
    struct Case
    {
        std::wstring program;
        std::string expected; // empty: it goes in
    };
    const Case cases[] = {
        {programs.Trusted(), ""},
        {programs.Patched(), "Codesign is invalid (16100): %USER%\\app.exe"},
        {programs.Unsigned(), "Codesign is invalid (16101): %USER%\\app.exe"},
    };
    for (const Case& c : cases)
    {
        WriteFileBytes(destination, OLD_BYTES);
        const std::string bytes = ReadFileBytes(c.program);
        kovex::_FileInfoFile entry = install_test::Entry(L"%USER%\\app.exe", m_cache.Add(bytes),
                                                         static_cast<std::int64_t>(bytes.size()));
        entry.codesign = true;
        if (c.expected.empty())
        {
            EXPECT_EQ(Move(entry), 1);
            EXPECT_EQ(ReadFileBytes(destination), bytes);
        }
        else
        {
            EXPECT_EQ(test_support::MessageOf([&] { Move(entry); }), c.expected);
            EXPECT_EQ(ReadFileBytes(destination), OLD_BYTES);
        }
    }
}

// What a user can keep on a download in their own cache: a second name for the file (the entry is
// then a link into another folder, and refused as one), or a handle that writes (sharing works
// alike for the handles of any process).
TEST_F(FileReplacementTest, NothingKeptOnTheDownloadReachesTheInstalledFile)
{
    const std::wstring destination = Destination(L"app.exe");
    {
        WriteFileBytes(destination, OLD_BYTES);
        const kovex::_FileInfoFile entry = CachedEntry(L"app.exe");
        const std::wstring kept = m_scratch / L"kept-name.bin";
        ASSERT_TRUE(::CreateHardLinkW(kept.c_str(), m_cache.PathOf(entry.hash).c_str(), nullptr));

        EXPECT_EQ(test_support::MessageOf([&] { Move(entry); }), "Open downloaded file fail - 0x2A9");
        EXPECT_NE(test_support::FileObjectOf(destination), test_support::FileObjectOf(kept)) << "the installed file is the download itself";
        ASSERT_TRUE(WriteFileBytes(kept, "written through the kept name"));
        EXPECT_EQ(ReadFileBytes(destination), OLD_BYTES);
    }
    {
        WriteFileBytes(destination, OLD_BYTES);
        const kovex::_FileInfoFile entry = CachedEntry(L"app.exe");
        const test_support::UniqueHandle writer(
            ::CreateFileW(m_cache.PathOf(entry.hash).c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_NE(writer.get(), INVALID_HANDLE_VALUE);

        EXPECT_EQ(test_support::MessageOf([&] { Move(entry); }), "Open downloaded file fail - 0x20");
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(writer.get(), "evil", 4, &written, nullptr));
        EXPECT_EQ(ReadFileBytes(destination), OLD_BYTES);
    }
}

// The bytes read from the cache entry for the copy beside the destination, and the entry's name.
std::uint64_t g_cacheBytesRead = 0;
std::wstring g_cacheEntryName;

// The user can put anything under the download's name after the download step checked it: a file
// that goes on and on (the copy would fill the destination's disk, or never end), or a link to one.
// The entry is opened only as the download created it, and no more than the manifest's size is
// read from it.
TEST_F(FileReplacementTest, ADownloadReplacedAfterItsCheckIsNotFollowedNorReadPastItsSize)
{
    InstallSystemApi api = RealInstallSystemApi();
    api.ReadFile = [](HANDLE file, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped) -> BOOL {
        const BOOL read = RealInstallSystemApi().ReadFile(file, buffer, size, done, overlapped);
        wchar_t path[MAX_PATH] = {};
        const DWORD length = ::GetFinalPathNameByHandleW(file, path, MAX_PATH, FILE_NAME_NORMALIZED);
        const std::wstring& name = g_cacheEntryName;
        if (read && length < MAX_PATH && length > name.size() && path + (length - name.size()) == name)
            g_cacheBytesRead += *done;
        return read;
    };
    const CInstallSystemApiOverride counting(api);
    const test_support::ScratchFolder elsewhere(L"replace-cache-link");
    const std::wstring rightBytes = elsewhere / L"right-bytes.bin";
    ASSERT_TRUE(WriteFileBytes(rightBytes, NEW_BYTES));
    enum class Swap
    {
        LongerFromTheRightStart,
        LongerOtherBytes,
        LinkToTheRightBytes,
    };
    struct Case
    {
        const char* name;
        Swap swap;
        std::string expected;
    };
    const Case cases[] = {
        {"the right bytes and more", Swap::LongerFromTheRightStart,
         "Downloaded file does not match its digest: %USER%\\app.exe"},
        {"a larger file of other bytes", Swap::LongerOtherBytes,
         "Downloaded file does not match its digest: %USER%\\app.exe"},
        {"a link to a file of the right bytes", Swap::LinkToTheRightBytes, "Open downloaded file fail - 0x2A9"},
    };
    const std::wstring destination = Destination(L"app.exe");
    for (const Case& c : cases)
    {
        WriteFileBytes(destination, OLD_BYTES);
        const kovex::_FileInfoFile entry = CachedEntry(L"app.exe");
        const std::wstring cached = m_cache.PathOf(entry.hash);
        std::unique_ptr<test_support::PlantedLink> link;
        switch (c.swap)
        {
        case Swap::LongerFromTheRightStart:
            ASSERT_TRUE(WriteFileBytes(cached, NEW_BYTES + std::string(1 << 20, 'x')));
            break;
        case Swap::LongerOtherBytes:
            ASSERT_TRUE(WriteFileBytes(cached, std::string(4 << 20, 'y')));
            break;
        case Swap::LinkToTheRightBytes:
            ASSERT_TRUE(::DeleteFileW(cached.c_str()));
            link = std::make_unique<test_support::PlantedLink>(cached, rightBytes, false);
            ASSERT_TRUE(link->Made());
            break;
        }
        g_cacheEntryName = entry.hash;
        g_cacheBytesRead = 0;

        EXPECT_EQ(test_support::MessageOf([&] { Move(entry); }), c.expected) << c.name;

        EXPECT_LE(g_cacheBytesRead, NEW_BYTES.size() + 1) << c.name;
        EXPECT_EQ(ReadFileBytes(destination), OLD_BYTES) << c.name;
        EXPECT_FALSE(Exists(destination + L".new")) << c.name;
        EXPECT_EQ(ReadFileBytes(rightBytes), NEW_BYTES) << c.name;
    }
}

// Overwriting the old bytes in place leaves nothing to go back to unless they were kept first.
TEST_F(FileReplacementTest, CopyInPlaceNeedsAKeptCopyOfTheOldFile)
{
    const std::wstring destination = Destination(L"app.exe");
    WriteFileBytes(destination, OLD_BYTES);
    // A folder under the copy's name keeps the copy from being made.
    ASSERT_TRUE(::CreateDirectoryW((destination + L".rollback").c_str(), nullptr));
    // Held without delete sharing, but writable: only a copy in place could replace it.
    const HeldFile held(destination, L"rw");
    ASSERT_TRUE(held.Ready());
    GetEngineContext().strProgramIP = L"localhost";
    GetEngineContext().nProgramPort = 1; // nothing listens: the direct download fails at once
    const test_support::DailyLogTail log;

    EXPECT_THROW(Move(CachedEntry(L"app.exe")), AutoUpdateUnknownExceptionWithCheckProcess);
    EXPECT_EQ(ReadFileBytes(destination), OLD_BYTES);
    EXPECT_TRUE(log.Contains("Keep file for roll back fail")) << log.Text();
    EXPECT_TRUE(log.Contains("Copy in place refused, no copy of the old file is kept")) << log.Text();
}

// A folder on the way to a destination under the user's profile replaced by a link to a folder
// of the system's: nothing is created, replaced or kept there.
TEST_F(FileReplacementTest, LinkOnTheWayToAUserDestinationStopsTheStep)
{
    const test_support::ScratchFolder victimFolder(L"replace-victim");
    const std::wstring victim = victimFolder / L"app.exe";
    WriteFileBytes(victim, OLD_BYTES);
    ASSERT_TRUE(test_support::MakeSymbolicLink(m_scratch / L"linked", victimFolder.Path(), true));
    struct RemoveLink
    {
        std::wstring link;
        ~RemoveLink() { test_support::RemoveSymbolicLink(link); }
    } removeLink{m_scratch / L"linked"};

    // The destination in the linked folder, and one in a folder still to be made there.
    for (const wchar_t* relative : {L"linked\\app.exe", L"linked\\made\\app.exe"})
    {
        const std::string name(relative, relative + wcslen(relative));
        const test_support::DailyLogTail log;
        EXPECT_EQ(test_support::MessageOf([&] { Move(CachedEntry(relative)); }), "File move fail - 0x2A9") << name;
        EXPECT_EQ(ReadFileBytes(victim), OLD_BYTES) << name;
        for (const wchar_t* beside : {L".new", L".rollback", L".temp"})
            EXPECT_FALSE(test_support::EntryListed(victim + beside)) << name;
        EXPECT_FALSE(test_support::EntryListed(victimFolder / L"made")) << name;
        EXPECT_TRUE(log.Contains("Destination folder is reached through a link")) << name << log.Text();
    }
}

// The system calls that a test refuses, and how.
struct Refusals
{
    DWORD createFolder = 0;         // SHCreateDirectoryExW's result
    bool moveWithoutReason = false; // the move of the download fails with no error code
    DWORD moveAside = 0;            // the move of the old file aside fails with this code
    DWORD resetAccess = 0;          // SetNamedSecurityInfoW's result
    DWORD shortWriteBy = 0;         // writes report this many bytes fewer than asked
    std::wstring shortWriteTo;      // ... to the file whose path ends so; empty: to every file
    // At each move aside: the size of this file then, as "renamed <to> beside <size>" ("none" when
    // there is no such file). Empty: not watched.
    std::wstring watchBeside;
    DWORD plainRename = 0;          // plain renames fail with this code, as over a file in use
    bool oneStepReplace = false;    // the system offers the rename with POSIX semantics
    // What reached the file system, in order: "renamed <to>", "moved <from> -> <to>", "delay <path>".
    std::vector<std::wstring> events;
    // The access resets asked for: how many, and the last one's file, parts and entries.
    int resetCalls = 0;
    std::wstring resetPath;
    SECURITY_INFORMATION resetWhat = 0;
    int resetAceCount = -1;
};
Refusals g_refusals;


InstallSystemApi RefusingApi()
{
    InstallSystemApi api = RealInstallSystemApi();
    api.SHCreateDirectoryExW = [](HWND window, LPCWSTR path, const SECURITY_ATTRIBUTES* attributes) -> int {
        if (g_refusals.createFolder != 0)
            return static_cast<int>(g_refusals.createFolder);
        return RealInstallSystemApi().SHCreateDirectoryExW(window, path, attributes);
    };
    api.SetFileInformationByHandle = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                                        DWORD size) -> BOOL {
        const bool rename = kind == FileRenameInfo || kind == kFileRenameInfoEx;
        const auto* renaming = static_cast<const FILE_RENAME_INFO*>(information);
        const std::wstring target =
            rename ? std::wstring(renaming->FileName, renaming->FileNameLength / sizeof(wchar_t)) : L"";
        if (g_refusals.moveAside != 0 && target.find(L".temp") != std::wstring::npos)
        {
            ::SetLastError(g_refusals.moveAside);
            return FALSE;
        }
        if (kind == FileRenameInfo && (g_refusals.moveWithoutReason || g_refusals.plainRename != 0))
        {
            ::SetLastError(g_refusals.plainRename);
            return FALSE;
        }
        if (kind == kFileRenameInfoEx && !g_refusals.oneStepReplace)
        {
            // As before Windows 10 1709, and as under Wine.
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // Both forms hold the flags where the plain one reads its replace byte.
        const FILE_INFO_BY_HANDLE_CLASS real = kind == kFileRenameInfoEx ? FileRenameInfo : kind;
        const BOOL done = RealInstallSystemApi().SetFileInformationByHandle(file, real, information, size);
        if (done && rename)
        {
            std::wstring event = L"renamed " + target;
            if (!g_refusals.watchBeside.empty() && target.find(L".temp") != std::wstring::npos)
            {
                WIN32_FIND_DATAW found{};
                const HANDLE find = ::FindFirstFileW(g_refusals.watchBeside.c_str(), &found);
                event += L" beside " + (find == INVALID_HANDLE_VALUE ? std::wstring(L"none")
                                                                     : std::to_wstring(found.nFileSizeLow));
                if (find != INVALID_HANDLE_VALUE)
                    ::FindClose(find);
            }
            g_refusals.events.push_back(event);
        }
        return done;
    };
    api.MoveFileExW = [](LPCWSTR from, LPCWSTR to, DWORD flags) -> BOOL {
        const std::wstring target = to != nullptr ? to : L"";
        const BOOL done = RealInstallSystemApi().MoveFileExW(from, to, flags);
        if (done)
            g_refusals.events.push_back((flags & MOVEFILE_DELAY_UNTIL_REBOOT) != 0
                                            ? L"delay " + std::wstring(from)
                                            : L"moved " + std::wstring(from) + L" -> " + target);
        return done;
    };
    api.SetNamedSecurityInfoW = [](LPWSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner,
                                   PSID group, PACL dacl, PACL sacl) -> DWORD {
        ++g_refusals.resetCalls;
        g_refusals.resetPath = name;
        g_refusals.resetWhat = what;
        g_refusals.resetAceCount = dacl != nullptr ? dacl->AceCount : -1;
        if (g_refusals.resetAccess != 0)
            return g_refusals.resetAccess;
        return RealInstallSystemApi().SetNamedSecurityInfoW(name, type, what, owner, group, dacl, sacl);
    };
    api.WriteFile = [](HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done,
                       LPOVERLAPPED overlapped) -> BOOL {
        wchar_t path[MAX_PATH] = {};
        const DWORD length = ::GetFinalPathNameByHandleW(file, path, MAX_PATH, FILE_NAME_NORMALIZED);
        const std::wstring& ending = g_refusals.shortWriteTo;
        const bool targeted = ending.empty() || (length >= ending.size() && length < MAX_PATH &&
                                                 ::lstrcmpiW(path + length - ending.size(), ending.c_str()) == 0);
        const DWORD shortBy = targeted ? std::min(g_refusals.shortWriteBy, size) : 0;
        const BOOL written = RealInstallSystemApi().WriteFile(file, buffer, size - shortBy, done, overlapped);
        return written;
    };
    return api;
}

class FileReplacementSeamTest : public FileReplacementTest
{
protected:
    FileReplacementSeamTest() { g_refusals = Refusals(); }
    const InstallSystemApi m_api = RefusingApi();
    const CInstallSystemApiOverride m_override{m_api};
};

TEST_F(FileReplacementSeamTest, FreeDestinationGoesInAtTheFirstMove)
{
    struct Case
    {
        const wchar_t* relative;
        bool oldFileThere;
    };
    const Case cases[] = {
        {L"missing\\levels\\app.bin", false}, // the folder chain is created
        {L"app.bin", true},                   // an old file that nobody holds is replaced
    };
    for (const Case& c : cases)
    {
        if (c.oldFileThere)
            WriteFileBytes(Destination(c.relative), OLD_BYTES);
        const kovex::_FileInfoFile entry = CachedEntry(c.relative);

        EXPECT_EQ(Move(entry), 1) << c.relative;
        EXPECT_EQ(ReadFileBytes(Destination(c.relative)), NEW_BYTES) << c.relative;
        EXPECT_FALSE(Exists(m_cache.PathOf(entry.hash))) << "the download was moved, not copied";
        EXPECT_FALSE(Exists(Destination(c.relative) + L".temp"));
        // Wine shows a file's access as its Unix mode, so only the request can be seen here.
        EXPECT_EQ(g_refusals.resetPath, Destination(c.relative));
        EXPECT_EQ(g_refusals.resetWhat,
                  static_cast<SECURITY_INFORMATION>(DACL_SECURITY_INFORMATION |
                                                    UNPROTECTED_DACL_SECURITY_INFORMATION));
        EXPECT_EQ(g_refusals.resetAceCount, 0);
    }
}

// Where the system offers the rename with POSIX semantics, a file in use is replaced in one step:
// its name is never free, and nothing is left to delete at the next restart.
TEST_F(FileReplacementSeamTest, FileInUseIsReplacedInOneStepWhereTheSystemOffersIt)
{
    g_refusals.plainRename = ERROR_ACCESS_DENIED;
    g_refusals.oneStepReplace = true;
    const std::wstring destination = Destination(L"app.exe");
    WriteFileBytes(destination, OLD_BYTES);
    const test_support::DailyLogTail log;

    EXPECT_EQ(Move(CachedEntry(L"app.exe")), 2);
    EXPECT_EQ(ReadFileBytes(destination), NEW_BYTES);
    EXPECT_FALSE(Exists(destination + L".temp"));
    EXPECT_FALSE(PendingRenamesGuard::DeletionPending(destination + L".temp"));
    EXPECT_TRUE(log.Contains("Replace file in use in one step - ")) << log.Text();
    EXPECT_FALSE(log.Contains("Move file with delete next boot")) << log.Text();
}

// Where it does not (Wine, older systems), the old file moves aside and the complete new one takes
// its name straight after; the old one is given up only once the new one is in place, at the next
// restart only where the user cannot change the folder.
TEST_F(FileReplacementSeamTest, OldFileInUseIsGivenUpOnlyOnceTheNewOneIsInPlace)
{
    for (const bool userRoot : {false, true})
    {
        g_refusals = Refusals();
        const kovex::_FileInfoFile entry = userRoot ? CachedEntry(L"app.exe") : LauncherEntry(L"app.exe");
        const std::wstring destination = ExpandPathMacros(entry.path).GetString();
        WriteFileBytes(destination, OLD_BYTES);
        {
            const HeldFile held(destination, L"rwd");
            ASSERT_TRUE(held.Ready());

            EXPECT_EQ(Move(entry), 2);
        }
        EXPECT_EQ(ReadFileBytes(destination), NEW_BYTES);
        std::vector<std::wstring> expected = {L"renamed " + destination + L".temp", L"renamed " + destination};
        if (!userRoot)
            expected.push_back(L"delay " + destination + L".temp");
        EXPECT_EQ(g_refusals.events, expected);
        if (userRoot)
        {
            EXPECT_FALSE(Exists(destination + L".temp")) << "deleted once nobody held it";
        }
    }
}

// What the journal beside the launcher said when the new file was renamed over the destination.
std::string g_journalAtPlacement;
BOOL(WINAPI* g_refusingRename)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD) = nullptr;

// The old file's move aside is journaled as planned before the rename and as done only once the
// rename is: a run that finds the journal after a kill acts on a file under that name only when it
// went there (or holds the noted bytes).
TEST_F(FileReplacementSeamTest, AnAsideIsJournaledAsMovedOnlyOnceItsRenameIsDone)
{
    InstallSystemApi api = m_api;
    g_refusingRename = m_api.SetFileInformationByHandle;
    api.SetFileInformationByHandle = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                                        DWORD size) -> BOOL {
        const auto* rename = static_cast<const FILE_RENAME_INFO*>(information);
        if (kind == FileRenameInfo &&
            std::wstring(rename->FileName, rename->FileNameLength / sizeof(wchar_t)).find(L".temp") == std::wstring::npos)
            g_journalAtPlacement = ReadFileBytes(InstallJournalPath().GetString());
        return g_refusingRename(file, kind, information, size);
    };
    const CInstallSystemApiOverride watching(api);
    for (const DWORD asideRefusal : {DWORD{ERROR_SUCCESS}, DWORD{ERROR_SHARING_VIOLATION}})
    {
        g_refusals = Refusals();
        g_refusals.moveAside = asideRefusal;
        g_journalAtPlacement.clear();
        const kovex::_FileInfoFile entry = LauncherEntry(L"app.exe");
        const std::wstring destination = ExpandPathMacros(entry.path).GetString();
        WriteFileBytes(destination, OLD_BYTES);
        {
            const HeldFile held(destination, L"rwd");
            ASSERT_TRUE(held.Ready());

            EXPECT_EQ(Move(entry), 2) << asideRefusal;
        }

        const test_support::ScratchFolder copy(L"journal-copy");
        ASSERT_TRUE(WriteFileBytes(copy / L"journal", g_journalAtPlacement)) << asideRefusal;
        CInstallJournal journal((copy / L"journal").c_str());
        ASSERT_TRUE(journal.Load()) << asideRefusal;
        const JournalEntry* noted = journal.Find(destination.c_str());
        ASSERT_NE(noted, nullptr) << asideRefusal;
        ASSERT_EQ(noted->asides.size(), 1u) << asideRefusal;
        EXPECT_EQ(std::wstring(noted->asides.front().path.GetString()), destination + L".temp") << asideRefusal;
        EXPECT_EQ(noted->asides.front().digest, install_test::DigestOf(OLD_BYTES)) << asideRefusal;
        EXPECT_EQ(noted->asides.front().moved, asideRefusal == ERROR_SUCCESS) << asideRefusal;
        ::DeleteFileW((destination + L".temp").c_str());
    }
}

TEST_F(FileReplacementSeamTest, RefusalsOutsideTheWindowsFolderStopTheStep)
{
    struct Case
    {
        const char* name;
        std::function<void(Refusals&)> refuse;
        bool holdOldFile; // so that the first move fails and the old file must go aside
        std::string expected;
        // The entry's path; null: "%USER%\\app.exe".
        const wchar_t* path = nullptr;
    };
    const Case cases[] = {
        // Beside the launcher: a folder of the administrators', made by the system's call.
        {"folder refused", [](Refusals& r) { r.createFolder = ERROR_ACCESS_DENIED; }, false,
         "Make sure directory exists from file fail", L"yau-refused-folder\\app.exe"},
        {"move without reason", [](Refusals& r) { r.moveWithoutReason = true; }, false, "File move fail: 0"},
        {"aside refused", [](Refusals& r) { r.moveAside = ERROR_ACCESS_DENIED; }, true,
         "Move file to temp fail"},
        {"aside fails otherwise", [](Refusals& r) { r.moveAside = ERROR_USER_MAPPED_FILE; }, true,
         "Move file to temp fail - 0x4C8"},
        {"access reset refused", [](Refusals& r) { r.resetAccess = ERROR_ACCESS_DENIED; }, false,
         "Change file security info fail (5)"},
    };
    for (const Case& c : cases)
    {
        g_refusals = Refusals();
        c.refuse(g_refusals);
        const std::wstring destination = Destination(L"app.exe");
        WriteFileBytes(destination, OLD_BYTES);
        std::unique_ptr<HeldFile> held;
        if (c.holdOldFile)
        {
            held = std::make_unique<HeldFile>(destination, L"rwd");
            ASSERT_TRUE(held->Ready()) << c.name;
        }
        kovex::_FileInfoFile entry = CachedEntry(L"app.exe");
        if (c.path != nullptr)
            entry.path = c.path;
        EXPECT_EQ(test_support::MessageOf([&] { Move(entry); }), c.expected) << c.name;
        EXPECT_FALSE(Exists(destination + L".temp")) << c.name;
    }
}

TEST_F(FileReplacementSeamTest, FileUnderTheWindowsFolderThatStaysIsLeftAlone)
{
    // The old file is the only one there is, so a failing access reset would fail every run.
    g_refusals.resetAccess = ERROR_ACCESS_DENIED;
    wchar_t windows[MAX_PATH] = {};
    ::GetWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring folderName = L"yau-install-test-" + std::to_wstring(::GetCurrentProcessId());
    const std::wstring folder = std::wstring(windows) + L"\\" + folderName;
    ::CreateDirectoryW(folder.c_str(), nullptr);
    struct RemoveFolder
    {
        std::wstring path;
        ~RemoveFolder() { test_support::RemoveTree(path); }
    } removeFolder{folder};
    const std::wstring destination = folder + L"\\font.ttf";

    {
        // The download vanished: the old file went aside, nothing came in its place.
        WriteFileBytes(destination, OLD_BYTES);
        kovex::_FileInfoFile entry = CachedEntry(L"x", false);
        entry.path = L"%WINDOWS%\\" + folderName + L"\\font.ttf";
        const test_support::DailyLogTail log;
        EXPECT_EQ(Move(entry), 2);
        EXPECT_EQ(ReadFileBytes(destination), OLD_BYTES) << "put back";
        EXPECT_FALSE(Exists(destination + L".temp"));
        EXPECT_FALSE(PendingRenamesGuard::DeletionPending(destination + L".temp"));
        EXPECT_EQ(g_refusals.resetCalls, 0);
        EXPECT_TRUE(log.Contains("File move fail: 2, Skip update file (within Windows folder)"))
            << log.Text();
    }
    {
        // The system refuses to move the old file aside, and it stays in use.
        g_refusals.moveAside = ERROR_ACCESS_DENIED;
        const HeldFile held(destination, L"rwd");
        ASSERT_TRUE(held.Ready());
        kovex::_FileInfoFile entry = CachedEntry(L"x");
        entry.path = L"%WINDOWS%\\" + folderName + L"\\font.ttf";
        const test_support::DailyLogTail log;
        EXPECT_EQ(Move(entry), 2);
        EXPECT_EQ(ReadFileBytes(destination), OLD_BYTES);
        EXPECT_TRUE(Exists(m_cache.PathOf(entry.hash))) << "kept for the next run";
        EXPECT_EQ(g_refusals.resetCalls, 0);
        EXPECT_TRUE(log.Contains("File move to temp fail: 5, Skip update file (within Windows folder)"))
            << log.Text();
        EXPECT_TRUE(log.Contains("File move fail: 5, Skip update file (within Windows folder)"))
            << log.Text();
    }
}

TEST_F(FileReplacementSeamTest, ShortWriteInPlaceIsAFailure)
{
    const std::wstring source = m_scratch / L"source.bin";
    const std::wstring destination = m_scratch / L"destination.bin";
    WriteFileBytes(source, NEW_BYTES);
    WriteFileBytes(destination, OLD_BYTES);
    g_refusals.shortWriteBy = 1;
    const test_support::DailyLogTail log;

    EXPECT_EQ(CopyWithOpenFile(CString(source.c_str()), CString(destination.c_str())),
              static_cast<DWORD>(ERROR_WRITE_FAULT));
    EXPECT_TRUE(log.Contains("Copy with open file fail (Write to): 29")) << log.Text();
}

// A download that vanished from the cache is fetched again before anything at the destination
// changes: a kill at any moment leaves the old file under its name, or the complete new one beside
// it. The old file is held (deletion shared), so the new one goes in through the aside window.
TEST_F(FileReplacementSeamTest, DestinationChangesOnlyOnceTheCompleteNewFileIsBesideIt)
{
    test_support::UpdateServerProduct product;
    product.AddComponent({"KOVEX3.0_ARM64", "app", "real", "KOVEX3.0_ARM64", "3.1.0"});
    product.AddFile("KOVEX3.0_ARM64", {"bin/app.exe", NEW_BYTES, "%USER%\\app.exe"});
    test_support::UpdateServer server(product);
    FetchFrom(server);
    const std::wstring destination = Destination(L"app.exe");
    const std::wstring beside = destination + L".new";
    const std::string hash = test_support::Narrow(install_test::DigestOf(NEW_BYTES));

    struct Case
    {
        const char* name;
        const char* fault; // of the update server; null: served well
        std::vector<std::wstring> events;
    };
    const Case cases[] = {
        {"served", nullptr,
         {L"renamed " + destination + L".temp beside " + std::to_wstring(NEW_BYTES.size()), L"renamed " + destination}},
        {"not served", R"({"kind": "status", "status": 404})", {}},
    };
    for (const Case& c : cases)
    {
        g_refusals = Refusals();
        g_refusals.watchBeside = beside;
        server.ClearFaults();
        if (c.fault != nullptr)
            server.SetFault(hash, c.fault);
        WriteFileBytes(destination, OLD_BYTES);
        {
            const HeldFile held(destination, L"rwd");
            ASSERT_TRUE(held.Ready()) << c.name;
            const kovex::_FileInfoFile entry = CachedEntry(L"app.exe", false);
            if (c.fault == nullptr)
                EXPECT_EQ(Move(entry), 2) << c.name;
            else
                EXPECT_THROW(Move(entry), AutoUpdateUnknownExceptionWithCheckProcess) << c.name;
        }
        EXPECT_EQ(g_refusals.events, c.events) << c.name;
        EXPECT_EQ(ReadFileBytes(destination), c.fault == nullptr ? NEW_BYTES : OLD_BYTES) << c.name;
        EXPECT_FALSE(Exists(beside)) << c.name;
    }
}

// Bytes that were never checked against the manifest never reach a destination, not even by the
// copies in place: here the new file cannot be made beside the destination (a folder has its
// name), the cached download is not the manifest's file, and only a copy in place could replace
// the held old file.
TEST_F(FileReplacementSeamTest, CopiesInPlaceWriteOnlyCheckedBytes)
{
    const std::wstring destination = Destination(L"app.exe");
    WriteFileBytes(destination, OLD_BYTES);
    ASSERT_TRUE(::CreateDirectoryW((destination + L".new").c_str(), nullptr));
    const kovex::_FileInfoFile entry = CachedEntry(L"app.exe");
    WriteFileBytes(m_cache.PathOf(entry.hash), "not the manifest's file");
    const HeldFile held(destination, L"rw");
    ASSERT_TRUE(held.Ready());
    GetEngineContext().strProgramIP = L"localhost";
    GetEngineContext().nProgramPort = 1; // nothing listens: the fetch fails at once

    EXPECT_THROW(Move(entry), AutoUpdateUnknownExceptionWithCheckProcess);
    EXPECT_EQ(ReadFileBytes(destination), OLD_BYTES);
}

// A copy in place that stops part-way leaves new bytes before the old tail, and the held file
// cannot be renamed back either: the backup and the journal stay, and the next start puts the old
// file back.
TEST_F(FileReplacementSeamTest, CopyInPlaceCutShortWaitsForTheNextStartWithItsBackup)
{
    const install_test::LauncherJournal launcherJournal;
    ASSERT_FALSE(launcherJournal.LeftBefore()) << "a journal was left beside the test program";
    const std::wstring& journal = launcherJournal.Path();
    const std::wstring destination = Destination(L"app.exe");
    WriteFileBytes(destination, OLD_BYTES);
    g_refusals.shortWriteBy = 1;
    g_refusals.shortWriteTo = L"\\app.exe";
    {
        const HeldFile held(destination, L"rw");
        ASSERT_TRUE(held.Ready());
        const test_support::DailyLogTail log;

        EXPECT_THROW(Move(CachedEntry(L"app.exe")), AutoUpdateUnknownExceptionWithCheckProcess);
        EXPECT_NE(ReadFileBytes(destination), OLD_BYTES) << "the copy in place did not start";
        EXPECT_EQ(ReadFileBytes(destination + L".rollback"), OLD_BYTES);
        EXPECT_TRUE(Exists(journal));
        EXPECT_TRUE(log.Contains("Install journal kept for the next start")) << log.Text();
    }
    g_refusals = Refusals();

    RecoverInterruptedInstall(journal.c_str());

    EXPECT_EQ(ReadFileBytes(destination), OLD_BYTES);
    EXPECT_FALSE(Exists(destination + L".rollback"));
    EXPECT_FALSE(Exists(journal));
}

TEST(CopyWithOpenFile, OverwritesTheDestinationInPlace)
{
    const test_support::ScratchFolder scratch(L"copy-open");
    const std::wstring source = scratch / L"source.bin";
    const std::wstring destination = scratch / L"destination.bin";
    WriteFileBytes(source, NEW_BYTES);

    struct Case
    {
        const char* name;
        const char* oldBytes;   // null: no destination yet
        const wchar_t* holding; // how another process holds the destination; null: not at all
        DWORD expected;
        const char* logLine;
    };
    const Case cases[] = {
        {"longer old file", "a much longer old file than the new one", nullptr, 0, nullptr},
        {"no destination yet", nullptr, nullptr, 0, nullptr},
        {"held, writing shared", "old", L"rw", 0, nullptr},
        {"held, writing not shared", "old", L"r", ERROR_SHARING_VIOLATION,
         "Copy with open file fail (CreateFile to): 32"},
    };
    for (const Case& c : cases)
    {
        ::DeleteFileW(destination.c_str());
        if (c.oldBytes != nullptr)
            WriteFileBytes(destination, c.oldBytes);
        std::unique_ptr<HeldFile> held;
        if (c.holding != nullptr)
        {
            held = std::make_unique<HeldFile>(destination, c.holding);
            ASSERT_TRUE(held->Ready()) << c.name;
        }
        const test_support::DailyLogTail log;
        EXPECT_EQ(CopyWithOpenFile(CString(source.c_str()), CString(destination.c_str())), c.expected)
            << c.name;
        if (c.expected == 0)
        {
            EXPECT_EQ(ReadFileBytes(destination), NEW_BYTES) << c.name;
        }
        else
        {
            EXPECT_TRUE(log.Contains(c.logLine)) << c.name << ": " << log.Text();
        }
    }

    const test_support::DailyLogTail log;
    EXPECT_EQ(CopyWithOpenFile(CString((scratch / L"missing.bin").c_str()), CString(destination.c_str())),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(log.Contains("Copy with open file fail (CreateFile from): 2")) << log.Text();
}

TEST(IsInWindowsFolder, ComparesTheStartOfThePathIgnoringCase)
{
    wchar_t windows[MAX_PATH] = {};
    ::GetWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring folder = windows;
    std::wstring lower = folder;
    for (wchar_t& ch : lower)
        ch = static_cast<wchar_t>(::towlower(ch));

    struct Case
    {
        std::wstring path;
        bool expected;
    };
    const Case cases[] = {
        {folder + L"\\Fonts\\a.ttf", true},
        {lower + L"\\system32\\x.dll", true},
        {folder + L"Apps\\x.dll", true}, // a sibling whose name begins with the folder's
        {folder, true},
        {L"C:\\Program Files\\KOVEX\\x.dll", false},
        {L"D:\\x" + folder.substr(2), false}, // the folder's text, but not at the start
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsInWindowsFolder(c.path.c_str()), c.expected) << std::string(c.path.begin(), c.path.end());
}

} // namespace
