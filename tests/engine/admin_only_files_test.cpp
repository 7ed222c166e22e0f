// The files the launcher keeps beside the journal admit the system and administrators only, and
// inherit nothing from the folder: no user may open one to hold it against a privileged run.
//
// Wine keeps no access list of a file: it reads one back from the Unix mode bits (the owner, the
// system, and Everyone for the bits of others), so a read-back shows here whether Everyone is
// granted, never whether the list is protected. What each creation hands the system is therefore
// checked too, through the install table; docs/windows-checks.md names the rest.
#include "InstallFileNames.h"
#include "InstallGuard.h"
#include "InstallJournal.h"
#include "InstallLeftovers.h"
#include "InstallSystemApi.h"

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

// What the install table's CreateFileW was given, by file name: "protected" when the access list
// is protected, then each user group it grants. A call without a descriptor gives "(none)".
std::map<std::wstring, std::vector<std::string>> g_given;

HANDLE WINAPI NoteWhatIsGiven(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                              DWORD disposition, DWORD flags, HANDLE model)
{
    std::vector<std::string>& given = g_given[path];
    if (attributes == nullptr || attributes->lpSecurityDescriptor == nullptr)
        given = {"(none)"};
    else
    {
        given = UserGroupsGranted(attributes->lpSecurityDescriptor);
        if (IsProtected(attributes->lpSecurityDescriptor))
            given.insert(given.begin(), "protected");
    }
    return RealInstallSystemApi().CreateFileW(path, access, share, attributes, disposition, flags, model);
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
    InstallSystemApi api = RealInstallSystemApi();
    api.CreateFileW = NoteWhatIsGiven;
    const CInstallSystemApiOverride noting(api);
    g_given.clear();
    const auto expectAdminOnly = [&](const std::wstring& path, const char* what) {
        SCOPED_TRACE(what);
        const LocalDescriptor descriptor = ReadBack(path);
        ASSERT_TRUE(descriptor) << "no access list read back";
        EXPECT_EQ(UserGroupsGranted(descriptor.get()), Names{});
        EXPECT_EQ(g_given[path], Names{"protected"});
    };

    {
        const CInstallGuard taken(journal.c_str(), 0);
        ASSERT_FALSE(taken.AnotherLauncherInstalls());
    }
    expectAdminOnly(guard, "the guard");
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
    EXPECT_EQ(g_given[list + kNewFileSuffix], Names{"protected"}) << "the list's new copy";
    expectAdminOnly(list, "the leftovers list rewritten through its new copy");
}

} // namespace
