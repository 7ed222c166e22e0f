#include "UpdatePackage.h"

#include "UpdateExceptions.h"

#include "engine_context_scope.h"
#include "environment.h"
#include "file_bytes.h"
#include "file_links.h"
#include "local_app_data_redirect.h"
#include "planted_names.h"
#include "progress_window.h"
#include "scratch_folder.h"
#include "unique_handle.h"
#include "update_test_product.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

// The path the system reports for an open file, without the "\\?\" prefix.
std::wstring FinalPathOf(HANDLE file)
{
    wchar_t path[MAX_PATH + 8] = {};
    const DWORD length = ::GetFinalPathNameByHandleW(file, path, MAX_PATH + 8, FILE_NAME_NORMALIZED);
    const std::wstring text(path, length < MAX_PATH + 8 ? length : 0);
    return text.rfind(L"\\\\?\\", 0) == 0 ? text.substr(4) : text;
}

// A download after which a link to a file elsewhere stands under the cached file's name: what a
// user could plant in the cache folder while an elevated launcher downloads.
class LinkPlantingSource : public IUpdateSource
{
public:
    std::string manifest;
    std::wstring target;
    std::wstring planted;

    std::string GetFileInfo(const std::wstring&, const std::wstring&, const std::wstring&) override
    {
        return manifest;
    }
    bool DownloadFile(const std::wstring&, const std::wstring&, const kovex::_FileInfoFile&,
                      YCommon::CScopedFileHandle file) override
    {
        planted = FinalPathOf(file.Get());
        file.Reset();
        if (planted.empty() || !::DeleteFileW(planted.c_str()) ||
            !test_support::MakeSymbolicLink(planted, target, false))
            throw kovex::KOVEXCommonNetworkException("DownloadFile fail - no link");
        return true;
    }
};

} // namespace

// An administrator's job on a product of the test's own, and a file outside the cache that a
// planted link leads to.
class DownloadCache : public testing::Test
{
protected:
    void SetUp() override
    {
        m_context->bAdmin = true;
        m_context->postProgress = &PostProgressMessage;
        job.hCancelEvent = m_cancel.get();
        job.hDialog = m_window.Handle();
        ASSERT_TRUE(test_support::WriteFileBytes(victim, "not the entry's bytes"));
    }

    UpdatePackage Download(IUpdateSource& source)
    {
        return DownloadUpdateFrom(source, job, CString(product.Code().c_str()), L"app", L"real");
    }

    test_support::EngineContextScope m_context;
    test_support::ProgressWindow m_window;
    const test_support::UniqueHandle m_cancel{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    EngineJob job;
    test_support::UpdateTestProduct product;
    const test_support::ScratchFolder m_outside{L"cache-victim"};
    const std::wstring victim = m_outside / L"victim.dll";
};

TEST_F(DownloadCache, MismatchedDownloadThatIsALinkDeletesNothingElsewhere)
{

    LinkPlantingSource source;
    source.manifest = test_support::ManifestText({{"%USER%\\app\\a.dll", "the genuine program bytes"}});
    source.target = victim;
    EXPECT_THROW(Download(source), kovex::KOVEXCommonNetworkException);

    EXPECT_EQ("not the entry's bytes", test_support::ReadFileBytes(victim));
    if (!source.planted.empty())
        test_support::RemoveSymbolicLink(source.planted);
}

namespace
{

// A download that writes the entry's bytes into the file it is handed, as the network library
// does.
class WritingSource : public IUpdateSource
{
public:
    std::string manifest;
    std::string bytes;
    int downloads = 0;

    std::string GetFileInfo(const std::wstring&, const std::wstring&, const std::wstring&) override
    {
        return manifest;
    }
    bool DownloadFile(const std::wstring&, const std::wstring&, const kovex::_FileInfoFile&,
                      YCommon::CScopedFileHandle file) override
    {
        ++downloads;
        if (!test_support::WriteHandleBytes(file.Get(), bytes))
            throw kovex::KOVEXCommonNetworkException("DownloadFile fail - cannot write");
        return true;
    }
};

// The prefix's profile folder, as the machine records it: the test product points USERPROFILE
// elsewhere while it lives.
const std::wstring kRecordedProfile = test_support::EnvironmentVariable(L"USERPROFILE");

// A source of one "%USER%\" entry.
WritingSource OneEntrySource()
{
    WritingSource source;
    source.bytes = "the genuine program bytes";
    source.manifest = test_support::ManifestText({{"%USER%\\app\\a.dll", source.bytes}});
    return source;
}

} // namespace

// A link the user planted under the entry's name before the run, whatever its target holds (the
// entry's very bytes included): the elevated download neither reads nor writes through it, removes
// the link itself and fetches the entry anew into a file of its own.
TEST_F(DownloadCache, AnEntryThatIsALinkIsFetchedAgainWithoutReadingOrTouchingWhereItLeads)
{
    WritingSource source = OneEntrySource();
    const std::wstring entry = product.Cached(test_support::Sha512Of(source.bytes));
    struct Case
    {
        const char* what;
        std::string target; // what the link leads to holds
    };
    const Case cases[] = {
        {"the entry's bytes", source.bytes},
        {"the entry's bytes and more", source.bytes + " and more"},
        {"other bytes", "not the entry's bytes"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        source.downloads = 0;
        ASSERT_TRUE(test_support::WriteFileBytes(victim, c.target));
        // A read of the target would move its last access time on from this old one.
        const FILETIME longAgo{0x256D4000, 0x01BF53EB}; // 2000-01-01
        {
            const test_support::UniqueHandle target(::CreateFileW(victim.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                                                  OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(::SetFileTime(target.get(), nullptr, &longAgo, nullptr));
        }
        const test_support::PlantedLink planted(entry, victim, false);
        ASSERT_TRUE(planted.Made());

        Download(source);
        EXPECT_EQ(source.downloads, 1);
        WIN32_FILE_ATTRIBUTE_DATA target{};
        ASSERT_TRUE(::GetFileAttributesExW(victim.c_str(), GetFileExInfoStandard, &target));
        EXPECT_EQ(::CompareFileTime(&target.ftLastAccessTime, &longAgo), 0) << "the link's target was read";
        EXPECT_EQ(c.target, test_support::ReadFileBytes(victim));
        // A plain file now: opened, it is the entry itself, not where a link leads.
        const test_support::UniqueHandle cached(::CreateFileW(entry.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                                                              nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_EQ(FinalPathOf(cached.get()), entry);
        EXPECT_EQ(source.bytes, test_support::ReadFileBytes(entry));
    }
}

// The cache lies in the user's local application data: a link or junction planted in place of
// the local application data or of any folder below it on the way to the cache ends the download
// step, told as the refusal it is (the folder named, and why), never as the server's or the
// network's failure; nothing reaches the place the link leads to.
TEST_F(DownloadCache, LinkOnTheWayToTheCacheEndsTheStepAndWritesNothingWhereItLeads)
{
    struct Case
    {
        const char* what;
        std::wstring linked; // the local application data ("") or a folder below it
        bool leadsNowhere;
    };
    const std::wstring cache = L"KOVEX\\Updater\\" + product.Code();
    const Case cases[] = {
        {"the local application data", L"", false},
        {"the user data folder", L"KOVEX", false},
        {"the updater folder", L"KOVEX\\Updater", false},
        {"the product's cache folder", cache, false},
        {"the product's cache folder, leading to no folder yet", cache, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const test_support::ScratchFolder profile(L"profile");
        const std::wstring local = profile / L"Local";
        const std::wstring outside = profile / L"outside";
        for (const std::wstring& folder : {local, outside, local + L"\\KOVEX", local + L"\\KOVEX\\Updater"})
            ::CreateDirectoryW(folder.c_str(), nullptr);
        const std::wstring link = c.linked.empty() ? local : local + L"\\" + c.linked;
        test_support::RemoveTree(link);
        ASSERT_TRUE(test_support::WriteFileBytes(outside + L"\\victim.dll", "keep"));
        // A link that leads nowhere is made while its target exists; then the target goes.
        const std::wstring later = outside + L"\\later";
        ::CreateDirectoryW(later.c_str(), nullptr);
        const test_support::PlantedLink planted(link, c.leadsNowhere ? later : outside, true);
        ASSERT_TRUE(planted.Made());
        ASSERT_TRUE(::RemoveDirectoryW(later.c_str()));
        const test_support::LocalAppDataRedirect redirect(local);
        ASSERT_TRUE(redirect.Redirected());

        WritingSource source = OneEntrySource();
        try
        {
            Download(source);
            ADD_FAILURE() << "the download went on";
        }
        catch (const AutoUpdateNotHandledException& failure)
        {
            EXPECT_EQ(std::string(failure.what()),
                      "Download cache fail - " +
                          (c.linked.empty() ? "the user's local app data is refused: " + test_support::Narrow(local) +
                                                  "\\ (reached through a link or junction)"
                                            : "a folder on the way to the download cache is refused: " +
                                                  test_support::Narrow(link) + " (a link or junction)"));
        }
        EXPECT_EQ(source.downloads, 0);
        EXPECT_EQ(test_support::FolderEntries(outside), std::vector<std::wstring>{L"victim.dll"});
        EXPECT_EQ("keep", test_support::ReadFileBytes(outside + L"\\victim.dll"));
    }
}

// A local application data that the user pointed outside the profile cannot hold an elevated
// run's cache: the step fails with that reason, naming both folders, and never as a failure of the
// server or the network (which the user would be shown as such).
TEST_F(DownloadCache, ALocalAppDataOutsideTheProfileIsToldAsItselfNotAsAServerFailure)
{
    const test_support::ScratchFolder outside(L"local-outside", test_support::SystemDriveRoot());
    const test_support::LocalAppDataRedirect redirect(outside.Path());
    ASSERT_TRUE(redirect.Redirected());
    WritingSource source = OneEntrySource();
    try
    {
        Download(source);
        ADD_FAILURE() << "the download went on";
    }
    catch (const AutoUpdateNotHandledException& failure)
    {
        EXPECT_EQ(std::string(failure.what()),
                  "Download cache fail - the user's local app data is refused: " + test_support::Narrow(outside.Path()) +
                      "\\ (profile folder: " + test_support::Narrow(kRecordedProfile) + ")");
    }
    EXPECT_EQ(source.downloads, 0);
    EXPECT_EQ(test_support::FolderEntries(outside.Path()), std::vector<std::wstring>{});
}

// Where the entry's own name cannot be freed, the file is downloaded under a name of its own, which
// the entry carries to the install. A download that an earlier run left under such a name (killed
// before its install) goes before the next download, by its name; nothing else in the cache does.
TEST_F(DownloadCache, ADownloadUnderANameOfItsOwnIsCarriedToTheInstallAndALeftOneGoesWithTheNextDownload)
{
    if (!test_support::UnderWine())
        GTEST_SKIP() << "the name that cannot be freed is a link to a folder as Wine takes it";
    WritingSource source = OneEntrySource();
    const std::wstring name = test_support::DigestName(source.bytes);
    const std::wstring cache = product.CacheFolder();
    const test_support::LinkTargets outside;
    ASSERT_TRUE(outside.Made());
    test_support::NamePlanter planter(outside);
    ASSERT_TRUE(planter.Plant(test_support::PlantedName::LinkToAFolder, cache + L"\\" + name));
    const std::wstring leftByAKilledRun = name + L".0123456789abcdef";
    const std::vector<std::wstring> notDownloads = {name + L".0123456789abcdef.gone", name + L".0123",
                                                    L"other.0123456789abcdef"};
    for (const std::wstring& other : std::vector<std::wstring>{leftByAKilledRun, notDownloads[0], notDownloads[1],
                                                                notDownloads[2]})
        ASSERT_TRUE(test_support::WriteFileBytes(cache + L"\\" + other, source.bytes));

    const UpdatePackage package = Download(source);
    ASSERT_EQ(package.files.size(), 1u);
    const std::wstring own = package.files[0].cacheName;
    EXPECT_EQ(own.size(), name.size() + 17);
    EXPECT_EQ(own.rfind(name + L".", 0), 0u);
    EXPECT_NE(own, leftByAKilledRun);
    EXPECT_EQ(CacheNameOf(package.files[0]), own);
    EXPECT_EQ(source.bytes, test_support::ReadFileBytes(cache + L"\\" + own));
    std::vector<std::wstring> expected = notDownloads;
    expected.push_back(own);
    expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test_support::FolderEntries(cache), expected);
    outside.ExpectUntouched();
}
