#include "BuiltinUpdater.h"
#include "InstallJournal.h"
#include "InstallRecovery.h"
#include "SystemApi.h"
#include "UpdateExceptions.h"

#include "install_test_support.h"

#include "daily_log.h"
#include "exception_text.h"
#include "path_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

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
    };
    const RepairCause kill = RepairCause::Kill;
    const RepairCause failed = RepairCause::ListFailed;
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
        {"killed during a copy in place", kill, false, true, true, F::Other, F::Missing, true, false,
         R::RestoreBackup},
        {"destination missing, backup kept", kill, false, false, true, F::Missing, F::Missing, true, false,
         R::RestoreBackup},
        {"destination missing, only the aside file", kill, false, false, true, F::Missing, F::Missing, false,
         true, R::RestoreAside},
        {"new file that did not exist before, unfinished", kill, false, false, false, F::New, F::Missing, false,
         false, R::RemoveDestination},
        {"nothing happened to a new destination", kill, false, false, false, F::Missing, F::Missing, false, false,
         R::NothingToUndo},
        {"no copy of the old bytes", kill, false, false, true, F::Other, F::Missing, false, false,
         R::CannotRepair},
        {"a failed list takes back a finished entry", failed, true, false, true, F::New, F::Missing, true, false,
         R::RestoreBackup},
        {"a failed list finishes nothing", failed, false, true, true, F::Missing, F::New, true, false,
         R::RestoreBackup},
        {"a failed list removes what it added", failed, true, true, false, F::New, F::Missing, false, false,
         R::RemoveDestination},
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
        found.asidePresent = c.asidePresent;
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
        {"during a copy in place", L'P', true, false, Content::Mixed, Content::None, Content::Old, true,
         Content::None, true, false, Content::Old},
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
        entry.aside = c.aside == Content::None ? L"" : (destination + L".temp").c_str();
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
                journal.MarkBackupReady(entry.destination);
            if (!entry.aside.IsEmpty())
                journal.NoteAside(entry.destination, entry.aside);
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

TEST_F(InstallRecoveryTest, WithoutAdministratorRightsTheJournalWaitsForTheElevatedRun)
{
    // Tested like the launcher tests membership: here it says no.
    YCommon::SystemApi api = YCommon::RealSystemApi();
    api.CheckTokenMembership = [](HANDLE, PSID, PBOOL member) -> BOOL {
        *member = FALSE;
        return TRUE;
    };
    const YCommon::CSystemApiOverride notAdmin(api);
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
    const std::wstring journal = InstallJournalPath().GetString();
    ASSERT_FALSE(Exists(journal)) << "a journal was left beside the test program";
    ASSERT_TRUE(WriteFileBytes(journal, "KOVEX install journal 1\n"));
    struct RemoveJournal
    {
        std::wstring path;
        ~RemoveJournal() { ::DeleteFileW(path.c_str()); }
    } removeJournal{journal};
    BuiltinUpdater updater(nullptr, nullptr, L"YauRecoveryTest");
    const kovex::FileInfo manifest;
    std::vector<kovex::_FileInfoFile> none;

    EXPECT_EQ(test_support::MessageOf([&] { updater.ProcessFileList(manifest, none); }),
              "Update file list need admin");
}

} // namespace
