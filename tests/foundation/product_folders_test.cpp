// The product's registry constants and its per-user folders. The folders are asked of the
// real system: for a clean profile the logged-on user's local application-data folder is
// pointed, for one test, at a fresh empty folder through the user's shell-folder settings.
#include "KnownFolders.h"
#include "ProductFolders.h"
#include "ProcessLogger.h"
#include "ProductRegistry.h"

#include "daily_log.h"
#include "environment.h"
#include "file_links.h"
#include "local_app_data_redirect.h"
#include "path_checks.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace
{

TEST(ProductRegistry, KeysAreFormedFromTheRoot)
{
    EXPECT_EQ(REG_KEY_ROOT, L"SOFTWARE\\TOLKA Rarar");
    EXPECT_EQ(REG_KEY_YCOMMON, L"SOFTWARE\\TOLKA Rarar\\YCommon");
    EXPECT_EQ(REG_KEY_KOVEX, L"SOFTWARE\\TOLKA Rarar\\KOVEX");
    EXPECT_EQ(REG_KEY_PRODUCT, REG_KEY_KOVEX);
    EXPECT_EQ(REG_VALUE_WEBVIEW2_INSTALL, L"Webview2Install");
    EXPECT_EQ(REG_KEY_YCOMMON.Find(L"\\\\"), -1);
}

using test_support::IsFolder;

// Points the user's local application data at a fresh folder and puts the setting back
// afterwards.
class CleanProfile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_redirect->Redirected());
        ::CreateDirectoryW(m_localAppData, nullptr);
        ASSERT_EQ(YCommon::GetCurrentUserLocalAppDataPath(), m_localAppData + L"\\")
            << "the system ignores the user's shell-folder setting";
    }

    void TearDown() override
    {
        m_redirect.reset();
        EXPECT_EQ(YCommon::GetLocalAppDataPath(), m_processUserFolder);
    }

private:
    // Removed after TearDown has put the setting back.
    const test_support::ScratchFolder m_profile{L"profile"};

protected:
    CString m_localAppData = (m_profile / L"Local").c_str(); // without trailing separator

private:
    // The process user's cached folder must not pick up the redirection.
    const CString m_processUserFolder = YCommon::GetLocalAppDataPath();
    std::optional<test_support::LocalAppDataRedirect> m_redirect{std::in_place, m_localAppData.GetString()};
};

TEST_F(CleanProfile, FirstDumpFolderCreatesTheUserDataFolderAndItsDumpFolder)
{
    const CString userData = m_localAppData + L"\\KOVEX\\";
    ASSERT_FALSE(IsFolder(userData));

    EXPECT_EQ(GetDumpFolder(), userData + L"Dump\\");
    EXPECT_TRUE(IsFolder(userData));
    EXPECT_TRUE(IsFolder(userData + L"Dump"));
    EXPECT_FALSE(IsFolder(userData + L"Logs"));

    // Again, with everything in place: the same text.
    EXPECT_EQ(GetDumpFolder(), userData + L"Dump\\");
}

TEST_F(CleanProfile, EachFolderEndsInOneSeparatorAndExistsAfterTheCall)
{
    const CString userData = m_localAppData + L"\\KOVEX\\";
    EXPECT_EQ(GetUserDataFolder(), userData);
    EXPECT_EQ(GetLogFolder(), userData + L"Logs\\");
    EXPECT_EQ(GetUpdaterFolder(L"KOVEX3.0_ARM64"), userData + L"Updater\\KOVEX3.0_ARM64\\");
    for (const wchar_t* folder : {L"", L"Logs", L"Updater", L"Updater\\KOVEX3.0_ARM64"})
        EXPECT_TRUE(IsFolder(userData + folder)) << CStringA(folder).GetString();
    EXPECT_EQ(GetLogFolder(), userData + L"Logs\\");
}

TEST_F(CleanProfile, UpdaterFolderTakesTheNameUnchanged)
{
    const CString userData = m_localAppData + L"\\KOVEX\\";
    EXPECT_EQ(GetUpdaterFolder(L"YCommon_ARM64"), userData + L"Updater\\YCommon_ARM64\\");
    EXPECT_EQ(GetUpdaterFolder(L" spaced "), userData + L"Updater\\ spaced \\");
}

// The folders are the user's, and the launcher may have more rights: a link planted in place of
// one of them, or of a folder above it, leaves the folder unmade, and nothing appears where the
// link leads.
TEST_F(CleanProfile, LinksPlantedOnTheWayLeaveTheFoldersUnmade)
{
    const std::wstring local = m_localAppData.GetString();
    const std::wstring outside = local + L"\\..\\outside";
    ASSERT_TRUE(::CreateDirectoryW(outside.c_str(), nullptr));
    for (const wchar_t* linked : {L"KOVEX", L"KOVEX\\Updater", L"KOVEX\\Updater\\KOVEX3.0_ARM64"})
    {
        SCOPED_TRACE(CStringA(linked).GetString());
        test_support::RemoveTree(local + L"\\KOVEX");
        ::CreateDirectoryW((local + L"\\KOVEX").c_str(), nullptr);
        ::CreateDirectoryW((local + L"\\KOVEX\\Updater").c_str(), nullptr);
        test_support::RemoveTree(local + L"\\" + linked);
        const test_support::PlantedLink planted(local + L"\\" + linked, outside, true);
        ASSERT_TRUE(planted.Made());

        // The paths are still named; only nothing is made through the link.
        EXPECT_EQ(GetUpdaterFolder(L"KOVEX3.0_ARM64"), m_localAppData + L"\\KOVEX\\Updater\\KOVEX3.0_ARM64\\");
        GetLogFolder();
        GetDumpFolder();
        EXPECT_FALSE(HoldUpdaterFolder(L"KOVEX3.0_ARM64"));
        EXPECT_EQ(::GetLastError(), YCommon::ERROR_LINK_REFUSED);
        EXPECT_EQ(test_support::FolderEntries(outside), std::vector<std::wstring>{});
    }
    test_support::RemoveTree(local + L"\\KOVEX");
}

// The user may point the local application data anywhere, an administrator's folder included. A
// launcher with more rights than the user (every process under Wine is an administrator) makes
// none of the product's folders there and logs the refusal with both folders named.
TEST(ProductFolders, NoneIsMadeWhereTheUsersLocalAppDataLiesOutsideTheProfile)
{
    GetLogger(); // the process's log is open at the user's own folder already
    const test_support::DailyLogTail written;
    const test_support::ScratchFolder outside(L"local-outside", test_support::SystemDriveRoot());
    {
        const test_support::LocalAppDataRedirect redirect(outside.Path());
        ASSERT_TRUE(redirect.Redirected());
        EXPECT_EQ(GetUserDataFolder(), L"");
        EXPECT_EQ(GetDumpFolder(), L"");
        EXPECT_EQ(GetUpdaterFolder(L"KOVEX3.0_ARM64"), L"");
        EXPECT_EQ(GetLogFolder(), L"");
        EXPECT_FALSE(HoldUpdaterFolder(L"KOVEX3.0_ARM64"));
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    }
    EXPECT_EQ(test_support::FolderEntries(outside.Path()), std::vector<std::wstring>{});
    const std::string line =
        std::string("User's local app data lies outside the user's profile folder, refused: ") +
        CStringA(outside.Path().c_str()).GetString() + "\\ (profile folder: " +
        CStringA(test_support::EnvironmentVariable(L"USERPROFILE").c_str()).GetString() + ")";
    EXPECT_TRUE(written.Contains(line)) << written.Text();
}

TEST(ProductFolders, LieUnderTheSessionUsersLocalApplicationData)
{
    // Under Wine the session's user is the process's own.
    EXPECT_EQ(GetUserDataFolder(), YCommon::GetLocalAppDataPath(L"KOVEX\\"));
    EXPECT_TRUE(IsFolder(GetLogFolder()));
}

} // namespace
