// The product's registry constants and its per-user folders. The folders are asked of the
// real system: for a clean profile the logged-on user's local application-data folder is
// pointed, for one test, at a fresh empty folder through the user's shell-folder settings.
#include "KnownFolders.h"
#include "ProductFolders.h"
#include "ProductRegistry.h"

#include "path_checks.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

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
        // The process user's cached folder must not pick up the redirection.
        m_processUserFolder = YCommon::GetLocalAppDataPath();
        m_saved = Read();
        m_localAppData = (m_profile / L"Local").c_str();
        const std::wstring value = m_localAppData.GetString();
        ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kShellFolders, kLocalAppData, REG_EXPAND_SZ,
                                    value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        ::CreateDirectoryW(m_localAppData, nullptr);
        ASSERT_EQ(YCommon::GetCurrentUserLocalAppDataPath(), m_localAppData + L"\\")
            << "the system ignores the user's shell-folder setting";
    }

    void TearDown() override
    {
        if (m_saved.present)
            ::RegSetKeyValueW(HKEY_CURRENT_USER, kShellFolders, kLocalAppData, m_saved.type,
                              m_saved.data.data(), static_cast<DWORD>(m_saved.data.size()));
        else
            ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kShellFolders, kLocalAppData);
        EXPECT_EQ(YCommon::GetLocalAppDataPath(), m_processUserFolder);
    }

    CString m_localAppData; // without trailing separator

private:
    static constexpr const wchar_t* kShellFolders =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    static constexpr const wchar_t* kLocalAppData = L"Local AppData";

    struct Saved
    {
        bool present = false;
        DWORD type = 0;
        std::vector<BYTE> data;
    };
    static Saved Read()
    {
        Saved saved;
        DWORD bytes = 0;
        if (::RegGetValueW(HKEY_CURRENT_USER, kShellFolders, kLocalAppData, RRF_RT_ANY | RRF_NOEXPAND,
                           &saved.type, nullptr, &bytes) != ERROR_SUCCESS)
            return saved;
        saved.data.resize(bytes);
        saved.present =
            ::RegGetValueW(HKEY_CURRENT_USER, kShellFolders, kLocalAppData, RRF_RT_ANY | RRF_NOEXPAND,
                           &saved.type, saved.data.data(), &bytes) == ERROR_SUCCESS;
        return saved;
    }

    // Removed after TearDown has put the setting back.
    const test_support::ScratchFolder m_profile{L"profile"};
    CString m_processUserFolder;
    Saved m_saved;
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

TEST(ProductFolders, LieUnderTheSessionUsersLocalApplicationData)
{
    // Under Wine the session's user is the process's own.
    EXPECT_EQ(GetUserDataFolder(), YCommon::GetLocalAppDataPath(L"KOVEX\\"));
    EXPECT_TRUE(IsFolder(GetLogFolder()));
}

} // namespace
