#include "SafeFolderFiles.h"

#include "file_bytes.h"
#include "file_links.h"
#include "recorded_profile.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace
{

// A folder that the launcher means to write in, and a file outside it that a planted link
// must not let anyone change.
struct Layout
{
    test_support::ScratchFolder scratch{L"safe-files"};
    std::wstring folder = scratch / L"Logs";
    std::wstring outside = scratch / L"outside";
    std::wstring victim = outside + L"\\victim.txt";
    std::wstring missing = outside + L"\\missing.txt";

    Layout()
    {
        ::CreateDirectoryW(folder.c_str(), nullptr);
        ::CreateDirectoryW(outside.c_str(), nullptr);
        test_support::WriteFileBytes(victim, "keep");
    }
    ~Layout()
    {
        for (const std::wstring& link : links)
            test_support::RemoveSymbolicLink(link);
    }
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;

    bool Link(const std::wstring& link, const std::wstring& target, bool isFolder)
    {
        links.push_back(link);
        return test_support::MakeSymbolicLink(link, target, isFolder);
    }

    std::vector<std::wstring> links;
};

bool AppendThrough(const CString& folder, const CString& name, const std::string& bytes)
{
    const YCommon::CScopedFileHandle file = YCommon::OpenFileInFolder(
        folder, name, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
    if (!file)
        return false;
    DWORD written = 0;
    return ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

} // namespace

TEST(SafeFolderFiles, PlainFilesAreWrittenAndDeleted)
{
    Layout layout;
    ASSERT_TRUE(AppendThrough(layout.folder.c_str(), L"AutoUpdater_1.log", "one "));
    ASSERT_TRUE(AppendThrough((layout.folder + L"\\").c_str(), L"AutoUpdater_1.log", "two"));
    EXPECT_EQ("one two", test_support::ReadFileBytes(layout.folder + L"\\AutoUpdater_1.log"));
    {
        const YCommon::CScopedFileHandle anew = YCommon::OpenFileInFolder(
            layout.folder.c_str(), L"AutoUpdater_1.log", GENERIC_WRITE, FILE_SHARE_WRITE, CREATE_ALWAYS);
        ASSERT_TRUE(anew) << ::GetLastError();
    }
    EXPECT_EQ("", test_support::ReadFileBytes(layout.folder + L"\\AutoUpdater_1.log"));

    EXPECT_TRUE(YCommon::DeleteFileInFolder(layout.folder.c_str(), L"AutoUpdater_1.log"));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES,
              ::GetFileAttributesW((layout.folder + L"\\AutoUpdater_1.log").c_str()));
    EXPECT_FALSE(YCommon::DeleteFileInFolder(layout.folder.c_str(), L"AutoUpdater_1.log"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), ::GetLastError());
}

TEST(SafeFolderFiles, PlantedLinksAreRefusedAndWhatTheyLeadToStaysUntouched)
{
    struct Case
    {
        const char* what;
        // Plants the link; returns false when this system cannot make it. Sets the folder and
        // the name that the launcher then uses.
        std::function<bool(Layout&, std::wstring& folder, std::wstring& name)> plant;
        DWORD expectedError;
        // Deleting may also find nothing to delete: where a dangling link is followed, as under
        // Wine, the open finds no file.
        DWORD deleteMayAlsoFail = ERROR_SUCCESS;
    };
    const Case cases[] = {
        {"file link in the folder",
         [](Layout& l, std::wstring& folder, std::wstring& name) {
             folder = l.folder;
             name = L"AutoUpdater_20260101.log";
             return l.Link(l.folder + L"\\" + name, l.victim, false);
         },
         YCommon::ERROR_LINK_REFUSED},
        {"link in the folder to a file that does not exist yet",
         [](Layout& l, std::wstring& folder, std::wstring& name) {
             folder = l.folder;
             name = L"AutoUpdater_20260103.log";
             // The link is made while its target exists, then the target goes.
             return test_support::WriteFileBytes(l.missing, "gone") &&
                    l.Link(l.folder + L"\\" + name, l.missing, false) &&
                    test_support::RemoveSymbolicLink(l.missing);
         },
         YCommon::ERROR_LINK_REFUSED, ERROR_FILE_NOT_FOUND},
        {"the folder itself is a link",
         [](Layout& l, std::wstring& folder, std::wstring& name) {
             folder = l.scratch / L"Dump";
             name = L"victim.txt";
             return l.Link(folder, l.outside, true);
         },
         YCommon::ERROR_LINK_REFUSED},
        {"a folder above it is a link",
         [](Layout& l, std::wstring& folder, std::wstring& name) {
             const std::wstring parent = l.scratch / L"KOVEX";
             folder = parent + L"\\outside";
             name = L"victim.txt";
             return l.Link(parent, l.scratch.Path(), true);
         },
         YCommon::ERROR_LINK_REFUSED},
        {"hard link in the folder",
         [](Layout& l, std::wstring& folder, std::wstring& name) {
             folder = l.folder;
             name = L"AutoUpdater_20260102.log";
             return ::CreateHardLinkW((l.folder + L"\\" + name).c_str(), l.victim.c_str(), nullptr) != FALSE;
         },
         YCommon::ERROR_LINK_REFUSED},
        {"name with a folder part",
         [](Layout& l, std::wstring& folder, std::wstring& name) {
             folder = l.folder;
             name = L"..\\outside\\victim.txt";
             return true;
         },
         ERROR_INVALID_NAME},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Layout layout;
        std::wstring folder;
        std::wstring name;
        if (!c.plant(layout, folder, name))
        {
            ADD_FAILURE() << "the link could not be made here";
            continue;
        }

        EXPECT_FALSE(AppendThrough(folder.c_str(), name.c_str(), "written through the link"));
        EXPECT_EQ(c.expectedError, ::GetLastError());
        // As a crash dump is written: created anew or truncated.
        EXPECT_FALSE(YCommon::OpenFileInFolder(folder.c_str(), name.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE,
                                               CREATE_ALWAYS));
        EXPECT_EQ(c.expectedError, ::GetLastError());
        EXPECT_FALSE(YCommon::DeleteFileInFolder(folder.c_str(), name.c_str()));
        const DWORD deleteError = ::GetLastError();
        EXPECT_TRUE(deleteError == c.expectedError || deleteError == c.deleteMayAlsoFail) << deleteError;
        EXPECT_EQ("keep", test_support::ReadFileBytes(layout.victim));
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(layout.missing.c_str()));
    }
}

// Removing a name from a folder the user can fill (the download cache): whatever the name is, it
// goes, and nothing goes or changes where a link leads, under the file's other names or inside a
// folder that had the name. Only a link to a folder may stay where the system cannot take the link
// alone (Wine follows it whatever the flags, and refuses to rename over it).
TEST(SafeFolderFiles, RemovingANameRemovesItAloneWhateverItIs)
{
    enum class Outcome
    {
        Removed,
        RemovedOrKept, // a link to a folder: either way nothing it leads to is touched
    };
    struct Case
    {
        const char* what;
        std::function<bool(Layout&, const std::wstring& entry)> plant;
        Outcome outcome;
        // What the folder holds after the removal, besides the name's new place (a folder that
        // is not empty moves aside whole).
        bool movedAside;
    };
    const Case cases[] = {
        {"no entry", [](Layout&, const std::wstring&) { return true; }, Outcome::Removed, false},
        {"a plain file", [](Layout&, const std::wstring& entry) { return test_support::WriteFileBytes(entry, "x"); },
         Outcome::Removed, false},
        {"a second name of a file elsewhere",
         [](Layout& l, const std::wstring& entry) {
             return ::CreateHardLinkW(entry.c_str(), l.victim.c_str(), nullptr) != FALSE;
         },
         Outcome::Removed, false},
        {"a link to a file elsewhere", [](Layout& l, const std::wstring& entry) { return l.Link(entry, l.victim, false); },
         Outcome::Removed, false},
        {"a link that leads nowhere",
         [](Layout& l, const std::wstring& entry) {
             // The link is made while its target exists, then the target goes.
             return test_support::WriteFileBytes(l.missing, "gone") && l.Link(entry, l.missing, false) &&
                    test_support::RemoveSymbolicLink(l.missing);
         },
         Outcome::Removed, false},
        {"an empty folder", [](Layout&, const std::wstring& entry) { return ::CreateDirectoryW(entry.c_str(), nullptr) != FALSE; },
         Outcome::Removed, false},
        {"a folder with a file in it",
         [](Layout&, const std::wstring& entry) {
             return ::CreateDirectoryW(entry.c_str(), nullptr) &&
                    test_support::WriteFileBytes(entry + L"\\inside.txt", "inside");
         },
         Outcome::Removed, true},
        {"a link to a folder elsewhere",
         [](Layout& l, const std::wstring& entry) { return l.Link(entry, l.outside, true); }, Outcome::RemovedOrKept,
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Layout layout;
        const std::wstring entry = layout.folder + L"\\entry";
        if (!c.plant(layout, entry))
        {
            ADD_FAILURE() << "the entry could not be made here";
            continue;
        }
        bool removed = false;
        {
            const YCommon::CSafeFolder folder = YCommon::OpenFolderPath(layout.folder.c_str(), false);
            ASSERT_TRUE(folder);
            removed = folder.RemoveName(L"entry");
            if (c.outcome == Outcome::Removed)
            {
                EXPECT_TRUE(removed) << ::GetLastError();
            }
        }
        EXPECT_EQ(test_support::EntryListed(entry), !removed);
        const std::vector<std::wstring> left = test_support::FolderEntries(layout.folder);
        if (!removed)
        {
            EXPECT_EQ(left, std::vector<std::wstring>{L"entry"});
        }
        else if (!c.movedAside)
        {
            EXPECT_EQ(left, std::vector<std::wstring>{});
        }
        else
        {
            ASSERT_EQ(1u, left.size());
            EXPECT_EQ(0u, left[0].rfind(L"entry.", 0));
            EXPECT_EQ("inside", test_support::ReadFileBytes(layout.folder + L"\\" + left[0] + L"\\inside.txt"));
        }
        EXPECT_EQ("keep", test_support::ReadFileBytes(layout.victim));
        EXPECT_EQ(test_support::FolderEntries(layout.outside), std::vector<std::wstring>{L"victim.txt"});
    }
}

// Someone who may only list the folder can hold an entry open for its attributes, whatever its
// access list and sharing say. A classic deletion then leaves the name taken, "delete pending",
// until they close it; releasing the name through the entry's own handle frees it at once, and the
// name can be made anew at once.
TEST(SafeFolderFiles, ANameHeldOpenForItsAttributesIsFreedAtOnce)
{
    Layout layout;
    const std::wstring entry = layout.folder + L"\\entry";
    ASSERT_TRUE(test_support::WriteFileBytes(entry, "old"));
    const YCommon::CScopedFileHandle holder(
        ::CreateFileW(entry.c_str(), FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder) << ::GetLastError();

    const YCommon::CSafeFolder folder = YCommon::OpenFolderPath(layout.folder.c_str(), false);
    ASSERT_TRUE(folder);
    {
        const YCommon::CScopedFileHandle file =
            folder.Open(L"entry", GENERIC_READ | DELETE, 0, OPEN_EXISTING);
        ASSERT_TRUE(file) << "an open for attributes alone shares nothing, yet refuses nothing: " << ::GetLastError();
        EXPECT_TRUE(folder.ReleaseName(file.Get(), L"entry")) << ::GetLastError();
    }
    EXPECT_FALSE(test_support::EntryListed(entry));
    {
        const YCommon::CScopedFileHandle anew = folder.Open(L"entry", GENERIC_WRITE, 0, CREATE_NEW);
        EXPECT_TRUE(anew) << ::GetLastError();
    }
    // The old file waits, nameless to everyone but its holder, under a name nobody could foresee.
    for (const std::wstring& name : test_support::FolderEntries(layout.folder))
        EXPECT_TRUE(name == L"entry" || name.rfind(L"entry.", 0) == 0) << name;

    // By name, as before: the name stays taken while the holder keeps it.
    const std::wstring other = layout.folder + L"\\other";
    ASSERT_TRUE(test_support::WriteFileBytes(other, "old"));
    const YCommon::CScopedFileHandle otherHolder(
        ::CreateFileW(other.c_str(), FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(::DeleteFileW(other.c_str()));
    EXPECT_FALSE(folder.Open(L"other", GENERIC_WRITE, 0, CREATE_NEW)) << "a deletion by name left the name free";
}

TEST(SafeFolderFiles, HandleIsCheckedAgainstTheFolderItShouldBeIn)
{
    Layout layout;
    const YCommon::CScopedFileHandle victim(::CreateFileW(
        layout.victim.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(victim);
    EXPECT_TRUE(YCommon::IsHandleEntryOfFolder(victim.Get(), layout.outside.c_str(), L"VICTIM.txt"));
    EXPECT_FALSE(YCommon::IsHandleEntryOfFolder(victim.Get(), layout.folder.c_str(), L"victim.txt"));
    EXPECT_EQ(YCommon::ERROR_LINK_REFUSED, ::GetLastError());
}

TEST(SafeFolderFiles, FolderChainIsCreatedBelowTheRootOnlyAndHeldWhileInUse)
{
    Layout layout;
    const std::wstring root = layout.scratch / L"Local";
    ASSERT_TRUE(::CreateDirectoryW(root.c_str(), nullptr));
    {
        const YCommon::CSafeFolder folder = YCommon::OpenFolderChain(root.c_str(), L"KOVEX\\Updater\\prod", true);
        ASSERT_TRUE(folder) << ::GetLastError();
        EXPECT_EQ(0, folder.Path().CompareNoCase((root + L"\\KOVEX\\Updater\\prod").c_str()));
        const YCommon::CScopedFileHandle file =
            folder.Open(L"entry", GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
        EXPECT_TRUE(file) << ::GetLastError();
        // While held, no folder of the chain can be moved away to make room for a link.
        EXPECT_FALSE(::MoveFileExW((root + L"\\KOVEX").c_str(), (root + L"\\Moved").c_str(), 0));
        EXPECT_FALSE(::MoveFileExW((root + L"\\KOVEX\\Updater\\prod").c_str(),
                                   (root + L"\\Moved").c_str(), 0));
        // An existing chain is opened again, not refused.
        EXPECT_TRUE(YCommon::OpenFolderChain(root.c_str(), L"KOVEX\\Updater\\prod", true));
        EXPECT_TRUE(YCommon::OpenFolderPath((root + L"\\KOVEX\\Updater\\prod").c_str(), false));
    }
    EXPECT_TRUE(test_support::EntryListed(root + L"\\KOVEX\\Updater\\prod\\entry"));
    // Released, the user's folders are the user's again.
    EXPECT_TRUE(::MoveFileExW((root + L"\\KOVEX").c_str(), (root + L"\\Moved").c_str(), 0)) << ::GetLastError();

    // The root is the caller's to trust, never made: what is missing above the chain stays missing.
    const std::wstring missingRoot = layout.scratch / L"NoSuchRoot";
    EXPECT_FALSE(YCommon::OpenFolderChain(missingRoot.c_str(), L"KOVEX", true));
    EXPECT_FALSE(test_support::EntryListed(missingRoot));
    // A full path without a trusted root is made from the volume's root down.
    EXPECT_TRUE(YCommon::OpenFolderPath((missingRoot + L"\\KOVEX").c_str(), true));
    EXPECT_TRUE(test_support::EntryListed(missingRoot + L"\\KOVEX"));
    // Names that would climb out of the root are not names.
    EXPECT_FALSE(YCommon::OpenFolderChain(root.c_str(), L"..\\outside", true));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_NAME), ::GetLastError());
}

TEST(SafeFolderFiles, FolderChainStopsAtAPlantedLinkAndMakesNothingWhereItLeads)
{
    struct Case
    {
        const char* what;
        // Plants the link under the chain root\KOVEX\Updater\prod (the root is scratch\Local
        // unless the case names another); false when this system cannot make it.
        std::function<bool(Layout&, std::wstring& root)> plant;
        DWORD expectedError;
    };
    const Case cases[] = {
        {"a folder of the chain is a link",
         [](Layout& l, std::wstring& root) {
             return ::CreateDirectoryW((root + L"\\KOVEX").c_str(), nullptr) &&
                    l.Link(root + L"\\KOVEX\\Updater", l.outside, true);
         },
         YCommon::ERROR_LINK_REFUSED},
        {"the last folder of the chain is a link",
         [](Layout& l, std::wstring& root) {
             return ::CreateDirectoryW((root + L"\\KOVEX").c_str(), nullptr) &&
                    ::CreateDirectoryW((root + L"\\KOVEX\\Updater").c_str(), nullptr) &&
                    l.Link(root + L"\\KOVEX\\Updater\\prod", l.outside, true);
         },
         YCommon::ERROR_LINK_REFUSED},
        {"a folder of the chain is a link that leads nowhere yet",
         [](Layout& l, std::wstring& root) {
             const std::wstring later = l.outside + L"\\later";
             return ::CreateDirectoryW(later.c_str(), nullptr) && l.Link(root + L"\\KOVEX", later, true) &&
                    ::RemoveDirectoryW(later.c_str());
         },
         YCommon::ERROR_LINK_REFUSED},
        {"the root itself is a link",
         [](Layout& l, std::wstring& root) {
             root = l.scratch / L"LinkedLocal";
             return l.Link(root, l.outside, true);
         },
         YCommon::ERROR_LINK_REFUSED},
        {"a folder above the root is a link",
         [](Layout& l, std::wstring& root) {
             root = l.scratch / L"LinkedProfile\\Local";
             return ::CreateDirectoryW((l.outside + L"\\Local").c_str(), nullptr) &&
                    l.Link(l.scratch / L"LinkedProfile", l.outside, true);
         },
         YCommon::ERROR_LINK_REFUSED},
        {"a file holds a folder's name",
         [](Layout&, std::wstring& root) { return test_support::WriteFileBytes(root + L"\\KOVEX", "a file"); },
         static_cast<DWORD>(ERROR_PATH_NOT_FOUND)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Layout layout;
        std::wstring root = layout.scratch / L"Local";
        ASSERT_TRUE(::CreateDirectoryW(root.c_str(), nullptr));
        if (!c.plant(layout, root))
        {
            ADD_FAILURE() << "the link could not be made here";
            continue;
        }
        const std::vector<std::wstring> outsideAfterPlanting = test_support::FolderEntries(layout.outside);

        const YCommon::CSafeFolder folder = YCommon::OpenFolderChain(root.c_str(), L"KOVEX\\Updater\\prod", true);
        EXPECT_FALSE(folder);
        EXPECT_EQ(c.expectedError, ::GetLastError());
        EXPECT_FALSE(YCommon::OpenFolderPath((root + L"\\KOVEX\\Updater\\prod").c_str(), true));
        EXPECT_FALSE(folder.Open(L"entry", GENERIC_WRITE, 0, CREATE_NEW));

        EXPECT_EQ(outsideAfterPlanting, test_support::FolderEntries(layout.outside));
        EXPECT_EQ("keep", test_support::ReadFileBytes(layout.victim));
        EXPECT_FALSE(test_support::EntryListed(layout.outside + L"\\later"));
    }
}

// Above the user's profile folder as the machine records it, links are the administrator's (a
// profile container mounted at the profile's place, a relocated "Users" folder) and are followed;
// below it, the user's, and refused. The profiles here lie outside the test user's own profile,
// as other users' do.
TEST(SafeFolderFiles, LinksAboveARecordedProfileFolderAreFollowedAndLinksBelowItRefused)
{
    // Where the link is, the profile being "<base>\Users\ann".
    enum Linked
    {
        ProfileFolder, // to a container: "<base>\container\Profile"
        UsersFolder,   // to "<base>\D-Users"
        BelowProfile,  // "...\AppData\Local\KOVEX\Updater", to the layout's outside folder
    };
    enum Record
    {
        Plain,
        WithEnvironmentString, // "%SystemDrive%\..."
        NoRecord,
    };
    struct Case
    {
        const char* what;
        Linked linked;
        Record record;
        bool accepted;
    };
    const Case cases[] = {
        {"the profile folder is a link (a container mounted at its place)", ProfileFolder, Plain, true},
        {"a folder above the profile is a link (a relocated Users folder)", UsersFolder, Plain, true},
        {"the same, recorded with an environment string", UsersFolder, WithEnvironmentString, true},
        {"a link below the profile folder", BelowProfile, Plain, false},
        {"a link above a folder that no recorded profile holds", UsersFolder, NoRecord, false},
    };
    // Each folder of a full path, the missing ones made.
    const auto makeFolders = [](const std::wstring& path) {
        for (size_t separator = path.find(L'\\', 3);; separator = path.find(L'\\', separator + 1))
        {
            if (!::CreateDirectoryW(path.substr(0, separator).c_str(), nullptr) &&
                ::GetLastError() != ERROR_ALREADY_EXISTS)
                return false;
            if (separator == std::wstring::npos)
                return true;
        }
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Outside the test user's own profile, which holds the temporary folder.
        const test_support::ScratchFolder base(L"profiles", test_support::SystemDriveRoot());
        Layout layout;
        const std::wstring profileFolder = base / L"Users\\ann";
        const std::wstring root = profileFolder + L"\\AppData\\Local";
        std::wstring real = root; // where the root really lies
        bool planted = false;
        switch (c.linked)
        {
        case ProfileFolder:
            real = base / L"container\\Profile\\AppData\\Local";
            planted = makeFolders(real) && makeFolders(base / L"Users") &&
                      layout.Link(profileFolder, base / L"container\\Profile", true);
            break;
        case UsersFolder:
            real = base / L"D-Users\\ann\\AppData\\Local";
            planted = makeFolders(real) && layout.Link(base / L"Users", base / L"D-Users", true);
            break;
        case BelowProfile:
            planted = makeFolders(root + L"\\KOVEX") &&
                      layout.Link(root + L"\\KOVEX\\Updater", layout.outside, true);
            break;
        }
        if (!planted)
        {
            ADD_FAILURE() << "the layout could not be made here";
            continue;
        }
        // The system drive is the base's.
        const std::wstring recorded =
            c.record == WithEnvironmentString ? L"%SystemDrive%" + profileFolder.substr(2) : profileFolder;
        std::optional<test_support::RecordedProfile> profile;
        if (c.record != NoRecord)
        {
            profile.emplace(L"S-1-5-21-7-7-7-4242", recorded,
                            c.record == WithEnvironmentString ? REG_EXPAND_SZ : REG_SZ);
            ASSERT_TRUE(profile->Recorded());
        }
        const std::vector<std::wstring> outsideBefore = test_support::FolderEntries(layout.outside);
        const std::wstring chain = root + L"\\KOVEX\\Updater\\prod";

        {
            const YCommon::CSafeFolder folder =
                YCommon::OpenFolderChain(root.c_str(), L"KOVEX\\Updater\\prod", true);
            const DWORD chainError = ::GetLastError();
            EXPECT_EQ(static_cast<bool>(folder), c.accepted) << chainError;
            const YCommon::CScopedFileHandle entry =
                folder.Open(L"entry", GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
            const YCommon::CScopedFileHandle log =
                YCommon::OpenFileInFolder(chain.c_str(), L"AutoUpdater_1.log", FILE_APPEND_DATA,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
            if (c.accepted)
            {
                EXPECT_EQ(0, folder.Path().CompareNoCase(chain.c_str()))
                    << CStringA(folder.Path()).GetString();
                EXPECT_TRUE(entry) << ::GetLastError();
                EXPECT_TRUE(log) << ::GetLastError();
                EXPECT_TRUE(YCommon::IsHandleEntryOfFolder(entry.Get(), chain.c_str(), L"entry"))
                    << ::GetLastError();
                EXPECT_TRUE(YCommon::OpenFolderPath((chain + L"\\made").c_str(), true)) << ::GetLastError();
            }
            else
            {
                EXPECT_EQ(YCommon::ERROR_LINK_REFUSED, chainError);
                EXPECT_FALSE(entry);
                EXPECT_FALSE(YCommon::OpenFolderPath(chain.c_str(), true));
            }
        }
        if (c.accepted)
        {
            EXPECT_TRUE(test_support::EntryListed(real + L"\\KOVEX\\Updater\\prod\\entry"));
            EXPECT_TRUE(test_support::EntryListed(real + L"\\KOVEX\\Updater\\prod\\AutoUpdater_1.log"));
            EXPECT_TRUE(test_support::EntryListed(real + L"\\KOVEX\\Updater\\prod\\made"));
        }
        EXPECT_EQ(outsideBefore, test_support::FolderEntries(layout.outside));
        EXPECT_EQ("keep", test_support::ReadFileBytes(layout.victim));
    }
}

TEST(SafeFolderFiles, CopyIntoAHeldFolderTakesTheSourceHandlesBytesAndRefusesLinks)
{
    Layout layout;
    const std::wstring source = layout.scratch / L"source.db";
    ASSERT_TRUE(test_support::WriteFileBytes(source, std::string(200000, 'x') + "end"));
    const YCommon::CScopedFileHandle read(::CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                        OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(read);
    char first = 0;
    DWORD got = 0;
    // The copy starts at the beginning whatever the handle read before.
    ASSERT_TRUE(::ReadFile(read.Get(), &first, 1, &got, nullptr));

    const YCommon::CSafeFolder folder = YCommon::OpenFolderPath(layout.folder.c_str(), false);
    ASSERT_TRUE(folder);
    ASSERT_TRUE(test_support::WriteFileBytes(layout.folder + L"\\copy.db", std::string(300000, 'o')));
    EXPECT_TRUE(YCommon::CopyFileIntoFolder(read.Get(), folder, L"copy.db")) << ::GetLastError();
    EXPECT_EQ(std::string(200000, 'x') + "end", test_support::ReadFileBytes(layout.folder + L"\\copy.db"));

    ASSERT_TRUE(layout.Link(layout.folder + L"\\linked.db", layout.victim, false));
    EXPECT_FALSE(YCommon::CopyFileIntoFolder(read.Get(), folder, L"linked.db"));
    EXPECT_EQ(YCommon::ERROR_LINK_REFUSED, ::GetLastError());
    EXPECT_EQ("keep", test_support::ReadFileBytes(layout.victim));
}

// A folder swapped for a link while it is held: the system refuses the rename of a held folder,
// but an empty one that others may write can still be made a mount point. Under Wine a host
// program's rename and a Unix link stand for that. What is created in the held folder afterwards
// is created in the folder held, never where the link now leads.
TEST(SafeFolderFiles, CreationsInAHeldFolderNeverLandWhereASwappedInLinkLeads)
{
    if (!test_support::UnderWine())
        GTEST_SKIP() << "the swap is made with host programs";
    Layout layout;
    const std::wstring held = layout.scratch / L"Held";
    const std::wstring away = layout.scratch / L"Held-away";
    ASSERT_TRUE(::CreateDirectoryW(held.c_str(), nullptr));
    const std::vector<std::wstring> before = test_support::FolderEntries(layout.outside);
    {
        const YCommon::CSafeFolder folder = YCommon::OpenFolderPath(held.c_str(), false);
        ASSERT_TRUE(folder);
        ASSERT_TRUE(test_support::RunHostProgram(
            {L"/bin/mv", test_support::UnixPathOf(held), test_support::UnixPathOf(away)}));
        ASSERT_TRUE(layout.Link(held, layout.outside, true));

        folder.Open(L"new.txt", GENERIC_WRITE, 0, CREATE_NEW);
        folder.Open(L"AutoUpdater_20260105.log", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
        folder.Subfolder(L"made", true);
    }
    EXPECT_EQ(test_support::FolderEntries(layout.outside), before) << "made where the link leads";
}
