#include "BuiltinUpdater.h"
#include "UpdateExceptions.h"

#include "install_test_support.h"

#include "exception_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace
{

using test_support::ReadFileBytes;

int CountOf(const std::string& text, const std::string& word)
{
    int count = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size()))
        ++count;
    return count;
}

// COM servers registered by the real regsvr32 from the test's folder
// ("%USER%\").
class ComRegistrationTest : public testing::Test
{
protected:
    ComRegistrationTest() : m_updater(nullptr, nullptr, m_cache.Name()) {}

    // The server `dll` (beside the test program) as a manifest entry for
    // "%USER%\<name>".
    kovex::_FileInfoFile ServerEntry(const wchar_t* dll, const std::wstring& name, bool restart)
    {
        // Trailing bytes make the file the manifest's own without changing what it
        // does.
        const std::string bytes = ReadFileBytes(test_support::FixturePath(dll)) + "manifest build";
        kovex::_FileInfoFile entry = install_test::Entry(L"%USER%\\" + name, m_cache.Add(bytes),
                                                         static_cast<std::int64_t>(bytes.size()), L"COM");
        entry.restart = restart;
        return entry;
    }
    // The calls the server recorded beside itself.
    std::string Calls(const std::wstring& name) const
    {
        return ReadFileBytes(m_scratch / (name + L".calls"));
    }

    test_support::ScratchFolder m_scratch{L"com"};
    test_support::ScopedEnvironmentVariable m_profile{L"USERPROFILE", m_scratch.Path()};
    install_test::ContextScope m_context{true};
    install_test::DownloadCache m_cache;
    install_test::PendingRenamesGuard m_pending;
    kovex::FileInfo m_manifest;
    BuiltinUpdater m_updater;
};

TEST_F(ComRegistrationTest, ServerThatWentInAtOnceAsksForNoRestart)
{
    kovex::_FileInfoFile entry = ServerEntry(L"com_server_ok.dll", L"server.dll", true);
    EXPECT_TRUE(m_updater.RegisterCOM(m_manifest, entry));
    EXPECT_EQ(CountOf(Calls(L"server.dll"), "register"), 1);
    EXPECT_FALSE(entry.restart);
}

TEST_F(ComRegistrationTest, ServerThatWasInUseKeepsItsRestart)
{
    const std::wstring destination = m_scratch / L"server.dll";
    ::CopyFileW(test_support::FixturePath(L"com_server_ok.dll").c_str(), destination.c_str(), FALSE);
    const install_test::HeldFile loaded(destination, L"load");
    ASSERT_TRUE(loaded.Ready());

    kovex::_FileInfoFile entry = ServerEntry(L"com_server_ok.dll", L"server.dll", true);
    EXPECT_TRUE(m_updater.RegisterCOM(m_manifest, entry));
    EXPECT_EQ(CountOf(Calls(L"server.dll"), "register"), 1);
    EXPECT_TRUE(entry.restart);
}

TEST_F(ComRegistrationTest, FailingRegistrationIsTriedThreeTimesWithTheSystemsRegsvr32)
{
    // A regsvr32 of the user's choosing that would report success, in the current folder and
    // first on the search path: where a bare program name is looked for first.
    const std::wstring fake = m_scratch / L"regsvr32.exe";
    ::CopyFileW(test_support::FixturePath(L"exit_with.exe").c_str(), fake.c_str(), FALSE);
    const test_support::ScopedEnvironmentVariable path(
        L"PATH", m_scratch.Path() + L";" + test_support::EnvironmentVariable(L"PATH"));
    wchar_t earlierFolder[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, earlierFolder);
    ::SetCurrentDirectoryW(m_scratch.Path().c_str());
    struct FolderBack
    {
        const wchar_t* folder;
        ~FolderBack() { ::SetCurrentDirectoryW(folder); }
    } folderBack{earlierFolder};

    kovex::_FileInfoFile entry = ServerEntry(L"com_server_fail.dll", L"failing.dll", true);
    const auto started = std::chrono::steady_clock::now();
    // regsvr32 reports a failed registration function with 5.
    EXPECT_EQ(test_support::MessageOf([&] { m_updater.RegisterCOM(m_manifest, entry); }),
              "Register COM fail - 0x5");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(5500))
        << "three seconds apart";
    EXPECT_EQ(CountOf(Calls(L"failing.dll"), "register"), 3);
    EXPECT_TRUE(entry.restart);
}

// A list that stops after a server went in: the new server is unregistered before the old one
// goes back, and the old one is registered again.
TEST_F(ComRegistrationTest, RollBackUnregistersTheNewServerAndRegistersTheOldOneAgain)
{
    const std::wstring destination = m_scratch / L"server.dll";
    ::CopyFileW(test_support::FixturePath(L"com_server_ok.dll").c_str(), destination.c_str(), FALSE);
    const std::string oldServer = ReadFileBytes(destination);
    const install_test::CancelAtReport cancel(2);
    BuiltinUpdater updater(cancel.Event(), nullptr, m_cache.Name());
    std::vector<kovex::_FileInfoFile> files = {ServerEntry(L"com_server_ok.dll", L"server.dll", false),
                                               install_test::Entry(L"%USER%\\after.bin", L"00", 1)};

    EXPECT_THROW(updater.ProcessFileList(m_manifest, files), AutoUpdateCancelJobException);

    EXPECT_EQ(ReadFileBytes(destination), oldServer);
    EXPECT_EQ(Calls(L"server.dll"), "register\r\nunregister\r\nregister\r\n");
}

TEST_F(ComRegistrationTest, NeedsAdministratorRights)
{
    GetEngineContext().bAdmin = false;
    kovex::_FileInfoFile entry = ServerEntry(L"com_server_ok.dll", L"server.dll", true);
    EXPECT_EQ(test_support::MessageOf([&] { m_updater.RegisterCOM(m_manifest, entry); }),
              "Register COM need admin");
    EXPECT_EQ(Calls(L"server.dll"), "");
}

} // namespace
