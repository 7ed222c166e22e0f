// Each component operation after a real download: the test update server over
// HTTPS, the component's real download cache, an install folder reached through
// "%USER%\", the registry of the test prefix.
#include "BuiltinUpdater.h"


#include "EngineContext.h"
#include "ProductRegistry.h"
#include "Registry.h"
#include "SystemApi.h"
#include "UpdateExceptions.h"
#include "UpdatePackage.h"
#include "engine_context_scope.h"
#include "engine_test_progress.h"
#include "engine_test_registry.h"
#include "file_bytes.h"
#include "file_links.h"
#include "https_peer.h"
#include "planted_names.h"
#include "scratch_folder.h"
#include "signed_programs.h"
#include "update_test_product.h"
#include "wine_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{

using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

constexpr wchar_t kWebView2Key[] = L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-"
                                   L"4295-8BDF-00C3A9A7E4C5}";

std::string JsonEscaped(const std::string& text)
{
    std::string escaped;
    for (const char c : text)
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return escaped;
}

// Starts of a new launcher are caught: the launcher here is the test program
// itself.
int g_launcherStarts = 0;
BOOL WINAPI CatchLauncherStart(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                               LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION)
{
    ++g_launcherStarts;
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

class ComponentFromUpdateServer : public ::testing::Test
{
protected:
    ComponentFromUpdateServer() : m_api(WithCaughtStart()), m_override(m_api)
    {
        g_launcherStarts = 0;
        m_context->bAdmin = true;
        m_context->bInitialInstall = false;
        m_context->hInstanceEvent = nullptr;
        m_job.hDialog = reinterpret_cast<HWND>(0x2468);
        m_job.hCancelEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_pvBefore = YCommon::ReadRegistryString(HKEY_LOCAL_MACHINE, kWebView2Key, L"pv", CString());
        engine_test::SetString(HKEY_LOCAL_MACHINE, kWebView2Key, L"pv", L"120.0.0.1");
    }
    ~ComponentFromUpdateServer() override
    {
        if (m_pvBefore.IsEmpty())
            engine_test::DeleteValue(HKEY_LOCAL_MACHINE, kWebView2Key, L"pv");
        if (m_job.hCancelEvent != nullptr)
            ::CloseHandle(m_job.hCancelEvent);
    }

    // One file the server offers: its manifest path, its content, and further members of its
    // record (e.g. `, "codesign": "1"`).
    struct ServedFile
    {
        std::string path;
        std::string content;
        std::string extra = {};
    };

    // The server with one component: its files and its lists.
    void Serve(const std::string& packageType, const std::vector<ServedFile>& files, const std::string& lists = "")
    {
        m_server.reset();
        std::string json = "{\"components\": [{\"product\": \"" + test_support::Narrow(m_product.Code()) +
                           "\", \"package_type\": \"" + packageType +
                           "\", \"channel\": \"real\", \"basic\": {\"program\": "
                           "\"YauTestProduct\", \"platform\": "
                           "\"win\", \"version\": \"3.1.0\", \"date\": "
                           "\"2026-12-14\"}, \"files\": [";
        int i = 0;
        for (const ServedFile& file : files)
        {
            const std::wstring source = m_folder / (L"f" + std::to_wstring(i));
            EXPECT_TRUE(WriteFileBytes(source, file.content));
            json += std::string(i == 0 ? "" : ", ") + "{\"source\": \"f" + std::to_string(i) +
                    "\", \"path\": \"" + JsonEscaped(file.path) + "\"" + file.extra + "}";
            ++i;
        }
        json += "]" + lists + "}]}";
        ASSERT_TRUE(WriteFileBytes(m_folder / L"product.json", json));
        test_support::HttpsPeerOptions options;
        options.script = L"update_server/update_server.py";
        options.extraArguments = {L"--product", test_support::UnixPathOf(m_folder.Path())};
        m_server = std::make_unique<test_support::HttpsPeer>(options);
    }

    UpdatePackage Download(const CString& packageType)
    {
        return DownloadUpdate(m_job, L"localhost", static_cast<std::uint16_t>(m_server->Port()),
                              m_product.Code().c_str(), packageType, L"real");
    }
    BuiltinUpdater Updater()
    {
        return BuiltinUpdater(m_job.hCancelEvent, m_job.hDialog, m_product.Code().c_str());
    }

    test_support::EngineContextScope m_context;
    test_support::UpdateTestProduct m_product;
    test_support::ScratchFolder m_folder{L"update-server-product"};
    std::unique_ptr<test_support::HttpsPeer> m_server;
    EngineJob m_job;

private:
    static YCommon::SystemApi WithCaughtStart()
    {
        YCommon::SystemApi api = YCommon::RealSystemApi();
        api.CreateProcessW = &CatchLauncherStart;
        return api;
    }

    const YCommon::SystemApi m_api;
    YCommon::CSystemApiOverride m_override;
    CString m_pvBefore;
};

TEST_F(ComponentFromUpdateServer, TheLauncherRestartsOnceForANewFileAndNotAgainOnTheNextRun)
{
    ASSERT_TRUE(m_product.Install(L"launcher\\updater.bin", "launcher 1"));
    Serve("updater", {{"%USER%\\launcher\\updater.bin", "launcher 2"}},
          ", \"post_setup_command\": [{\"command_string\": \"rem\", "
          "\"condition\": \"None\"}]");

    for (const int expected : {2, 1})
    {
        UpdatePackage package = Download(L"updater");
        BuiltinUpdater updater = Updater();
        EXPECT_EQ(updater.UpdateMyself(package.fileInfo, package.files), expected);
    }
    EXPECT_EQ(ReadFileBytes(m_product.Installed(L"launcher\\updater.bin")), "launcher 2");
    EXPECT_EQ(g_launcherStarts, 1);
}

TEST_F(ComponentFromUpdateServer, YCommonInstallsItsFilesAndRegistryAndReportsNothingLeftTheSecondTime)
{
    const engine_test::ScopedRegistryValueRemoval cleanup(HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON,
                                                          L"YauTestValue");
    Serve("app", {{"%USER%\\ycommon\\service.bin", "service"}},
          ", \"registry_list\": [{\"key\": \"" +
              JsonEscaped("HKLM\\" + test_support::Narrow(REG_KEY_YCOMMON.GetString()) + "\\YauTestValue") +
              "\", \"value_type\": \"REG_SZ\", \"value\": \"set\"}]");
    const engine_test::ProgressRecorder progress;

    for (const bool expected : {false, true})
    {
        UpdatePackage package = Download(L"app");
        BuiltinUpdater updater = Updater();
        EXPECT_EQ(updater.UpdateYCommon(package.fileInfo, package.files), expected);
    }
    EXPECT_EQ(ReadFileBytes(m_product.Installed(L"ycommon\\service.bin")), "service");
    EXPECT_EQ(YCommon::ReadRegistryString(HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON, L"YauTestValue", CString()),
              L"set");
}

TEST_F(ComponentFromUpdateServer, TheProgramInstallsAndRecordsItsUseOfYCommon)
{
    const engine_test::ScopedRegistryValueRemoval cleanup(HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON,
                                                          L"Use_YauTestProduct");
    engine_test::DeleteValue(HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON, L"Use_YauTestProduct");
    ASSERT_TRUE(m_product.Install(L"app\\client.bin", "client 1"));
    Serve("app", {{"%USER%\\app\\client.bin", "client 2"}, {"%USER%\\app\\new.bin", "new"}});
    const engine_test::ProgressRecorder progress;

    for (const int expected : {0, 1})
    {
        UpdatePackage package = Download(L"app");
        BuiltinUpdater updater = Updater();
        EXPECT_EQ(updater.UpdateProgram(package.fileInfo, package.files), expected);
        EXPECT_EQ(progress.Percents().back(), 100);
    }
    EXPECT_EQ(ReadFileBytes(m_product.Installed(L"app\\client.bin")), "client 2");
    EXPECT_EQ(ReadFileBytes(m_product.Installed(L"app\\new.bin")), "new");
    EXPECT_FALSE(
        YCommon::ReadRegistryString(HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON, L"Use_YauTestProduct", CString())
            .IsEmpty());
}

// The user kept a second name of a cached download elsewhere: the entry is fetched again rather
// than installed from a file the user can still write, the update completes, and what the user
// then writes through that name never reaches the installed file.
TEST_F(ComponentFromUpdateServer, ACachedDownloadWithASecondNameIsFetchedAgainAndTheUpdateCompletes)
{
    const engine_test::ScopedRegistryValueRemoval cleanup(HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON,
                                                          L"Use_YauTestProduct");
    ASSERT_TRUE(m_product.Install(L"app\\client.bin", "client 1"));
    Serve("app", {{"%USER%\\app\\client.bin", "client 2"}});
    const std::wstring cached = m_product.Cached(test_support::Sha512Of("client 2"));
    ASSERT_TRUE(WriteFileBytes(cached, "client 2"));
    const std::wstring kept = m_folder / L"kept-name.bin";
    ASSERT_TRUE(::CreateHardLinkW(kept.c_str(), cached.c_str(), nullptr));
    const engine_test::ProgressRecorder progress;

    UpdatePackage package = Download(L"app");
    EXPECT_EQ(Updater().UpdateProgram(package.fileInfo, package.files), 0);
    const std::wstring installed = m_product.Installed(L"app\\client.bin");
    EXPECT_EQ(ReadFileBytes(installed), "client 2");
    EXPECT_EQ(ReadFileBytes(kept), "client 2") << "the other name's file was touched";
    EXPECT_NE(test_support::FileObjectOf(installed), test_support::FileObjectOf(kept));
    ASSERT_TRUE(WriteFileBytes(kept, "written through the kept name"));
    EXPECT_EQ(ReadFileBytes(installed), "client 2");
}

// Whatever the user put under the name of a new file's cache entry, the update finishes: the name
// is cleared as a name, or, where the system cannot clear it (a link to a folder under Wine, a name
// someone else keeps "delete pending" on Windows), the file is downloaded, checked and installed
// under a name of the download's own. Nothing a link leads to is read or changed, and no download
// is left behind.
TEST_F(ComponentFromUpdateServer, ANameThatTheUserPlantedInTheCacheNeverStopsTheUpdate)
{
    using test_support::PlantedName;
    const engine_test::ScopedRegistryValueRemoval cleanup(HKEY_LOCAL_MACHINE, REG_KEY_YCOMMON,
                                                          L"Use_YauTestProduct");
    const test_support::SignedPrograms programs;
    const std::string program = ReadFileBytes(programs.Trusted());
    const engine_test::ProgressRecorder progress;
    Serve("app", {{"%USER%\\app\\client.exe", program, R"(, "codesign": "1")"}, {"%USER%\\app\\data.bin", "data 2"}});
    // Names relative to the entry's: "" the entry itself, ".gone" the name a link was once replaced
    // under, which the run leaves alone.
    using Plants = std::vector<std::pair<std::wstring, PlantedName>>;
    const Plants cases[] = {
        {{L"", PlantedName::Folder}},
        {{L"", PlantedName::FolderWithAFile}},
        {{L"", PlantedName::LinkToAFolder}},
        {{L"", PlantedName::LinkThatLeadsNowhere}},
        {{L"", PlantedName::LinkToAFile}},
        {{L"", PlantedName::FileHeldForItsAttributes}},
        {{L"", PlantedName::FileKeptDeletePending}},
        {{L"", PlantedName::LinkToAFile}, {L".gone", PlantedName::Folder}},
        {{L"", PlantedName::LinkToAFolder}, {L".gone", PlantedName::LinkToAFolder}},
    };
    const std::wstring name = test_support::DigestName(program);
    for (const Plants& plants : cases)
    {
        std::string what;
        for (const auto& [suffix, planted] : plants)
            what += std::string(what.empty() ? "" : ", and ") + test_support::Describe(planted) +
                    (suffix.empty() ? "" : " at <entry>" + test_support::Narrow(suffix));
        SCOPED_TRACE(what);
        ASSERT_TRUE(m_product.Install(L"app\\client.exe", "client 1"));
        ::DeleteFileW(m_product.Installed(L"app\\data.bin").c_str());
        const std::wstring cache = m_product.CacheFolder();
        const test_support::LinkTargets outside;
        ASSERT_TRUE(outside.Made());
        test_support::NamePlanter planter(outside);
        for (const auto& [suffix, planted] : plants)
            ASSERT_TRUE(planter.Plant(planted, cache + L"\\" + name + suffix));

        try
        {
            UpdatePackage package = Download(L"app");
            EXPECT_EQ(Updater().UpdateProgram(package.fileInfo, package.files), 0);
        }
        catch (const std::exception& failure)
        {
            ADD_FAILURE() << "the update stopped: " << failure.what();
        }
        EXPECT_TRUE(ReadFileBytes(m_product.Installed(L"app\\client.exe")) == program)
            << "the program is not the new one";
        EXPECT_EQ(ReadFileBytes(m_product.Installed(L"app\\data.bin")), "data 2");
        outside.ExpectUntouched();
        // Left in the cache: what was planted beside the entry; the entry only where the system
        // cannot free its name (a link to a folder under Wine, a name kept "delete pending" where
        // deletions are not POSIX ones); no download. A folder that was moved aside whole, under a
        // name nobody could foresee, is not counted.
        std::vector<std::wstring> allowed, required;
        for (const auto& [suffix, planted] : plants)
        {
            if (!suffix.empty())
                required.push_back(name + suffix);
            if (!suffix.empty() || planted == PlantedName::LinkToAFolder ||
                planted == PlantedName::FileKeptDeletePending)
                allowed.push_back(name + suffix);
        }
        const std::vector<std::wstring> listed = test_support::FolderEntries(cache);
        for (const std::wstring& entry : listed)
        {
            const bool movedAside =
                entry.size() > name.size() + 5 && entry.compare(entry.size() - 5, 5, L".gone") == 0;
            EXPECT_TRUE(movedAside || std::find(allowed.begin(), allowed.end(), entry) != allowed.end())
                << "left in the cache: " << test_support::Narrow(entry);
        }
        for (const std::wstring& entry : required)
            EXPECT_NE(std::find(listed.begin(), listed.end(), entry), listed.end())
                << "removed from the cache: " << test_support::Narrow(entry);

        planter.Clear();
        test_support::RemoveTree(cache);
    }
}

} // namespace
