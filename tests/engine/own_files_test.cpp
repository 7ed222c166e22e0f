// The files the launcher keeps for itself beside the journal (the install guard, the journal and its
// asides, the list of leftovers and its new copy): no user's handle keeps one of their names taken,
// and no link under one of their names leads the launcher anywhere.
//
// Wine has no deletion with POSIX semantics, as Windows before 10 1809 had none: a file deleted
// while anyone holds it open stays under its name, "delete pending". So the real system here shows
// what an older Windows does; the table of the held folders stands in for such a system wherever
// the test runs.
#include "FileListRollback.h"
#include "InstallFileNames.h"
#include "InstallGuard.h"
#include "InstallJournal.h"
#include "InstallLeftovers.h"
#include "InstallRecovery.h"
#include "NtApi.h"
#include "SafeFolderApi.h"

#include "install_test_support.h"

#include "attribute_holder.h"
#include "daily_log.h"
#include "exception_text.h"
#include "file_bytes.h"
#include "file_links.h"
#include "path_checks.h"
#include "scratch_folder.h"
#include "update_test_product.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

using test_support::EntryListed;
using test_support::Exists;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

const std::string OLD_BYTES = "old bytes of the program";
const std::string NEW_BYTES = "the program's new bytes";

constexpr LONG STATUS_INVALID_PARAMETER_VALUE = static_cast<LONG>(0xC000000D);
constexpr LONG STATUS_ACCESS_DENIED_VALUE = static_cast<LONG>(0xC0000022);

// A system without deletion with POSIX semantics (before Windows 10 1809, or another file system
// than NTFS): it refuses the class, as those systems do.
LONG NTAPI WithoutPosixDeletion(HANDLE file, PIO_STATUS_BLOCK status, PVOID information, ULONG length,
                                ULONG informationClass)
{
    if (informationClass == YCommon::NT_FILE_DISPOSITION_INFORMATION_EX_CLASS)
        return STATUS_INVALID_PARAMETER_VALUE;
    return YCommon::RealSafeFolderApi().NtSetInformationFile(file, status, information, length, informationClass);
}

// The same, and a rename of the journal refused too: its name cannot be freed at all.
LONG NTAPI NoWayToFreeTheJournal(HANDLE file, PIO_STATUS_BLOCK status, PVOID information, ULONG length,
                                 ULONG informationClass)
{
    if (informationClass == YCommon::NT_FILE_RENAME_INFORMATION_CLASS)
    {
        const auto* rename = static_cast<const FILE_RENAME_INFO*>(information);
        const std::wstring to(rename->FileName, rename->FileNameLength / sizeof(wchar_t));
        if (to.rfind(std::wstring(kInstallJournalName) + L".", 0) == 0)
            return STATUS_ACCESS_DENIED_VALUE;
    }
    return WithoutPosixDeletion(file, status, information, length, informationClass);
}

class OwnFilesTest : public testing::Test
{
protected:
    std::wstring Journal() const { return m_scratch / kInstallJournalName; }

    // The journal of a run killed while it put `destination`'s new bytes in place: the old bytes
    // kept beside it, the complete new ones beside it too, nothing after the placement in its step.
    void JournalOfAKilledPlacement(const std::wstring& destination) const
    {
        ASSERT_TRUE(WriteFileBytes(destination, OLD_BYTES));
        ASSERT_TRUE(WriteFileBytes(destination + kBackupSuffix, OLD_BYTES));
        ASSERT_TRUE(WriteFileBytes(destination + kNewFileSuffix, NEW_BYTES));
        CInstallJournal journal(Journal().c_str());
        journal.AddEntry(EntryOf(destination));
        journal.MarkBackupReady(destination.c_str(), install_test::DigestOf(OLD_BYTES));
    }

    static JournalEntry EntryOf(const std::wstring& destination)
    {
        JournalEntry entry;
        entry.destination = destination.c_str();
        entry.temporary = (destination + kNewFileSuffix).c_str();
        entry.backup = (destination + kBackupSuffix).c_str();
        entry.hash = install_test::DigestOf(NEW_BYTES);
        entry.completesOnPlacement = true;
        return entry;
    }

    // A list begins under the journal's name, and ends.
    void RunAList(const std::wstring& destination) const
    {
        CInstallJournal journal(Journal().c_str());
        journal.AddEntry(EntryOf(destination));
        EXPECT_TRUE(journal.Remove()) << ::GetLastError();
    }

    test_support::ScratchFolder m_scratch{L"own-files"};
    install_test::ContextScope m_context{true};
    install_test::PendingRenamesGuard m_pending;
};

// A program of a user who may only list the launcher's folder holds each journal, and the list of
// leftovers, for its attributes the moment it appears. Every start still repairs and frees the
// journal's name, every list begins and ends, and the list of leftovers is rewritten and removed.
TEST_F(OwnFilesTest, AHolderOfTheLaunchersFilesForTheirAttributesStopsNoStartAndNoList)
{
    struct Case
    {
        const char* what;
        bool posixDeletionRefused;
    };
    const Case cases[] = {
        {"this system's own deletion", false},
        {"a system without deletion with POSIX semantics", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        YCommon::SafeFolderApi api = YCommon::RealSafeFolderApi();
        if (c.posixDeletionRefused)
            api.NtSetInformationFile = WithoutPosixDeletion;
        const YCommon::CSafeFolderApiOverride system(api);
        const std::wstring destination = m_scratch / L"app.bin";
        JournalOfAKilledPlacement(destination);
        const test_support::AttributeHolder journalHolder(Journal());
        ASSERT_TRUE(journalHolder.Ready());
        const std::wstring list = InstallLeftoversPath(Journal().c_str()).GetString();
        const test_support::AttributeHolder listHolder(list);
        ASSERT_TRUE(listHolder.Ready());
        const test_support::DailyLogTail log;

        for (int start = 0; start < 3; ++start)
        {
            SCOPED_TRACE(start);
            RecoverInterruptedInstall(Journal().c_str());
            EXPECT_FALSE(EntryListed(Journal()));
            RunAList(m_scratch / L"other.bin");
            EXPECT_FALSE(EntryListed(Journal()));
        }
        EXPECT_EQ(ReadFileBytes(destination), NEW_BYTES);
        EXPECT_TRUE(log.Contains("Install journal removed")) << log.Text();
        EXPECT_FALSE(log.Contains("name cannot be freed")) << log.Text();

        // One old file still in use, one free: the list is rewritten, then removed.
        const std::wstring free = m_scratch / L"free.bin.temp";
        const std::wstring held = m_scratch / L"held.bin.temp";
        ASSERT_TRUE(WriteFileBytes(free, OLD_BYTES));
        ASSERT_TRUE(WriteFileBytes(held, OLD_BYTES));
        NoteLeftoverAside(Journal().c_str(), free.c_str());
        NoteLeftoverAside(Journal().c_str(), held.c_str());
        {
            const install_test::HeldFile inUse(held, L"r");
            ASSERT_TRUE(inUse.Ready());
            RecoverInterruptedInstall(Journal().c_str());
            EXPECT_FALSE(Exists(free));
            EXPECT_EQ(ReadFileBytes(list), test_support::Narrow(held) + "\n");
        }
        RecoverInterruptedInstall(Journal().c_str());
        EXPECT_FALSE(Exists(held));
        EXPECT_FALSE(EntryListed(list));
        EXPECT_FALSE(log.Contains("Rewrite install leftover list fail")) << log.Text();
    }
}

// A journal whose name cannot be freed is said to be so, never "removed", and the next start finds
// it and repairs it again.
TEST_F(OwnFilesTest, AJournalWhoseNameCannotBeFreedIsNotTakenForRemoved)
{
    const std::wstring destination = m_scratch / L"app.bin";
    JournalOfAKilledPlacement(destination);
    const test_support::AttributeHolder holder(Journal());
    ASSERT_TRUE(holder.Ready());
    {
        YCommon::SafeFolderApi api = YCommon::RealSafeFolderApi();
        api.NtSetInformationFile = NoWayToFreeTheJournal;
        const YCommon::CSafeFolderApiOverride system(api);
        const test_support::DailyLogTail log;

        RecoverInterruptedInstall(Journal().c_str());

        EXPECT_EQ(ReadFileBytes(destination), NEW_BYTES);
        EXPECT_TRUE(log.Contains("Install journal's name cannot be freed (5), kept for the next start")) << log.Text();
        EXPECT_FALSE(log.Contains("Install journal removed")) << log.Text();
        EXPECT_TRUE(EntryListed(Journal()));
    }
    const test_support::DailyLogTail log;

    RecoverInterruptedInstall(Journal().c_str());

    EXPECT_TRUE(log.Contains("Install journal removed")) << log.Text();
    EXPECT_FALSE(EntryListed(Journal()));
    EXPECT_EQ(ReadFileBytes(destination), NEW_BYTES);
}

// A link under any of the launcher's own names is nothing the launcher made: it goes as a name, or
// is passed by, and nothing is created, changed, read, moved or deleted where it leads. The start,
// a list and the leftovers all go on.
TEST_F(OwnFilesTest, ALinkUnderAnyOfTheLaunchersNamesLeadsItNowhere)
{
    const test_support::ScratchFolder outside(L"own-files-outside");
    const std::wstring victim = outside / L"victim.txt";
    const std::wstring unplanted = outside / L"missing.txt";
    const std::wstring list = InstallLeftoversPath(Journal().c_str()).GetString();
    const std::wstring names[] = {
        InstallGuardPath(Journal().c_str()).GetString(),
        Journal(),
        Journal() + kUnreadJournalSuffix,
        Journal() + kUnfinishedJournalSuffix,
        list,
        list + kNewFileSuffix,
    };
    for (const std::wstring& name : names)
    {
        for (const bool leadsNowhere : {false, true})
        {
            SCOPED_TRACE(test_support::Narrow(name) + (leadsNowhere ? " (a link that leads nowhere)" : ""));
            // What the link leads to: a journal of another format, so that nothing the launcher
            // reads there could pass for its own.
            ASSERT_TRUE(WriteFileBytes(victim, "a journal of another kind\n"));
            const FILETIME longAgo{0x256D4000, 0x01BF53EB}; // 2000-01-01: a read would move it on
            {
                const test_support::UniqueHandle target(
                    ::CreateFileW(victim.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
                ASSERT_TRUE(::SetFileTime(target.get(), nullptr, &longAgo, nullptr));
            }
            // A link that leads nowhere is made while its target exists, then the target goes.
            if (leadsNowhere)
            {
                ASSERT_TRUE(WriteFileBytes(unplanted, "gone"));
            }
            const test_support::PlantedLink planted(name, leadsNowhere ? unplanted : victim, false);
            ASSERT_TRUE(planted.Made());
            if (leadsNowhere)
            {
                ASSERT_TRUE(test_support::RemoveSymbolicLink(unplanted));
            }

            // A journal of another format to set aside, a journal of a killed run, and old files
            // left in use: every name above is met.
            const std::wstring destination = m_scratch / L"app.bin";
            if (name != Journal())
            {
                JournalOfAKilledPlacement(destination);
                if (name == Journal() + kUnreadJournalSuffix)
                {
                    ASSERT_TRUE(WriteFileBytes(Journal(), "KOVEX install journal 1\n"));
                }
            }
            const std::wstring held = m_scratch / L"held.bin.temp";
            ASSERT_TRUE(WriteFileBytes(held, OLD_BYTES));
            NoteLeftoverAside(Journal().c_str(), held.c_str());
            NoteLeftoverAside(Journal().c_str(), (m_scratch / L"gone.bin.temp").c_str());

            {
                const install_test::HeldFile inUse(held, L"r");
                ASSERT_TRUE(inUse.Ready());
                const CInstallGuard guard(Journal().c_str(), 0);
                EXPECT_FALSE(guard.AnotherLauncherInstalls());
                RecoverInterruptedInstall(Journal().c_str());
                RunAList(m_scratch / L"other.bin");
            }
            RecoverInterruptedInstall(Journal().c_str());

            WIN32_FILE_ATTRIBUTE_DATA target{};
            ASSERT_TRUE(::GetFileAttributesExW(victim.c_str(), GetFileExInfoStandard, &target));
            EXPECT_EQ(::CompareFileTime(&target.ftLastAccessTime, &longAgo), 0) << "the link's target was read";
            EXPECT_EQ(ReadFileBytes(victim), "a journal of another kind\n");
            EXPECT_EQ(test_support::FolderEntries(outside.Path()), std::vector<std::wstring>{L"victim.txt"});
            EXPECT_FALSE(Exists(held));
            EXPECT_FALSE(EntryListed(list));
            EXPECT_FALSE(EntryListed(Journal()));
            // A link under a name the launcher only looks for a free one beside (a journal kept
            // unread) is passed by; under any other name it is gone.
            if (name != Journal() + kUnreadJournalSuffix)
            {
                EXPECT_FALSE(EntryListed(name) && !Exists(name)) << "the link that leads nowhere is still there";
                EXPECT_FALSE(EntryListed(name) &&
                             test_support::FileObjectOf(name) == test_support::FileObjectOf(victim))
                    << "the link is still there";
            }
            // The journal of another format went aside unread; the killed run's was repaired.
            if (name == Journal() + kUnreadJournalSuffix)
            {
                // Beside the link, or in the place of one that leads nowhere (Wine renames over such
                // a link; Windows takes no name that an entry has).
                const std::wstring unread = Journal() + kUnreadJournalSuffix;
                EXPECT_TRUE(ReadFileBytes(unread + L"0") == "KOVEX install journal 1\n" ||
                            (leadsNowhere && ReadFileBytes(unread) == "KOVEX install journal 1\n"));
            }
            else if (name != Journal())
            {
                EXPECT_EQ(ReadFileBytes(destination), NEW_BYTES);
            }
            // The planted name itself goes with its link.
            for (const std::wstring& left : test_support::FolderEntries(m_scratch.Path()))
            {
                if (m_scratch / left != name)
                    ::DeleteFileW((m_scratch / left).c_str());
            }
        }
    }
}

} // namespace
