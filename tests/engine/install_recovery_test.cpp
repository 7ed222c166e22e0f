#include "BuiltinUpdater.h"
#include "FileListRollback.h"
#include "FilePlacement.h"
#include "InstallJournal.h"
#include "InstallLeftovers.h"
#include "InstallRecovery.h"
#include "InstallSystemApi.h"
#include "NtApi.h"
#include "SafeFolderApi.h"
#include "JournaledAsides.h"
#include "SystemApi.h"
#include "UpdateExceptions.h"

#include "install_test_support.h"

#include "daily_log.h"
#include "exception_text.h"
#include "file_links.h"
#include "logged_on_user.h"
#include "recorded_profile.h"
#include "update_test_product.h"
#include "path_checks.h"
#include "user_rights.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace
{

using install_test::PendingRenamesGuard;
using test_support::Exists;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

const char* Name(EntryRepair repair)
{
    switch (repair)
    {
    case EntryRepair::KeepDestination:
        return "keep destination";
    case EntryRepair::FinishNew:
        return "finish new";
    case EntryRepair::RestoreBackup:
        return "restore backup";
    case EntryRepair::RestoreAside:
        return "restore aside";
    case EntryRepair::RemoveDestination:
        return "remove destination";
    case EntryRepair::NothingToUndo:
        return "nothing to undo";
    case EntryRepair::LeaveOtherFile:
        return "leave other file";
    case EntryRepair::RegistrationsBack:
        return "registrations back";
    case EntryRepair::LinkRefused:
        return "link refused";
    default:
        return "cannot repair";
    }
}

TEST(DecideEntryRepair, ForwardOnlyWhatAKilledRunCompletedBackEverythingElse)
{
    using F = FoundFile;
    using R = EntryRepair;
    struct Case
    {
        const char* name;
        RepairCause cause;
        bool finished;
        bool completesOnPlacement;
        bool existedBefore; // the destination had old bytes, so a backup was named
        F destination;
        F temporary;
        bool backupUsable;
        bool asidePresent;
        R expected;
        // The backup's name is taken though the backup is not usable (it went back, or is cut short).
        bool backupPresent = false;
        bool asideOld = false;
        bool linkRefused = false;
    };
    const RepairCause kill = RepairCause::Kill;
    const RepairCause failed = RepairCause::ListFailed;
    const RepairCause killedGoingBack = RepairCause::KilledGoingBack;
    const Case cases[] = {
        {"finished step keeps what it left (a skipped file too)", kill, true, false, true, F::Other, F::Missing,
         true, false, R::KeepDestination},
        {"new bytes in place, nothing follows", kill, false, true, true, F::New, F::Missing, true, false,
         R::KeepDestination},
        {"killed in the aside window, new file complete", kill, false, true, true, F::Missing, F::New, true, true,
         R::FinishNew},
        {"killed before the rename, new file complete", kill, false, true, true, F::Old, F::New, true, false,
         R::FinishNew},
        {"new file cut short", kill, false, true, true, F::Old, F::Other, true, false, R::NothingToUndo},
        {"new bytes in place, registration not done", kill, false, false, true, F::New, F::Missing, true, false,
         R::RestoreBackup},
        {"killed during a copy in place", kill, false, true, true, F::Other, F::New, true, false, R::FinishNew},
        {"killed during a copy in place of an entry with a post command", kill, false, false, true, F::Other,
         F::New, true, false, R::RestoreBackup},
        {"destination missing, backup kept", kill, false, false, true, F::Missing, F::Missing, true, false,
         R::RestoreBackup},
        {"destination missing, only the aside file", kill, false, false, true, F::Missing, F::Missing, false,
         true, R::RestoreAside},
        {"new file that did not exist before, unfinished", kill, false, false, false, F::New, F::Missing, false,
         false, R::RemoveDestination},
        {"nothing happened to a new destination", kill, false, false, false, F::Missing, F::Missing, false, false,
         R::NothingToUndo},
        {"another program's file where there was none before", kill, false, false, false, F::Other, F::Missing,
         false, false, R::LeaveOtherFile},
        {"a failed list meets another program's file where there was none", failed, true, false, false, F::Other,
         F::New, false, false, R::LeaveOtherFile},
        {"no copy of the old bytes", kill, false, false, true, F::Other, F::Missing, false, false,
         R::CannotRepair},
        {"a failed list takes back a finished entry", failed, true, false, true, F::New, F::Missing, true, false,
         R::RestoreBackup},
        {"a failed list finishes nothing", failed, false, true, true, F::Missing, F::New, true, false,
         R::RestoreBackup},
        {"a failed list removes what it added", failed, true, true, false, F::New, F::Missing, false, false,
         R::RemoveDestination},
        {"killed while going back, after the backup went back", killedGoingBack, true, false, true, F::Old,
         F::Missing, false, false, R::RegistrationsBack},
        {"killed after the backup went back of an unfinished entry", kill, false, false, true, F::Old, F::Missing,
         false, false, R::RegistrationsBack},
        {"the backup is cut short, the old file aside is whole", failed, false, false, true, F::Other, F::Missing,
         false, true, R::RestoreAside, true, true},
        {"no copy of the old bytes, the new file complete", failed, false, false, true, F::Other, F::New, false,
         false, R::FinishNew},
        {"a link on the way", kill, false, true, true, F::New, F::Missing, true, false, R::LinkRefused, false,
         false, true},
        {"a link on the way of a list going back", failed, true, false, false, F::Other, F::Missing, false, false,
         R::LinkRefused, false, false, true},
    };
    for (const Case& c : cases)
    {
        JournalEntry entry;
        entry.destination = L"C:\\Program Files\\x\\app.exe";
        entry.backup = c.existedBefore ? L"C:\\Program Files\\x\\app.exe.rollback" : L"";
        entry.finished = c.finished;
        entry.completesOnPlacement = c.completesOnPlacement;
        EntryFindings found;
        found.destination = c.destination;
        found.temporary = c.temporary;
        found.backupUsable = c.backupUsable;
        found.backupPresent = c.backupUsable || c.backupPresent;
        found.asidePresent = c.asidePresent;
        found.asideOld = c.asideOld;
        found.linkRefused = c.linkRefused;
        EXPECT_STREQ(Name(DecideEntryRepair(entry, found, c.cause)), Name(c.expected)) << c.name;
    }
}

const std::string OLD_BYTES = "old bytes of the program";
const std::string NEW_BYTES = "the program's new bytes";

// A journal that a killed run left in a folder of the test's own, and the files it names.
class InstallRecoveryTest : public testing::Test
{
protected:
    std::wstring Journal() const { return m_scratch / L"AutoUpdater.journal"; }

    test_support::ScratchFolder m_scratch{L"recovery"};
    install_test::ContextScope m_context{true};
    install_test::PendingRenamesGuard m_pending;
};

TEST_F(InstallRecoveryTest, KilledRunIsFinishedOrUndoneAndLeavesNothingBehind)
{
    enum class Content
    {
        None,
        Old,
        New,
        Mixed,
    };
    struct Case
    {
        const char* name;
        wchar_t kind;
        bool completesOnPlacement;
        bool finished;
        Content destination;
        Content temporary;
        Content backup; // None: the destination did not exist before
        bool backupReady;
        Content aside;
        bool userWritable;
        bool tornFinishedRecord; // the record of the step's end was cut off by the kill
        Content expected;
        bool goingBack = false; // the list had stopped and was going back when the kill came
    };
    const Case cases[] = {
        {"inside the aside window", L'P', true, false, Content::None, Content::New, Content::Old, true,
         Content::Old, true, false, Content::New},
        {"before the rename of an entry with a post command", L'P', false, false, Content::Old, Content::New,
         Content::Old, true, Content::None, false, false, Content::Old},
        // A copy in place writes the checked new file beside the destination over it.
        {"during a copy in place", L'P', true, false, Content::Mixed, Content::New, Content::Old, true,
         Content::None, true, false, Content::New},
        {"during a copy in place of an entry with a post command", L'P', false, false, Content::Mixed,
         Content::New, Content::Old, true, Content::None, true, false, Content::Old},
        {"while the backup was written", L'P', true, false, Content::Old, Content::None, Content::Mixed, false,
         Content::None, false, false, Content::Old},
        {"after the step of a font ended", L'F', false, true, Content::New, Content::None, Content::Old, true,
         Content::None, false, false, Content::New},
        {"a new file whose post command had not run", L'P', false, false, Content::New, Content::None,
         Content::None, false, Content::None, true, false, Content::None},
        {"destination gone, backup kept", L'P', false, false, Content::None, Content::None, Content::Old, true,
         Content::None, false, false, Content::Old},
        {"while the step's end was written", L'P', false, true, Content::New, Content::None, Content::Old, true,
         Content::None, false, true, Content::Old},
        {"while a stopped list went back", L'P', true, true, Content::New, Content::None, Content::Old, true,
         Content::None, true, false, Content::Old, true},
    };
    const auto bytesOf = [](Content content) {
        switch (content)
        {
        case Content::Old:
            return OLD_BYTES;
        case Content::New:
            return NEW_BYTES;
        default:
            return std::string("the progold bytes");
        }
    };
    int number = 0;
    for (const Case& c : cases)
    {
        const std::wstring destination = m_scratch / (L"app" + std::to_wstring(++number) + L".bin");
        JournalEntry entry;
        entry.destination = destination.c_str();
        entry.temporary = (destination + L".new").c_str();
        entry.backup = c.backup == Content::None ? L"" : (destination + L".rollback").c_str();
        if (c.aside != Content::None)
            entry.asides.push_back({(destination + L".temp").c_str(), install_test::DigestOf(OLD_BYTES), true});
        entry.hash = install_test::DigestOf(NEW_BYTES);
        entry.kind = c.kind;
        entry.userWritable = c.userWritable;
        entry.completesOnPlacement = c.completesOnPlacement;
        const std::pair<Content, std::wstring> files[] = {{c.destination, destination},
                                                          {c.temporary, destination + L".new"},
                                                          {c.backup, destination + L".rollback"},
                                                          {c.aside, destination + L".temp"}};
        for (const auto& [content, path] : files)
        {
            if (content != Content::None)
            {
                ASSERT_TRUE(WriteFileBytes(path, bytesOf(content))) << c.name;
            }
        }
        if (c.backup != Content::None)
            ::SetFileAttributesW((destination + L".rollback").c_str(), FILE_ATTRIBUTE_READONLY);
        {
            CInstallJournal journal(Journal().c_str());
            journal.AddEntry(entry);
            if (c.backupReady)
                journal.MarkBackupReady(entry.destination, install_test::DigestOf(OLD_BYTES));
            for (const JournalAside& aside : entry.asides)
            {
                journal.NoteAside(entry.destination, aside.path, aside.digest);
                journal.MarkAsideMoved(entry.destination, aside.path);
            }
            if (c.finished && !c.tornFinishedRecord)
                journal.MarkFinished(entry.destination);
            if (c.goingBack)
                journal.MarkGoingBack();
        }
        if (c.tornFinishedRecord)
        {
            const std::string whole = ReadFileBytes(Journal());
            ASSERT_TRUE(WriteFileBytes(Journal(), whole + "finished\t" + std::string(destination.begin(), destination.end())));
        }
        const test_support::DailyLogTail log;

        RecoverInterruptedInstall(Journal().c_str());

        if (c.expected == Content::None)
            EXPECT_FALSE(Exists(destination)) << c.name;
        else
            EXPECT_EQ(ReadFileBytes(destination), bytesOf(c.expected)) << c.name;
        for (const wchar_t* leftover : {L".new", L".rollback", L".temp"})
        {
            EXPECT_FALSE(Exists(destination + leftover))
                << c.name << ": " << std::string(leftover, leftover + wcslen(leftover));
        }
        EXPECT_FALSE(Exists(Journal())) << c.name;
        // A backup that went back is read-only like the file it copied.
        ::SetFileAttributesW(destination.c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_TRUE(log.Contains("Install journal of an interrupted run found")) << log.Text();
        EXPECT_TRUE(log.Contains("Install journal removed")) << log.Text();
    }
}

// A journal as a killed run leaves it, with one entry whose old bytes were kept in a backup.
void WriteJournal(const std::wstring& path, const JournalEntry& entry, const std::string& oldBytes,
                  bool goingBack = false)
{
    CInstallJournal journal(path.c_str());
    journal.AddEntry(entry);
    if (!entry.backup.IsEmpty())
        journal.MarkBackupReady(entry.destination, install_test::DigestOf(oldBytes));
    for (const JournalAside& aside : entry.asides)
    {
        journal.NoteAside(entry.destination, aside.path, aside.digest);
        if (aside.moved)
            journal.MarkAsideMoved(entry.destination, aside.path);
    }
    if (goingBack)
        journal.MarkGoingBack();
}

JournalEntry EntryOf(const std::wstring& destination, bool withBackup)
{
    JournalEntry entry;
    entry.destination = destination.c_str();
    entry.temporary = (destination + L".new").c_str();
    entry.backup = withBackup ? (destination + L".rollback").c_str() : L"";
    entry.hash = install_test::DigestOf(NEW_BYTES);
    return entry;
}

// The list went back and its backup of a COM server was back in place when the run was killed,
// before the server's registration followed: the old bytes are known in place without their
// backup, and the old server is registered again.
TEST_F(InstallRecoveryTest, OldBytesBackInPlaceAreKnownWithoutTheirBackup)
{
    const std::wstring destination = m_scratch / L"server.dll";
    ASSERT_TRUE(::CopyFileW(test_support::FixturePath(L"com_server_ok.dll").c_str(), destination.c_str(), FALSE));
    const std::string oldBytes = ReadFileBytes(destination);
    JournalEntry entry = EntryOf(destination, true);
    entry.kind = L'C';
    WriteJournal(Journal(), entry, oldBytes, true);
    const test_support::DailyLogTail log;

    RecoverInterruptedInstall(Journal().c_str());

    EXPECT_EQ(ReadFileBytes(destination), oldBytes);
    EXPECT_EQ(ReadFileBytes(destination + L".calls"), "register\r\n");
    EXPECT_FALSE(log.Contains("Roll back file fail")) << log.Text();
    EXPECT_FALSE(Exists(Journal()));
}

// A destination held open without delete sharing cannot take its backup back now: nothing that
// holds a whole version is deleted, the journal stays, and the next start finishes the work.
TEST_F(InstallRecoveryTest, ARepairThatMustWaitKeepsEveryCopyForTheNextStart)
{
    const std::wstring destination = m_scratch / L"app.bin";
    ASSERT_TRUE(WriteFileBytes(destination, "the new bytes, cut short by a kill"));
    ASSERT_TRUE(WriteFileBytes(destination + L".new", NEW_BYTES));
    ASSERT_TRUE(WriteFileBytes(destination + L".rollback", OLD_BYTES));
    // A post command follows the placement: the entry goes back.
    WriteJournal(Journal(), EntryOf(destination, true), OLD_BYTES);
    {
        const install_test::HeldFile held(destination, L"rw");
        ASSERT_TRUE(held.Ready());
        const test_support::DailyLogTail log;

        RecoverInterruptedInstall(Journal().c_str());

        EXPECT_EQ(ReadFileBytes(destination + L".rollback"), OLD_BYTES);
        EXPECT_EQ(ReadFileBytes(destination + L".new"), NEW_BYTES);
        EXPECT_TRUE(Exists(Journal()));
        EXPECT_TRUE(log.Contains("Install journal kept for the next start")) << log.Text();
    }

    RecoverInterruptedInstall(Journal().c_str());

    EXPECT_EQ(ReadFileBytes(destination), OLD_BYTES);
    for (const wchar_t* leftover : {L".new", L".rollback", L".temp"})
        EXPECT_FALSE(Exists(destination + leftover)) << std::string(leftover, leftover + wcslen(leftover));
    EXPECT_FALSE(Exists(Journal()));
}

// Renames whose target is this path are refused, as over a file in use.
std::wstring g_renameRefusedTo;

// Recovery moves a file in use aside to put the backup in its place. Killed before it gives that
// file up, it must have named it in the journal first, or no later run would ever remove it.
TEST_F(InstallRecoveryTest, AnOldFileThatRecoveryMovesAsideIsJournaledBeforeTheMove)
{
    const std::wstring destination = m_scratch / L"app.bin";
    ASSERT_TRUE(WriteFileBytes(destination, NEW_BYTES));
    ASSERT_TRUE(WriteFileBytes(destination + L".rollback", OLD_BYTES));
    WriteJournal(Journal(), EntryOf(destination, true), OLD_BYTES);
    {
        InstallSystemApi api = RealInstallSystemApi();
        api.SetFileInformationByHandle = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                                            DWORD size) -> BOOL {
            if (kind == FileRenameInfo || kind == kFileRenameInfoEx)
            {
                const auto* rename = static_cast<const FILE_RENAME_INFO*>(information);
                if (std::wstring(rename->FileName, rename->FileNameLength / sizeof(wchar_t)) == g_renameRefusedTo)
                {
                    ::SetLastError(ERROR_ACCESS_DENIED);
                    return FALSE;
                }
            }
            return RealInstallSystemApi().SetFileInformationByHandle(file, kind, information, size);
        };
        g_renameRefusedTo = destination;
        const CInstallSystemApiOverride refusing(api);

        RecoverInterruptedInstall(Journal().c_str());
        g_renameRefusedTo.clear();
    }
    ASSERT_TRUE(Exists(destination + L".temp")) << "nothing was moved aside";
    {
        CInstallJournal journal(Journal().c_str());
        ASSERT_TRUE(journal.Load()) << "the journal went while the repair waits";
        const JournalEntry* entry = journal.Find(destination.c_str());
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->asides.size(), 1u);
        EXPECT_EQ(std::wstring(entry->asides.front().path.GetString()), destination + L".temp");
        EXPECT_TRUE(entry->asides.front().moved);
    }

    // The next start, as after a kill right after the move.
    RecoverInterruptedInstall(Journal().c_str());

    EXPECT_EQ(ReadFileBytes(destination), OLD_BYTES);
    EXPECT_FALSE(Exists(destination + L".temp"));
    EXPECT_FALSE(Exists(destination + L".rollback"));
    EXPECT_FALSE(Exists(Journal()));
}

// A folder on the way to a destination under the user's profile replaced by a link after the kill:
// the entry is left alone, and nothing is renamed, deleted or queued for deletion by name there.
TEST_F(InstallRecoveryTest, APlantedLinkIsLeftAloneAndNothingIsDoneByName)
{
    const test_support::ScratchFolder victim(L"recovery-victim");
    const test_support::PlantedLink link(m_scratch / L"linked", victim.Path(), true);
    ASSERT_TRUE(link.Made());
    const std::wstring& linked = link.Path();
    const std::wstring destination = linked + L"\\app.bin";
    for (const bool existedBefore : {false, true})
    {
        for (const wchar_t* name : {L"app.bin", L"app.bin.new", L"app.bin.rollback", L"app.bin.temp"})
            ASSERT_TRUE(WriteFileBytes(victim / name, "the victim's own"));
        const std::vector<std::wstring> before = test_support::FolderEntries(victim.Path());
        JournalEntry entry = EntryOf(destination, existedBefore);
        entry.userWritable = true;
        entry.asides.push_back({(destination + L".temp").c_str(), install_test::DigestOf(OLD_BYTES), true});
        WriteJournal(Journal(), entry, OLD_BYTES);
        const test_support::DailyLogTail log;

        RecoverInterruptedInstall(Journal().c_str());

        EXPECT_EQ(test_support::FolderEntries(victim.Path()), before) << existedBefore;
        EXPECT_EQ(ReadFileBytes(victim / L"app.bin"), "the victim's own") << existedBefore;
        EXPECT_FALSE(PendingRenamesGuard::DeletionPending(destination + L".temp")) << existedBefore;
        EXPECT_FALSE(PendingRenamesGuard::DeletionPending(victim / L"app.bin.temp")) << existedBefore;
        EXPECT_TRUE(log.Contains("is reached through a link")) << log.Text();
        EXPECT_FALSE(Exists(Journal())) << "a link is no reason to wait";
    }
}

// Old files that were still in use under the user's profile when their replacement went in: each
// start deletes those that nobody holds any more through the link-safe helpers, keeps the others
// listed, and never follows a link planted since.
TEST_F(InstallRecoveryTest, NotedOldFilesGoOnceNobodyHoldsThem)
{
    const test_support::ScratchFolder victim(L"leftovers-victim");
    ASSERT_TRUE(WriteFileBytes(victim / L"app.bin.temp", "the victim's own"));
    const test_support::PlantedLink link(m_scratch / L"linked", victim.Path(), true);
    ASSERT_TRUE(link.Made());
    const std::wstring& linked = link.Path();
    const std::wstring free = m_scratch / L"free.bin.temp";
    const std::wstring held = m_scratch / L"held.bin.temp";
    const std::wstring throughLink = linked + L"\\app.bin.temp";
    ASSERT_TRUE(WriteFileBytes(free, OLD_BYTES));
    ASSERT_TRUE(WriteFileBytes(held, OLD_BYTES));
    for (const std::wstring& path : {free, held, throughLink})
        NoteLeftoverAside(Journal().c_str(), path.c_str());
    const std::wstring list = InstallLeftoversPath(Journal().c_str()).GetString();
    {
        const install_test::HeldFile holder(held, L"r");
        ASSERT_TRUE(holder.Ready());

        RecoverInterruptedInstall(Journal().c_str());

        EXPECT_FALSE(Exists(free));
        EXPECT_TRUE(Exists(held));
        EXPECT_EQ(ReadFileBytes(victim / L"app.bin.temp"), "the victim's own");
        EXPECT_EQ(ReadFileBytes(list), test_support::Narrow(held) + "\n") << "only the one still in use stays";
    }

    RecoverInterruptedInstall(Journal().c_str());

    EXPECT_FALSE(Exists(held));
    EXPECT_FALSE(Exists(list));
}

// The list of old files left in use is written anew beside itself, whole, before the old one's name
// is freed and given to it: a kill between the two (here, the rename refused) leaves the new copy
// alone, which the next start takes for the list, never a list cut short. A line that names no file
// moved aside, planted or damaged, is not acted on.
LONG NTAPI RefuseRenameToTheList(HANDLE file, PIO_STATUS_BLOCK status, PVOID information, ULONG length,
                                 ULONG informationClass)
{
    if (informationClass == YCommon::NT_FILE_RENAME_INFORMATION_CLASS)
    {
        const auto* rename = static_cast<const FILE_RENAME_INFO*>(information);
        if (std::wstring(rename->FileName, rename->FileNameLength / sizeof(wchar_t)) == kInstallLeftoversName)
            return static_cast<LONG>(0xC0000022); // access denied
    }
    return YCommon::RealSafeFolderApi().NtSetInformationFile(file, status, information, length, informationClass);
}

TEST_F(InstallRecoveryTest, TheLeftoversListIsReplacedWholeAndNamesOnlyFilesMovedAside)
{
    const std::wstring free = m_scratch / L"free.bin.temp";
    const std::wstring held = m_scratch / L"held.bin.temp0";
    const std::wstring victim = m_scratch / L"victim.bin";
    for (const std::wstring& path : {free, held, victim})
    {
        ASSERT_TRUE(WriteFileBytes(path, OLD_BYTES));
        NoteLeftoverAside(Journal().c_str(), path.c_str());
    }
    const std::wstring list = InstallLeftoversPath(Journal().c_str()).GetString();
    const std::wstring copy = list + kNewFileSuffix;
    const install_test::HeldFile holder(held, L"r");
    ASSERT_TRUE(holder.Ready());
    {
        YCommon::SafeFolderApi api = YCommon::RealSafeFolderApi();
        api.NtSetInformationFile = RefuseRenameToTheList;
        const YCommon::CSafeFolderApiOverride refusing(api);
        const test_support::DailyLogTail log;

        RecoverInterruptedInstall(Journal().c_str());

        EXPECT_FALSE(Exists(free));
        EXPECT_FALSE(test_support::EntryListed(list));
        EXPECT_EQ(ReadFileBytes(copy), test_support::Narrow(held) + "\n");
        EXPECT_TRUE(log.Contains("Rewrite install leftover list fail (5)")) << log.Text();
    }

    RecoverInterruptedInstall(Journal().c_str());

    EXPECT_EQ(ReadFileBytes(list), test_support::Narrow(held) + "\n");
    EXPECT_FALSE(test_support::EntryListed(copy));
    EXPECT_EQ(ReadFileBytes(victim), OLD_BYTES);
}

// An aside is the destination's name followed by ".temp" and a counter, if any: the suffix ends
// the name, and the destination's own name may hold ".temp" anywhere.
TEST_F(InstallRecoveryTest, TheListedAsideOfANameHoldingTempGoesAndOtherNamesAreRefused)
{
    struct Case
    {
        const wchar_t* name;
        bool aside;
    };
    const Case cases[] = {
        {L"report.template.temp", true},
        {L"x.temp.dll.temp0", true},
        {L"a.temp.temp12", true},
        {L"plain.bin.temp3", true},
        {L"a.dll", false},
        {L"a.temp.dll", false},
        {L"a.tempx", false},
        {L"b.temp12345678901", false}, // no counter runs to eleven digits
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(WriteFileBytes(m_scratch / c.name, OLD_BYTES));
        NoteLeftoverAside(Journal().c_str(), (m_scratch / c.name).c_str());
    }
    const test_support::DailyLogTail log;

    RemoveNotedLeftovers(Journal().c_str());

    for (const Case& c : cases)
    {
        const std::string path = test_support::Narrow(m_scratch / c.name);
        EXPECT_EQ(Exists(m_scratch / c.name), !c.aside) << path;
        EXPECT_EQ(log.Contains("Remove install leftover: " + path + "\r\n"), c.aside) << log.Text();
        EXPECT_EQ(log.Contains("names a file the launcher never moves aside, left alone: " + path + "\r\n"), !c.aside)
            << log.Text();
    }
    EXPECT_FALSE(Exists(InstallLeftoversPath(Journal().c_str()).GetString()));
}

TEST_F(InstallRecoveryTest, WithoutAdministratorRightsTheJournalWaitsForTheElevatedRun)
{
    // Tested like the launcher tests membership: here it says no.
    const test_support::UserRightsOnly notAdmin;
    const std::wstring destination = m_scratch / L"app.bin";
    ASSERT_TRUE(WriteFileBytes(destination + L".new", NEW_BYTES));
    {
        CInstallJournal journal(Journal().c_str());
        JournalEntry entry;
        entry.destination = destination.c_str();
        entry.temporary = (destination + L".new").c_str();
        entry.hash = install_test::DigestOf(NEW_BYTES);
        entry.completesOnPlacement = true;
        journal.AddEntry(entry);
    }
    const test_support::DailyLogTail log;

    RecoverInterruptedInstall(Journal().c_str());

    EXPECT_TRUE(Exists(Journal()));
    EXPECT_FALSE(Exists(destination)) << "nothing was changed";
    EXPECT_TRUE(log.Contains("Install journal of an interrupted run needs admin")) << log.Text();
}

// The launcher's own journal, beside the test program, as a run without rights finds it.
TEST(PendingInstallJournal, MakesEvenAnEmptyFileListAskForTheElevatedRun)
{
    const install_test::ContextScope context(false);
    const install_test::LauncherJournal journal;
    ASSERT_FALSE(journal.LeftBefore()) << "a journal was left beside the test program";
    ASSERT_TRUE(WriteFileBytes(journal.Path(), "KOVEX install journal 1\n"));
    BuiltinUpdater updater(nullptr, nullptr, L"YauRecoveryTest");
    const kovex::FileInfo manifest;
    std::vector<kovex::_FileInfoFile> none;

    EXPECT_EQ(test_support::MessageOf([&] { updater.ProcessFileList(manifest, none); }),
              "Update file list need admin");
}

// A list that could not go back leaves its journal waiting: the next list tries the repair first,
// and while it must still wait, no list begins and the journal is neither written over nor
// removed by that list's own roll back; once the repair can be done, the list goes ahead.
TEST_F(InstallRecoveryTest, NoListBeginsOverAJournalThatWaits)
{
    const install_test::LauncherJournal launcherJournal;
    ASSERT_FALSE(launcherJournal.LeftBefore()) << "a journal was left beside the test program";
    const std::wstring& journal = launcherJournal.Path();
    const std::wstring destination = m_scratch / L"app.bin";
    ASSERT_TRUE(WriteFileBytes(destination, NEW_BYTES));
    ASSERT_TRUE(WriteFileBytes(destination + L".rollback", OLD_BYTES));
    WriteJournal(journal, EntryOf(destination, true), OLD_BYTES, true);
    const std::string waiting = ReadFileBytes(journal);
    const test_support::ScopedEnvironmentVariable profile(L"USERPROFILE", m_scratch.Path());
    const install_test::DownloadCache cache;
    const test_support::UniqueHandle notCanceled(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    BuiltinUpdater updater(notCanceled.get(), nullptr, cache.Name());
    const kovex::FileInfo manifest;
    std::vector<kovex::_FileInfoFile> files = {
        install_test::Entry(L"%USER%\\other.bin", cache.Add(NEW_BYTES), static_cast<std::int64_t>(NEW_BYTES.size()))};
    {
        const install_test::HeldFile held(destination, L"rw");
        ASSERT_TRUE(held.Ready());
        const test_support::DailyLogTail log;

        EXPECT_EQ(test_support::MessageOf([&] { updater.ProcessFileList(manifest, files); }),
                  "Write install journal fail - 0x50");

        EXPECT_TRUE(log.Contains("Install journal kept for the next start")) << log.Text();
        EXPECT_TRUE(log.Contains("Write install journal fail (80): " + test_support::Narrow(journal))) << log.Text();
        EXPECT_EQ(ReadFileBytes(journal).substr(0, waiting.size()), waiting);
        EXPECT_FALSE(Exists(m_scratch / L"other.bin"));
    }

    EXPECT_EQ(updater.ProcessFileList(manifest, files), 0);

    EXPECT_EQ(ReadFileBytes(destination), OLD_BYTES);
    EXPECT_EQ(ReadFileBytes(m_scratch / L"other.bin"), NEW_BYTES);
    EXPECT_FALSE(Exists(journal));
}

// A download whose file the recovery finishes is of no further use: no later run selects the
// entry again. The download of an entry that goes back stays for the run that installs it again;
// a link planted under a download's name is not followed.
TEST_F(InstallRecoveryTest, RecoveryRemovesTheDownloadOfEachEntryItFinishes)
{
    const install_test::DownloadCache cache;
    const test_support::ScratchFolder victims(L"recovery-cache-victim");
    const std::wstring victim = victims / L"victim.bin";
    ASSERT_TRUE(WriteFileBytes(victim, "the victim's own"));
    struct Case
    {
        const char* name;
        std::string bytes;
        bool inPlace;     // the new bytes are at the destination; otherwise complete beside it
        bool postCommand; // the entry goes back
        bool linked;      // the download's name is a link to the victim
        bool downloadKept;
    };
    const Case cases[] = {
        {"renamed into place before the kill", "new bytes one", true, false, false, false},
        {"killed in the aside window", "new bytes two", false, false, false, false},
        {"goes back", "new bytes three", true, true, false, true},
        {"a link under the download's name", "new bytes four", true, false, true, true},
    };
    int number = 0;
    for (const Case& c : cases)
    {
        const std::wstring destination = m_scratch / (L"app" + std::to_wstring(++number) + L".bin");
        const std::wstring hash = install_test::DigestOf(c.bytes);
        std::unique_ptr<test_support::PlantedLink> link;
        if (c.linked)
        {
            link = std::make_unique<test_support::PlantedLink>(cache.PathOf(hash), victim, false);
            ASSERT_TRUE(link->Made()) << c.name;
        }
        else
        {
            ASSERT_EQ(cache.Add(c.bytes), hash);
        }
        ASSERT_TRUE(WriteFileBytes(c.inPlace ? destination : destination + L".new", c.bytes));
        ASSERT_TRUE(WriteFileBytes(destination + L".rollback", OLD_BYTES));
        JournalEntry entry = EntryOf(destination, true);
        entry.hash = hash;
        entry.component = cache.Name().GetString();
        entry.completesOnPlacement = !c.postCommand;
        WriteJournal(Journal(), entry, OLD_BYTES);
        const test_support::DailyLogTail log;

        RecoverInterruptedInstall(Journal().c_str());

        EXPECT_EQ(ReadFileBytes(destination), c.postCommand ? OLD_BYTES : c.bytes) << c.name;
        EXPECT_EQ(test_support::EntryListed(cache.PathOf(hash)), c.downloadKept) << c.name << log.Text();
        EXPECT_EQ(ReadFileBytes(victim), "the victim's own") << c.name;
        EXPECT_FALSE(Exists(Journal())) << c.name;
    }
}

// A journal that cannot be read now (another process holds it, a read fails, memory runs out) is
// the only record of a list half done: it stays for the next start, no list begins over it, and
// the next start that can read it repairs what it names.
TEST_F(InstallRecoveryTest, AJournalThatCannotBeReadIsKeptForTheNextStart)
{
    const install_test::LauncherJournal launcherJournal;
    ASSERT_FALSE(launcherJournal.LeftBefore()) << "a journal was left beside the test program";
    const std::wstring& journal = launcherJournal.Path();
    const test_support::ScopedEnvironmentVariable profile(L"USERPROFILE", m_scratch.Path());
    const install_test::DownloadCache cache;
    const test_support::UniqueHandle notCanceled(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    BuiltinUpdater updater(notCanceled.get(), nullptr, cache.Name());
    const kovex::FileInfo manifest;

    enum class Obstacle
    {
        HeldByAnother,
        ReadFails,
        OutOfMemory,
    };
    struct Case
    {
        const char* name;
        Obstacle obstacle;
        const char* logged;
    };
    const Case cases[] = {
        {"held by another process", Obstacle::HeldByAnother,
         "Install journal cannot be read for repair (32), no file list starts while it is there"},
        {"a read that fails", Obstacle::ReadFails,
         "Install journal cannot be read for repair (33), no file list starts while it is there"},
        {"out of memory while it is read", Obstacle::OutOfMemory, "Recover install journal fail"},
    };
    for (const Case& c : cases)
    {
        const std::wstring destination = m_scratch / L"app.bin";
        ASSERT_TRUE(WriteFileBytes(destination, NEW_BYTES));
        ASSERT_TRUE(WriteFileBytes(destination + L".rollback", OLD_BYTES));
        WriteJournal(journal, EntryOf(destination, true), OLD_BYTES, true);
        const std::string waiting = ReadFileBytes(journal);
        std::vector<kovex::_FileInfoFile> files = {install_test::Entry(
            L"%USER%\\other.bin", cache.Add(NEW_BYTES), static_cast<std::int64_t>(NEW_BYTES.size()))};
        {
            std::unique_ptr<install_test::HeldFile> held;
            InstallSystemApi api = RealInstallSystemApi();
            if (c.obstacle == Obstacle::HeldByAnother)
            {
                held = std::make_unique<install_test::HeldFile>(journal, L"rd");
                ASSERT_TRUE(held->Ready()) << c.name;
            }
            else if (c.obstacle == Obstacle::ReadFails)
                api.ReadFile = [](HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) -> BOOL {
                    ::SetLastError(ERROR_LOCK_VIOLATION);
                    return FALSE;
                };
            else
                api.ReadFile = [](HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) -> BOOL { throw std::bad_alloc(); };
            const CInstallSystemApiOverride override(api);
            const test_support::DailyLogTail log;

            RecoverInterruptedInstall(journal.c_str());

            EXPECT_TRUE(log.Contains(c.logged)) << c.name << log.Text();
            EXPECT_EQ(ReadFileBytes(destination), NEW_BYTES) << c.name;
            EXPECT_EQ(test_support::MessageOf([&] { updater.ProcessFileList(manifest, files); }),
                      "Write install journal fail - 0x50")
                << c.name;
            EXPECT_FALSE(Exists(m_scratch / L"other.bin")) << c.name;
        }
        EXPECT_EQ(ReadFileBytes(journal), waiting) << c.name;

        RecoverInterruptedInstall(journal.c_str());

        EXPECT_EQ(ReadFileBytes(destination), OLD_BYTES) << c.name;
        EXPECT_FALSE(Exists(journal)) << c.name;
    }
}

// A path whose text could end a field or a record, were it written as it is: each field reads back
// whole, and no record can be planted through one.
TEST_F(InstallRecoveryTest, FieldsHoldingTabsAndLineBreaksReadBackAsTheyWere)
{
    const std::wstring victim = L"C:\\Windows\\victim.dll";
    const std::wstring planted = L"\nfile\t" + victim + L"\t\t" + victim + L".new\t" +
                                 install_test::DigestOf(NEW_BYTES) + L"\tP\t\tcomponent\nstopped\tVictimService\n";
    JournalEntry entry = EntryOf(m_scratch / (L"tab\there, line\r\nthere, 100% \xD55C" + planted + L"app.bin"), true);
    entry.component = L"product\t" + planted;
    const CString aside = entry.destination + L".temp";
    {
        CInstallJournal journal(Journal().c_str());
        journal.AddEntry(entry);
        journal.MarkBackupReady(entry.destination, install_test::DigestOf(OLD_BYTES));
        journal.NoteAside(entry.destination, aside, planted);
        journal.MarkAsideMoved(entry.destination, aside);
        journal.MarkFinished(entry.destination);
    }

    CInstallJournal journal(Journal().c_str());
    ASSERT_TRUE(journal.Load());
    ASSERT_EQ(journal.Entries().size(), 1u);
    const JournalEntry& read = journal.Entries().front();
    EXPECT_EQ(std::wstring(read.destination.GetString()), std::wstring(entry.destination.GetString()));
    EXPECT_EQ(std::wstring(read.backup.GetString()), std::wstring(entry.backup.GetString()));
    EXPECT_EQ(std::wstring(read.temporary.GetString()), std::wstring(entry.temporary.GetString()));
    EXPECT_EQ(read.component, entry.component);
    ASSERT_EQ(read.asides.size(), 1u);
    EXPECT_EQ(std::wstring(read.asides.front().path.GetString()), std::wstring(aside.GetString()));
    EXPECT_EQ(read.asides.front().digest, planted);
    EXPECT_TRUE(read.asides.front().moved);
    EXPECT_TRUE(read.backupReady);
    EXPECT_TRUE(read.finished);
    EXPECT_TRUE(journal.StoppedServices().empty());
    // Still a UTF-8 text of one line per record.
    const std::string text = ReadFileBytes(Journal());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
    EXPECT_NE(text.find("\xED\x95\x9C"), std::string::npos);
}

// A journal that is not of this launcher's format (an older launcher's, killed in its list) is
// neither acted on nor lost: it is kept unread beside the journal, and file lists go on. One cut
// inside its header by a kill holds no record, and goes.
TEST_F(InstallRecoveryTest, AJournalOfAnotherFormatIsKeptUnreadAndListsGoOn)
{
    const std::wstring destination = m_scratch / L"app.bin";
    ASSERT_TRUE(WriteFileBytes(destination, NEW_BYTES));
    const std::string narrow = test_support::Narrow(destination);
    const std::string older = "KOVEX install journal 1\nfile\t" + narrow + "\t\t" + narrow + ".new\t" +
                              test_support::Narrow(install_test::DigestOf(NEW_BYTES)) + "\tP\t\n";
    for (const wchar_t* kept : {L".unread", L".unread0"})
    {
        ASSERT_TRUE(WriteFileBytes(Journal(), older));
        const test_support::DailyLogTail log;

        RecoverInterruptedInstall(Journal().c_str());

        EXPECT_EQ(ReadFileBytes(destination), NEW_BYTES);
        EXPECT_FALSE(Exists(Journal()));
        EXPECT_EQ(ReadFileBytes(Journal() + kept), older);
        EXPECT_TRUE(log.Contains("Install journal of another format kept unread")) << log.Text();
    }

    ASSERT_TRUE(WriteFileBytes(Journal(), "KOVEX install jour"));
    RecoverInterruptedInstall(Journal().c_str());
    EXPECT_FALSE(Exists(Journal()));
    EXPECT_FALSE(Exists(Journal() + L".unread1"));
}

// What a journal entry may act on: the files the launcher makes beside a destination, named after
// it, and a destination under a folder it installs to. An entry naming anything else (one planted
// through a record, or damage) is logged and left alone; what its fields point at keeps its bytes.
// One whose destination lies outside every such folder may be work of a run with other folders:
// its journal is kept aside rather than dropped.
TEST_F(InstallRecoveryTest, AnEntryNamingWhatTheLauncherNeverWritesIsLeftAlone)
{
    const test_support::ScratchFolder victims(L"recovery-victims");
    // Below the system volume's root, outside every folder the launcher installs to.
    wchar_t windows[MAX_PATH] = {};
    ASSERT_GT(::GetWindowsDirectoryW(windows, MAX_PATH), 2u);
    const std::wstring outside = std::wstring(windows, 3) + L"yau-outside-" + std::to_wstring(::GetCurrentProcessId());
    ASSERT_TRUE(::CreateDirectoryW(outside.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
    struct RemoveOutside
    {
        std::wstring folder;
        ~RemoveOutside() { test_support::RemoveTree(folder); }
    } removeOutside{outside};

    enum class Field
    {
        Backup,
        Temporary,
        Aside,
        AsideOfAnotherFile,
        Destination,
    };
    struct Case
    {
        const char* name;
        Field field;
    };
    const Case cases[] = {
        {"a backup in another folder", Field::Backup},
        {"a new file in another folder", Field::Temporary},
        {"an aside file in another folder", Field::Aside},
        {"the aside file of another destination", Field::AsideOfAnotherFile},
        {"a destination outside the folders the launcher installs to", Field::Destination},
    };
    for (const Case& c : cases)
    {
        const std::wstring inside = m_scratch / L"app.bin";
        const std::wstring destination = c.field == Field::Destination ? outside + L"\\app.bin" : inside;
        const std::wstring victim = c.field == Field::AsideOfAnotherFile ? m_scratch / L"other.bin.temp"
                                                                         : victims / L"victim.bin";
        ::DeleteFileW(inside.c_str());
        ASSERT_TRUE(WriteFileBytes(victim, c.field == Field::Temporary ? NEW_BYTES : OLD_BYTES)) << c.name;
        JournalEntry entry = EntryOf(destination, c.field != Field::Destination);
        switch (c.field)
        {
        case Field::Backup:
            // A list going back would put its backup over the new bytes.
            ASSERT_TRUE(WriteFileBytes(destination, NEW_BYTES));
            entry.backup = victim.c_str();
            break;
        case Field::Temporary:
            // A kill in the aside window: the complete new file would take the missing name.
            entry.completesOnPlacement = true;
            entry.temporary = victim.c_str();
            break;
        case Field::Aside:
        case Field::AsideOfAnotherFile:
            // The destination gone and its backup too: the old file moved aside would go back.
            entry.asides.push_back({victim.c_str(), install_test::DigestOf(OLD_BYTES), true});
            break;
        case Field::Destination:
            // Where there was nothing before, the new bytes would be removed.
            ASSERT_TRUE(WriteFileBytes(destination, NEW_BYTES));
            break;
        }
        WriteJournal(Journal(), entry, OLD_BYTES, c.field == Field::Backup);
        const test_support::DailyLogTail log;

        RecoverInterruptedInstall(Journal().c_str());

        EXPECT_EQ(ReadFileBytes(victim), c.field == Field::Temporary ? NEW_BYTES : OLD_BYTES) << c.name;
        if (c.field == Field::Backup || c.field == Field::Destination)
            EXPECT_EQ(ReadFileBytes(destination), NEW_BYTES) << c.name;
        else
            EXPECT_FALSE(Exists(destination)) << c.name;
        const bool outsideEveryFolder = c.field == Field::Destination;
        EXPECT_TRUE(log.Contains(outsideEveryFolder ? "Install journal entry outside the folders this run may act on"
                                                    : "Install journal entry left alone"))
            << c.name << log.Text();
        EXPECT_FALSE(Exists(Journal())) << c.name;
        EXPECT_EQ(Exists(Journal() + kUnfinishedJournalSuffix), outsideEveryFolder) << c.name;
        ::DeleteFileW((Journal() + kUnfinishedJournalSuffix).c_str());
        ::DeleteFileW(victim.c_str());
        ::DeleteFileW(destination.c_str());
    }
}

// Where the destination did not exist before the list, going back removes only what the list put
// there: the new bytes, and its own new file. A file another program made there since is left.
TEST_F(InstallRecoveryTest, RollBackRemovesOnlyTheFileTheListPutWhereThereWasNone)
{
    const std::string otherBytes = "made by another program after the kill";
    struct Case
    {
        const char* name;
        std::string found;
        bool goingBack;
        bool removed;
    };
    const Case cases[] = {
        {"the list's new bytes", NEW_BYTES, false, true},
        {"another program's file", otherBytes, false, false},
        {"another program's file, killed going back", otherBytes, true, false},
    };
    for (const Case& c : cases)
    {
        const std::wstring destination = m_scratch / L"fresh.bin";
        ASSERT_TRUE(WriteFileBytes(destination, c.found));
        ASSERT_TRUE(WriteFileBytes(destination + L".new", NEW_BYTES));
        // A post command follows the placement: an unfinished entry goes back.
        WriteJournal(Journal(), EntryOf(destination, false), OLD_BYTES, c.goingBack);
        const test_support::DailyLogTail log;

        RecoverInterruptedInstall(Journal().c_str());

        if (c.removed)
            EXPECT_FALSE(Exists(destination)) << c.name;
        else
            EXPECT_EQ(ReadFileBytes(destination), c.found) << c.name;
        EXPECT_EQ(log.Contains("Roll back leaves a file that the list did not put there"), !c.removed)
            << c.name << log.Text();
        EXPECT_FALSE(Exists(destination + L".new")) << c.name;
        EXPECT_FALSE(Exists(Journal())) << c.name;
        ::DeleteFileW(destination.c_str());
    }
}

// An aside is noted as planned before its rename and as moved after it. A file under that name is
// acted on only when the journal says it went there, or when it holds the bytes noted with the
// plan (a kill between the rename and its record); anything else there is not the old file.
TEST_F(InstallRecoveryTest, AnAsideIsActedOnOnlyWhereItIsProvenToBeTheOldFile)
{
    const std::string otherBytes = "a file that took the aside name later";
    struct Case
    {
        const char* name;
        bool moved;
        std::string asideBytes;
        bool destinationThere; // holding the old bytes; otherwise missing
        bool backup;           // a complete backup was kept
        std::string expectedDestination; // empty: missing
        bool asideRemoved;
    };
    const Case cases[] = {
        {"the rename failed, the name taken since", false, otherBytes, true, true, OLD_BYTES, false},
        {"the rename failed, the destination gone since", false, otherBytes, false, false, "", false},
        {"killed between the rename and its record", false, OLD_BYTES, false, false, OLD_BYTES, true},
        {"moved", true, OLD_BYTES, false, false, OLD_BYTES, true},
    };
    for (const Case& c : cases)
    {
        const std::wstring destination = m_scratch / L"app.bin";
        const std::wstring aside = destination + L".temp";
        if (c.destinationThere)
        {
            ASSERT_TRUE(WriteFileBytes(destination, OLD_BYTES));
        }
        ASSERT_TRUE(WriteFileBytes(aside, c.asideBytes));
        if (c.backup)
        {
            ASSERT_TRUE(WriteFileBytes(destination + L".rollback", OLD_BYTES));
        }
        // A post command follows the placement: the entry goes back.
        const JournalEntry entry = EntryOf(destination, true);
        {
            CInstallJournal journal(Journal().c_str());
            journal.AddEntry(entry);
            if (c.backup)
                journal.MarkBackupReady(entry.destination, install_test::DigestOf(OLD_BYTES));
            journal.NoteAside(entry.destination, aside.c_str(), install_test::DigestOf(OLD_BYTES));
            if (c.moved)
                journal.MarkAsideMoved(entry.destination, aside.c_str());
        }
        const test_support::DailyLogTail log;

        RecoverInterruptedInstall(Journal().c_str());

        if (c.expectedDestination.empty())
            EXPECT_FALSE(Exists(destination)) << c.name;
        else
            EXPECT_EQ(ReadFileBytes(destination), c.expectedDestination) << c.name;
        if (c.asideRemoved)
            EXPECT_FALSE(Exists(aside)) << c.name;
        else
            EXPECT_EQ(ReadFileBytes(aside), c.asideBytes) << c.name;
        EXPECT_FALSE(Exists(Journal())) << c.name << log.Text();
        for (const wchar_t* name : {L"app.bin", L"app.bin.temp", L"app.bin.rollback"})
            ::DeleteFileW((m_scratch / name).c_str());
    }
}


// An account of the machine besides the test process's own user, with a profile folder of its own
// that the machine records: outside every folder of the test process's user.
const wchar_t ANN[] = L"ann";
const wchar_t ANNS_SID[] = L"S-1-5-21-7-7-7-4242";

class AnotherUsersProfile
{
public:
    AnotherUsersProfile() : m_profiles(L"profiles", test_support::SystemDriveRoot()), m_profile(m_profiles / ANN)
    {
        ::CreateDirectoryW(m_profile.c_str(), nullptr);
    }

    const std::wstring& Path() const { return m_profile; }
    std::wstring Beside(const wchar_t* name) const { return m_profiles / name; }

private:
    test_support::ScratchFolder m_profiles;
    std::wstring m_profile;
};

// The list's first step for `destination` under "%USER%\", as a run with ann's environment takes it
// while she is logged on (a hand-off of her update, say).
void KeepAsAnnsRun(CFileListRollback& list, const std::wstring& annsProfile, bool postCommand)
{
    const test_support::LoggedOnUser ann(ANN, ANNS_SID);
    ASSERT_TRUE(ann.Valid());
    const test_support::ScopedEnvironmentVariable profile(L"USERPROFILE", annsProfile);
    kovex::_FileInfoFile file = install_test::Entry(L"%USER%\\app.bin", install_test::DigestOf(NEW_BYTES),
                                                    static_cast<std::int64_t>(NEW_BYTES.size()));
    if (postCommand)
        file.post_cmd = L"rem";
    list.Keep(file);
    ASSERT_EQ(list.Journal().Entries().size(), 1u);
    EXPECT_EQ(list.Journal().Entries().front().userSid, ANNS_SID);
}

// A run killed while it replaced a file in another user's profile: the next start has folders of
// its own (here the test process's user, nobody logged on), none of which holds that file. The
// entry names the user whose folder it is, and the profile folder the machine records for that
// user holds the destination: the entry is finished or undone there, as any other.
TEST_F(InstallRecoveryTest, AnotherUsersEntryIsRepairedInsideThatUsersRecordedProfile)
{
    const AnotherUsersProfile anns;
    const test_support::RecordedProfile recorded(ANNS_SID, anns.Path());
    ASSERT_TRUE(recorded.Recorded());
    const std::wstring destination = anns.Path() + L"\\app.bin";
    struct Case
    {
        const char* name;
        bool postCommand; // the entry goes back
        std::string expected;
    };
    const Case cases[] = {
        {"nothing follows the placement: finished", false, NEW_BYTES},
        {"a post command follows the placement: undone", true, OLD_BYTES},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(WriteFileBytes(destination, OLD_BYTES));
        {
            CFileListRollback list(L"YauRecoveryTest", Journal().c_str());
            KeepAsAnnsRun(list, anns.Path(), c.postCommand);
            // Killed in the aside window: the old file moved aside, the new one complete beside it.
            const CDestinationFolder folder(destination.c_str(), true);
            CString aside;
            ASSERT_EQ(MoveDestinationAside(folder, list.Journal(), aside), 0u) << c.name;
            ASSERT_TRUE(WriteFileBytes(destination + kNewFileSuffix, NEW_BYTES));
        }
        const test_support::DailyLogTail log;

        RecoverInterruptedInstall(Journal().c_str());

        EXPECT_EQ(ReadFileBytes(destination), c.expected) << c.name << log.Text();
        for (const wchar_t* leftover : {L".new", L".rollback", L".temp"})
            EXPECT_FALSE(Exists(destination + leftover))
                << c.name << ": " << std::string(leftover, leftover + wcslen(leftover));
        EXPECT_FALSE(Exists(Journal())) << c.name;
        EXPECT_FALSE(Exists(Journal() + kUnfinishedJournalSuffix)) << c.name;
        EXPECT_TRUE(log.Contains("Install journal removed")) << c.name << log.Text();
        ::DeleteFileW(destination.c_str());
    }
}

// An entry whose destination lies under none of this run's folders, nor inside the profile folder
// the machine records now for the user the entry names (the journal's word alone is no check), is
// not acted on. It is not dropped either: the journal is kept aside under a name of its own, so
// that the lists go on and its record stays for a run that can finish it.
TEST_F(InstallRecoveryTest, AnEntryNoCheckAdmitsKeepsItsJournalAsideAndNothingIsTouched)
{
    const AnotherUsersProfile anns;
    const test_support::RecordedProfile recorded(ANNS_SID, anns.Path());
    ASSERT_TRUE(recorded.Recorded());
    const test_support::RecordedProfile bobs(L"S-1-5-21-7-7-7-4243", anns.Beside(L"bob"));
    ASSERT_TRUE(bobs.Recorded());
    struct Case
    {
        const char* name;
        std::wstring destination;
        std::wstring userSid;
        bool userWritable;
    };
    const Case cases[] = {
        {"no user noted (a journal of before)", anns.Path() + L"\\app.bin", L"", true},
        {"a user whose recorded profile is elsewhere", anns.Path() + L"\\app.bin", L"S-1-5-21-7-7-7-4243", true},
        {"a user the machine records no profile for", anns.Path() + L"\\app.bin", L"S-1-5-21-7-7-7-4244", true},
        {"text that is no user", anns.Path() + L"\\app.bin", L"ann", true},
        {"outside every root and every recorded profile", anns.Beside(L"other.bin"), ANNS_SID, true},
        {"a machine folder's entry naming a user", anns.Path() + L"\\app.bin", ANNS_SID, false},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(WriteFileBytes(c.destination + kNewFileSuffix, NEW_BYTES));
        ASSERT_TRUE(WriteFileBytes(c.destination + kBackupSuffix, OLD_BYTES));
        JournalEntry entry = EntryOf(c.destination, true);
        // Killed in the aside window: the new file would take the missing name.
        entry.completesOnPlacement = true;
        entry.userWritable = c.userWritable;
        entry.userSid = c.userSid;
        WriteJournal(Journal(), entry, OLD_BYTES);
        const std::string written = ReadFileBytes(Journal());
        const test_support::DailyLogTail log;

        RecoverInterruptedInstall(Journal().c_str());

        EXPECT_FALSE(Exists(c.destination)) << c.name;
        EXPECT_EQ(ReadFileBytes(c.destination + kNewFileSuffix), NEW_BYTES) << c.name;
        EXPECT_EQ(ReadFileBytes(c.destination + kBackupSuffix), OLD_BYTES) << c.name;
        EXPECT_FALSE(Exists(Journal())) << c.name;
        EXPECT_EQ(ReadFileBytes(Journal() + kUnfinishedJournalSuffix), written) << c.name;
        EXPECT_TRUE(log.Contains("Install journal entry outside the folders this run may act on, not repaired"))
            << c.name << log.Text();
        EXPECT_TRUE(log.Contains("Install journal kept aside")) << c.name << log.Text();
        EXPECT_FALSE(log.Contains("Install journal removed")) << c.name << log.Text();
        for (const std::wstring& path : {c.destination + kNewFileSuffix, c.destination + kBackupSuffix,
                                         Journal() + kUnfinishedJournalSuffix})
        {
            ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            ::DeleteFileW(path.c_str());
        }
    }
}

// A list that goes back in its own run may meet an entry it can no longer act on (the machine's
// record of the user's profile changed since the list began it): it leaves it as the next start
// would, the journal kept aside and the destination as it is.
TEST_F(InstallRecoveryTest, AListGoingBackKeepsItsJournalAsideForAnEntryItMayNoLongerActOn)
{
    const AnotherUsersProfile anns;
    const std::wstring destination = anns.Path() + L"\\app.bin";
    ASSERT_TRUE(WriteFileBytes(destination, OLD_BYTES));
    CFileListRollback list(L"YauRecoveryTest", Journal().c_str());
    {
        const test_support::RecordedProfile recorded(ANNS_SID, anns.Path());
        ASSERT_TRUE(recorded.Recorded());
        KeepAsAnnsRun(list, anns.Path(), false);
        ASSERT_TRUE(WriteFileBytes(destination, NEW_BYTES));
    }
    const test_support::DailyLogTail log;

    list.RollBack();

    EXPECT_EQ(ReadFileBytes(destination), NEW_BYTES);
    EXPECT_EQ(ReadFileBytes(destination + kBackupSuffix), OLD_BYTES);
    EXPECT_FALSE(Exists(Journal()));
    EXPECT_TRUE(Exists(Journal() + kUnfinishedJournalSuffix));
    EXPECT_TRUE(log.Contains("Install journal kept aside")) << log.Text();
    ::SetFileAttributesW((destination + kBackupSuffix).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// What a start could not check is kept aside alone, and taken up again by each start after: the
// first that can check it (here, once the machine records the user's profile again) finishes it
// and removes the aside journal. Meanwhile file lists go on.
TEST_F(InstallRecoveryTest, AnEntryKeptAsideIsFinishedByTheFirstStartThatCanCheckIt)
{
    const AnotherUsersProfile anns;
    const std::wstring annsFile = anns.Path() + L"\\app.bin";
    const std::wstring ownFile = m_scratch / L"own.bin";
    for (const std::wstring& destination : {annsFile, ownFile})
    {
        CInstallJournal written(Journal().c_str());
        ASSERT_TRUE(written.Load() || ::GetLastError() == ERROR_FILE_NOT_FOUND);
        ASSERT_TRUE(WriteFileBytes(destination + kNewFileSuffix, NEW_BYTES));
        ASSERT_TRUE(WriteFileBytes(destination + kBackupSuffix, OLD_BYTES));
        // Killed in the aside window: the new file takes the missing name.
        JournalEntry entry = EntryOf(destination, true);
        entry.completesOnPlacement = true;
        entry.userWritable = destination == annsFile;
        entry.userSid = destination == annsFile ? ANNS_SID : L"";
        written.AddEntry(entry);
        written.MarkBackupReady(entry.destination, install_test::DigestOf(OLD_BYTES));
    }
    const std::wstring aside = Journal() + kUnfinishedJournalSuffix;
    {
        const test_support::DailyLogTail log;

        RecoverInterruptedInstall(Journal().c_str());

        EXPECT_EQ(ReadFileBytes(ownFile), NEW_BYTES);
        EXPECT_FALSE(Exists(annsFile));
        EXPECT_FALSE(Exists(Journal()));
        CInstallJournal kept(aside.c_str());
        ASSERT_TRUE(kept.Load());
        ASSERT_EQ(kept.Entries().size(), 1u) << "only what could not be checked is kept aside";
        EXPECT_EQ(std::wstring(kept.Entries().front().destination.GetString()), annsFile);
        EXPECT_TRUE(kept.Entries().front().backupReady);
        EXPECT_TRUE(log.Contains("Install journal kept aside for a later start (1 entries this run may not act on"))
            << log.Text();
    }
    const std::string keptBytes = ReadFileBytes(aside);
    {
        const test_support::DailyLogTail log;

        RecoverInterruptedInstall(Journal().c_str());

        EXPECT_TRUE(log.Contains("Install journal kept aside taken up again")) << log.Text();
        EXPECT_TRUE(log.Contains("Install journal kept aside still has work this run cannot finish")) << log.Text();
        EXPECT_EQ(ReadFileBytes(aside), keptBytes);
        EXPECT_FALSE(IsInstallJournalPending(Journal().c_str())) << "an aside journal stops a list";
        CInstallJournal list(Journal().c_str());
        list.AddEntry(EntryOf(m_scratch / L"other.bin", false));
        EXPECT_TRUE(list.Remove());
    }
    const test_support::RecordedProfile recorded(ANNS_SID, anns.Path());
    ASSERT_TRUE(recorded.Recorded());
    const test_support::DailyLogTail log;

    RecoverInterruptedInstall(Journal().c_str());

    EXPECT_EQ(ReadFileBytes(annsFile), NEW_BYTES);
    for (const wchar_t* left : {kNewFileSuffix, kBackupSuffix})
        EXPECT_FALSE(Exists(annsFile + left));
    EXPECT_FALSE(test_support::EntryListed(aside));
    EXPECT_TRUE(log.Contains("Install journal removed: " + test_support::Narrow(aside))) << log.Text();
}

// Journals kept aside are taken up again oldest first, a bounded number at one start; the others
// wait for the next.
TEST_F(InstallRecoveryTest, JournalsKeptAsideAreTakenUpOldestFirstABoundedNumberAStart)
{
    constexpr int kAsides = kMostAsideJournalsAStart + 2;
    std::vector<std::wstring> destinations;
    std::vector<std::wstring> asides;
    for (int i = 0; i < kAsides; ++i)
    {
        // The names do not follow the age: the newest has the first.
        const std::wstring aside =
            Journal() + kUnfinishedJournalSuffix + (i == kAsides - 1 ? std::wstring() : std::to_wstring(i));
        const std::wstring destination = m_scratch / (L"app" + std::to_wstring(i) + L".bin");
        ASSERT_TRUE(WriteFileBytes(destination + kNewFileSuffix, NEW_BYTES));
        ASSERT_TRUE(WriteFileBytes(destination + kBackupSuffix, OLD_BYTES));
        JournalEntry entry = EntryOf(destination, true);
        entry.completesOnPlacement = true;
        WriteJournal(aside, entry, OLD_BYTES);
        FILETIME created{};
        ULARGE_INTEGER when{};
        when.QuadPart = 130000000000000000ULL + static_cast<ULONGLONG>(i) * 10000000ULL;
        created.dwLowDateTime = when.LowPart;
        created.dwHighDateTime = when.HighPart;
        {
            const test_support::UniqueHandle file(
                ::CreateFileW(aside.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(::SetFileTime(file.get(), &created, nullptr, nullptr));
        }
        destinations.push_back(destination);
        asides.push_back(aside);
    }
    {
        const test_support::DailyLogTail log;

        RecoverInterruptedInstall(Journal().c_str());

        for (int i = 0; i < kAsides; ++i)
        {
            const bool takenUp = i < kMostAsideJournalsAStart;
            EXPECT_EQ(Exists(destinations[i]), takenUp) << i;
            EXPECT_EQ(test_support::EntryListed(asides[i]), !takenUp) << i;
        }
        EXPECT_TRUE(log.Contains("Install journals kept aside: 2 more wait for a later start")) << log.Text();
    }

    RecoverInterruptedInstall(Journal().c_str());

    for (int i = 0; i < kAsides; ++i)
    {
        EXPECT_EQ(ReadFileBytes(destinations[i]), NEW_BYTES) << i;
        EXPECT_FALSE(test_support::EntryListed(asides[i])) << i;
    }
}

// A journal written before entries named their user, its file records one field shorter, is read
// as it was written and repaired where this run's own folders hold its entries.
TEST_F(InstallRecoveryTest, AJournalWrittenBeforeEntriesNamedTheirUserIsStillRepaired)
{
    const std::wstring destination = m_scratch / L"app.bin";
    ASSERT_TRUE(WriteFileBytes(destination + kNewFileSuffix, NEW_BYTES));
    ASSERT_TRUE(WriteFileBytes(destination + kBackupSuffix, OLD_BYTES));
    const std::string path = test_support::Narrow(destination);
    ASSERT_TRUE(WriteFileBytes(Journal(), "KOVEX install journal 2\nfile\t" + path + "\t" + path + ".rollback\t" +
                                              path + ".new\t" + test_support::Narrow(install_test::DigestOf(NEW_BYTES)) +
                                              "\tP\tuc\tproduct\nkept\t" + path + "\t" +
                                              test_support::Narrow(install_test::DigestOf(OLD_BYTES)) + "\n"));
    {
        CInstallJournal journal(Journal().c_str());
        ASSERT_TRUE(journal.Load());
        ASSERT_EQ(journal.Entries().size(), 1u);
        const JournalEntry& entry = journal.Entries().front();
        EXPECT_EQ(std::wstring(entry.destination.GetString()), destination);
        EXPECT_EQ(entry.component, L"product");
        EXPECT_TRUE(entry.userWritable);
        EXPECT_TRUE(entry.completesOnPlacement);
        EXPECT_TRUE(entry.backupReady);
        EXPECT_EQ(entry.userSid, L"");
    }

    RecoverInterruptedInstall(Journal().c_str());

    EXPECT_EQ(ReadFileBytes(destination), NEW_BYTES);
    EXPECT_FALSE(Exists(destination + kNewFileSuffix));
    EXPECT_FALSE(Exists(destination + kBackupSuffix));
    EXPECT_FALSE(Exists(Journal()));
}

// A field of the journal reads back as the very text written, or its record is damage and is
// dropped, as a record cut short is: a field that is not UTF-8 (an invalid byte, a sequence cut
// short, an overlong form, an encoded surrogate) would read as U+FFFD, and a NUL would cut the name
// short: either names another file than the one written.
TEST_F(InstallRecoveryTest, AJournalFieldReadsBackAsWrittenOrItsRecordIsDropped)
{
    const std::string folder = test_support::Narrow(m_scratch.Path());
    struct Case
    {
        const char* name;
        std::string field; // the destination's name, as the journal holds it
        std::wstring read; // empty: the record is dropped
        const char* why = "not UTF-8";
    };
    const Case cases[] = {
        {"an escaped NUL", "app.bin%00.other", L"", "a NUL"},
        {"an invalid byte", "app\xFF.bin", L""},
        {"a continuation byte alone", "app\x80.bin", L""},
        {"a sequence cut short", "app\xED\x95.bin", L""},
        {"an overlong form of a slash", "app\xC0\xAF.bin", L""},
        {"an overlong three-byte form", "app\xE0\x80\xAF.bin", L""},
        {"an encoded surrogate", "app\xED\xA0\x80.bin", L""},
        {"an escaped encoded surrogate", "app%ED%A0%80.bin", L""},
        {"a pair of surrogates encoded one by one", "app\xED\xA0\xBD\xED\xB8\x80.bin", L""},
        {"Korean text", "\xED\x95\x9C\xEA\xB8\x80.bin", L"\xD55C\xAE00.bin"},
        {"a character beyond the first plane", "app\xF0\x9F\x98\x80.bin", L"app\xD83D\xDE00.bin"},
    };
    for (const Case& c : cases)
    {
        const std::string destination = folder + "\\" + c.field;
        ASSERT_TRUE(WriteFileBytes(Journal(), "KOVEX install journal 2\nfile\t" + destination + "\t\t" + destination +
                                                  ".new\t" + test_support::Narrow(install_test::DigestOf(NEW_BYTES)) +
                                                  "\tP\t\tproduct\t\n"));
        const test_support::DailyLogTail log;
        CInstallJournal journal(Journal().c_str());
        ASSERT_TRUE(journal.Load()) << c.name;
        if (c.read.empty())
        {
            EXPECT_TRUE(journal.Entries().empty()) << c.name;
            ASSERT_EQ(journal.Damaged().size(), 1u) << c.name;
            EXPECT_EQ(journal.Damaged().front().line, 2) << c.name;
            EXPECT_TRUE(log.Contains(std::string("Install journal record dropped, line 2 (") + c.why + ")"))
                << c.name << log.Text();
            continue;
        }
        EXPECT_TRUE(journal.Damaged().empty()) << c.name;
        ASSERT_EQ(journal.Entries().size(), 1u) << c.name;
        const JournalEntry& entry = journal.Entries().front();
        EXPECT_EQ(std::wstring(entry.destination.GetString()), m_scratch / c.read) << c.name;
        EXPECT_EQ(std::wstring(entry.temporary.GetString()), m_scratch / (c.read + L".new")) << c.name;
    }
}

// What the journal writes, it reads back exactly, text beyond ASCII included; text that UTF-8
// cannot hold (an unpaired surrogate) is never written: the record fails, and no file is made.
TEST_F(InstallRecoveryTest, TheJournalWritesOnlyTextThatReadsBackExactly)
{
    const JournalEntry entry = EntryOf(m_scratch / L"\xD55C\xAE00 app\xD83D\xDE00.bin", true);
    {
        CInstallJournal journal(Journal().c_str());
        journal.AddEntry(entry);
    }
    const std::string bytes = ReadFileBytes(Journal());
    EXPECT_NE(bytes.find("\xED\x95\x9C\xEA\xB8\x80 app\xF0\x9F\x98\x80.bin\t"), std::string::npos);
    {
        CInstallJournal journal(Journal().c_str());
        ASSERT_TRUE(journal.Load());
        ASSERT_EQ(journal.Entries().size(), 1u);
        EXPECT_EQ(std::wstring(journal.Entries().front().destination.GetString()),
                  std::wstring(entry.destination.GetString()));
    }
    ASSERT_TRUE(::DeleteFileW(Journal().c_str()));

    for (const wchar_t* unpaired : {L"high \xD800", L"low \xDC00", L"reversed \xDE00\xD83D"})
    {
        JournalEntry unwritable = EntryOf(m_scratch / L"app.bin", true);
        unwritable.component = unpaired;
        CInstallJournal journal(Journal().c_str());
        EXPECT_EQ(test_support::MessageOf([&] { journal.AddEntry(unwritable); }), "Write install journal fail - 0x459");
        EXPECT_FALSE(Exists(Journal()));
    }
    // A NUL inside a field would read back as damage, and its record be lost.
    {
        JournalEntry unwritable = EntryOf(m_scratch / L"app.bin", true);
        unwritable.hash = std::wstring(L"x\0y", 3);
        CInstallJournal journal(Journal().c_str());
        EXPECT_EQ(test_support::MessageOf([&] { journal.AddEntry(unwritable); }), "Write install journal fail - 0xD");
        EXPECT_FALSE(Exists(Journal()));
    }
}

// Every record a start drops as damaged is said, with its line and why, and the journal is not
// taken for whole: the records that could be read are repaired, and the damaged ones, as they were,
// are kept aside in a journal of their own, never removed as repaired. Only a last line cut short,
// which is what a kill leaves, is no damage.
TEST_F(InstallRecoveryTest, ADamagedRecordIsSaidAndKeptAsideNeverRemovedAsRepaired)
{
    const std::wstring destination = m_scratch / L"app.bin";
    const std::string path = test_support::Narrow(destination);
    struct Case
    {
        const char* name;
        std::string line; // after a whole entry, as the journal's last line
        const char* why;  // null: the line is no damage
    };
    const Case cases[] = {
        {"an escaped NUL", "finished\t" + path + "%00x\n", "a NUL"},
        {"an overlong form", "finished\tapp\xC0\xAF.bin\n", "not UTF-8"},
        {"an encoded surrogate", "finished\tapp\xED\xA0\x80.bin\n", "not UTF-8"},
        {"a stray byte", "finished\t" + path + "\xFF\n", "not UTF-8"},
        {"a bare control character", "finished\t" + path + "\x01\n", "a control character"},
        {"a broken escape", "finished\t" + path + "%4\n", "a broken escape"},
        {"a record of no kind this journal writes", "renamed\t" + path + "\n", "no record of this journal"},
        {"a file record with too few fields", "file\t" + path + "\n", "too few fields"},
        {"a record naming a file with no record", "finished\t" + path + ".other\n",
         "names a file with no record before it"},
        {"a last line cut short", "finished\t" + path, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFileBytes(destination, OLD_BYTES));
        ASSERT_TRUE(WriteFileBytes(destination + kBackupSuffix, OLD_BYTES));
        ASSERT_TRUE(WriteFileBytes(destination + kNewFileSuffix, NEW_BYTES));
        JournalEntry entry = EntryOf(destination, true);
        entry.completesOnPlacement = true;
        WriteJournal(Journal(), entry, OLD_BYTES);
        const std::string whole = ReadFileBytes(Journal());
        ASSERT_TRUE(WriteFileBytes(Journal(), whole + c.line));
        const test_support::DailyLogTail log;

        RecoverInterruptedInstall(Journal().c_str());

        EXPECT_EQ(ReadFileBytes(destination), NEW_BYTES) << "the records that could be read were not repaired";
        EXPECT_FALSE(Exists(Journal()));
        const std::string dropped = "Install journal record dropped, line 4 (";
        const std::wstring aside = Journal() + kUnfinishedJournalSuffix;
        if (c.why == nullptr)
        {
            EXPECT_TRUE(log.Contains(dropped + "cut short, as a kill leaves it)")) << log.Text();
            EXPECT_TRUE(log.Contains("Install journal removed")) << log.Text();
            EXPECT_FALSE(Exists(aside));
            continue;
        }
        EXPECT_TRUE(log.Contains(dropped + c.why + ")")) << log.Text();
        EXPECT_FALSE(log.Contains("Install journal removed")) << log.Text();
        EXPECT_TRUE(log.Contains("Install journal kept aside for a later start (0 entries this run may not act on, "
                                 "1 damaged records)"))
            << log.Text();
        EXPECT_EQ(ReadFileBytes(aside), "KOVEX install journal 2\n" + c.line);
        // Taken up again at the next start, it is kept as it is: nothing in it can be finished.
        const test_support::DailyLogTail again;
        RecoverInterruptedInstall(Journal().c_str());
        EXPECT_EQ(ReadFileBytes(aside), "KOVEX install journal 2\n" + c.line);
        EXPECT_TRUE(again.Contains("Install journal record dropped, line 2 (")) << again.Text();
        ASSERT_TRUE(::DeleteFileW(aside.c_str()));
    }
}

} // namespace
