// The files the launcher keeps beside the journal admit the system and administrators only, and
// inherit nothing from the folder: no user may open one to hold it against a privileged run.
//
// Wine keeps no access list of a file: it reads one back from the Unix mode bits (the owner, the
// system, and Everyone for the bits of others), so a read-back shows here whether Everyone is
// granted, never whether the list is protected. What each creation hands the system is therefore
// checked too, through the held folders' table; docs/windows-checks.md names the rest.
#include "InstallFileNames.h"
#include "InstallGuard.h"
#include "InstallJournal.h"
#include "InstallLeftovers.h"
#include "SafeFolderApi.h"

#include "install_test_support.h"

#include "file_bytes.h"
#include "path_checks.h"
#include "scratch_folder.h"
#include "update_test_product.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

struct LocalFreer
{
    void operator()(void* memory) const { ::LocalFree(memory); }
};
using LocalDescriptor = std::unique_ptr<void, LocalFreer>;

// The groups that take in a standard user, by their well-known SIDs.
const std::pair<const char*, const wchar_t*> kUserGroups[] = {
    {"Users", L"S-1-5-32-545"},
    {"Authenticated Users", L"S-1-5-11"},
    {"Everyone", L"S-1-1-0"},
    {"INTERACTIVE", L"S-1-5-4"},
};

// The user groups that `descriptor`'s access list grants anything; all of them when it has no list.
std::vector<std::string> UserGroupsGranted(PSECURITY_DESCRIPTOR descriptor)
{
    std::vector<std::string> granted;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || dacl == nullptr)
        return {"everyone (no access list)"};
    for (const auto& [name, text] : kUserGroups)
    {
        PSID sid = nullptr;
        if (!::ConvertStringSidToSidW(text, &sid))
            return {"(SID not made)"};
        const std::unique_ptr<void, LocalFreer> owned(sid);
        for (DWORD i = 0; i < dacl->AceCount; ++i)
        {
            void* entry = nullptr;
            if (!::GetAce(dacl, i, &entry))
                continue;
            const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && allowed->Mask != 0 &&
                ::EqualSid(const_cast<DWORD*>(&allowed->SidStart), sid))
                granted.push_back(name);
        }
    }
    return granted;
}

bool IsProtected(PSECURITY_DESCRIPTOR descriptor)
{
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    return ::GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED) != 0;
}

// The access list of the file at `path` as the system reads it back; null when it cannot.
LocalDescriptor ReadBack(const std::wstring& path)
{
    const YCommon::CScopedFileHandle file(::CreateFileW(path.c_str(), READ_CONTROL,
                                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!file || ::GetSecurityInfo(file.Get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                   nullptr, &descriptor) != ERROR_SUCCESS)
        return nullptr;
    return LocalDescriptor(descriptor);
}

// What each creation in a held folder was given, by the name it made: "protected" when the access
// list is protected, then each user group it grants. A creation without a descriptor gives "(none)".
std::map<std::wstring, std::vector<std::string>> g_given;

LONG NTAPI NoteWhatIsGiven(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, PIO_STATUS_BLOCK status,
                           PLARGE_INTEGER allocationSize, ULONG fileAttributes, ULONG share, ULONG disposition,
                           ULONG options, PVOID extendedAttributes, ULONG extendedAttributesLength)
{
    const UNICODE_STRING& name = *attributes->ObjectName;
    std::vector<std::string>& given = g_given[std::wstring(name.Buffer, name.Length / sizeof(wchar_t))];
    if (attributes->SecurityDescriptor == nullptr)
        given = {"(none)"};
    else
    {
        given = UserGroupsGranted(attributes->SecurityDescriptor);
        if (IsProtected(attributes->SecurityDescriptor))
            given.insert(given.begin(), "protected");
    }
    return YCommon::RealSafeFolderApi().NtCreateFile(file, access, attributes, status, allocationSize, fileAttributes,
                                                     share, disposition, options, extendedAttributes,
                                                     extendedAttributesLength);
}

std::wstring NameOf(const std::wstring& path)
{
    return path.substr(path.rfind(L'\\') + 1);
}

using Names = std::vector<std::string>;

TEST(AdminOnlyFiles, TheGuardTheJournalAndTheLeftoversListAdmitNoUser)
{
    const test_support::ScratchFolder folder(L"admin-only-files");
    const install_test::ContextScope admin(true);
    const std::wstring journal = folder / kInstallJournalName;
    const std::wstring guard = InstallGuardPath(journal.c_str()).GetString();
    const std::wstring list = InstallLeftoversPath(journal.c_str()).GetString();
    // A guard file that was there before with an access list that lets everyone read it (made by
    // hand, say): it is given the guard's own.
    {
        PSECURITY_DESCRIPTOR readable = nullptr;
        ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;WD)", SDDL_REVISION_1, &readable, nullptr));
        const LocalDescriptor owned(readable);
        SECURITY_ATTRIBUTES attributes{sizeof(attributes), readable, FALSE};
        ASSERT_TRUE(YCommon::CScopedFileHandle(::CreateFileW(guard.c_str(), GENERIC_WRITE, 0, &attributes,
                                                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)));
        const LocalDescriptor before = ReadBack(guard);
        ASSERT_TRUE(before);
        ASSERT_EQ(UserGroupsGranted(before.get()), Names{"Everyone"});
    }
    const std::wstring free = folder / L"free.bin.temp";
    const std::wstring held = folder / L"held.bin.temp";
    ASSERT_TRUE(test_support::WriteFileBytes(free, "old"));
    ASSERT_TRUE(test_support::WriteFileBytes(held, "old"));
    YCommon::SafeFolderApi api = YCommon::RealSafeFolderApi();
    api.NtCreateFile = NoteWhatIsGiven;
    const YCommon::CSafeFolderApiOverride noting(api);
    g_given.clear();
    // A file made here is made admin-only; one that was there before is given the list in place.
    const auto expectAdminOnly = [&](const std::wstring& path, const char* what, bool madeHere = true) {
        SCOPED_TRACE(what);
        const LocalDescriptor descriptor = ReadBack(path);
        ASSERT_TRUE(descriptor) << "no access list read back";
        EXPECT_EQ(UserGroupsGranted(descriptor.get()), Names{});
        if (madeHere)
        {
            EXPECT_EQ(g_given[NameOf(path)], Names{"protected"});
        }
    };

    {
        const CInstallGuard taken(journal.c_str(), 0);
        ASSERT_FALSE(taken.AnotherLauncherInstalls());
    }
    expectAdminOnly(guard, "the guard", false);
    {
        CInstallJournal written(journal.c_str());
        JournalEntry entry;
        entry.destination = (folder / L"app.bin").c_str();
        written.AddEntry(entry);
    }
    expectAdminOnly(journal, "the journal");
    NoteLeftoverAside(journal.c_str(), free.c_str());
    NoteLeftoverAside(journal.c_str(), held.c_str());
    expectAdminOnly(list, "the leftovers list");
    {
        const install_test::HeldFile holder(held, L"r");
        ASSERT_TRUE(holder.Ready());

        RemoveNotedLeftovers(journal.c_str());
    }
    EXPECT_FALSE(test_support::Exists(free));
    ASSERT_EQ(test_support::ReadFileBytes(list), test_support::Narrow(held) + "\n") << "the list was not rewritten";
    EXPECT_EQ(g_given[NameOf(list) + kNewFileSuffix], Names{"protected"}) << "the list's new copy";
    expectAdminOnly(list, "the leftovers list rewritten through its new copy");
}

// A journal and a list of leftovers that an older release made with the folder's access list (one
// that lets everyone read) are given the launcher's own list when the launcher opens them, as the
// guard is.
TEST(AdminOnlyFiles, AJournalAndAListMadeByAnOlderReleaseAreRestrictedWhenOpened)
{
    const test_support::ScratchFolder folder(L"admin-only-older");
    const install_test::ContextScope admin(true);
    const std::wstring journal = folder / kInstallJournalName;
    const std::wstring list = InstallLeftoversPath(journal.c_str()).GetString();
    PSECURITY_DESCRIPTOR readable = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;WD)",
                                                                       SDDL_REVISION_1, &readable, nullptr));
    const LocalDescriptor owned(readable);
    const std::pair<const std::wstring*, std::string> made[] = {
        {&journal, "KOVEX install journal 2\n"},
        {&list, ""},
    };
    for (const auto& [path, bytes] : made)
    {
        SECURITY_ATTRIBUTES attributes{sizeof(attributes), readable, FALSE};
        const YCommon::CScopedFileHandle file(::CreateFileW(path->c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file);
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    }
    for (const auto& [path, bytes] : made)
    {
        const LocalDescriptor before = ReadBack(*path);
        ASSERT_TRUE(before);
        ASSERT_EQ(UserGroupsGranted(before.get()), Names{"Everyone"});
    }
    {
        CInstallJournal opened(journal.c_str());
        ASSERT_TRUE(opened.Load());
    }
    NoteLeftoverAside(journal.c_str(), (folder / L"app.bin.temp").c_str());
    for (const auto& [path, bytes] : made)
    {
        SCOPED_TRACE(test_support::Narrow(*path));
        const LocalDescriptor after = ReadBack(*path);
        ASSERT_TRUE(after);
        EXPECT_EQ(UserGroupsGranted(after.get()), Names{});
    }
}

} // namespace
