/*
 * Tests the update-server client against a local test server that serves one component with three
 * files. The fixture builds that server product, an install folder with its own cache, a progress
 * window and a cancel event. Each test calls StartServer before anything that needs the server,
 * because m_server stays null until then. Tests either run the whole DownloadUpdate flow through
 * Download or drive UpdateServerClient's GetFileInfo and DownloadFile directly. Faults are
 * scripted per request target with SetFault and ClearFaults, and Targets reads the server's
 * request log to check which URLs were asked for and in what order.
 */
#include "UpdateServerClient.h"
#include "UpdatePackage.h"

#include "UpdateExceptions.h"
#include "install_test_support.h"


#include "daily_log.h"
#include "engine_context_scope.h"
#include "progress_window.h"
#include "unique_handle.h"
#include "update_server.h"
#include "update_test_product.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace
{

using test_support::ReadFileBytes;
using test_support::Sha512Of;
using test_support::UpdateServer;
using test_support::UpdateServerProduct;

// The first test expects the manifest's program field to read this value back.
const char kProduct[] = "KOVEX3.0_ARM64";

// Builds deterministic content that differs by seed: `%` binds like `*`, so each byte is seed + (i
// * 7) % 251, wrapped to char. For seed 'a' (97) and i = 1 that is 97 + 7 = 104.
std::string Bytes(size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 7 % 251);
    return bytes;
}

// A component with three files on a real server, an install folder and a cache
// of their own.
class UpdateServerTest : public ::testing::Test
{
protected:
    // Gives the engine context admin rights and a progress sink, and binds the job to the window
    // and cancel event. It then registers one component under the install's code with three files
    // of 3000, 70000 and 200000 bytes.
    UpdateServerTest()
    {
        m_context->bAdmin = true;
        m_context->postProgress = &PostProgressMessage;
        m_job.hDialog = m_window.Handle();
        m_job.hCancelEvent = m_cancel.get();
        m_code = test_support::Narrow(m_install.Code());
        m_serverProduct.AddComponent({m_code, "app", "real", kProduct, "3.1.0"});
        for (const auto& [name, size] :
             {std::pair<std::string, size_t>{"a.dll", 3000}, {"b.exe", 70000}, {"c.dat", 200000}})
        {
            // Seeding with the first letter gives a.dll, b.exe and c.dat different bytes; m_files
            // keeps them as the expected content.
            const std::string content = Bytes(size, name[0]);
            m_files[name] = content;
            // The server takes each file from "bin/<name>", and the manifest points it at
            // "%USER%\app\<name>".
            m_serverProduct.AddFile(m_code, {"bin/" + name, content, "%USER%\\app\\" + name});
        }
    }

    // Runs the full fetch over m_job, so it needs StartServer first and shares the fixture's
    // cancel event and window.
    UpdatePackage Download()
    {
        return DownloadUpdate(m_job, L"localhost", m_server->Port(), CString(m_install.Code().c_str()),
                              L"app", L"real");
    }
    void StartServer() { m_server = std::make_unique<UpdateServer>(m_serverProduct); }
    // The SHA-512 of a file's expected bytes, which names both its cache entry and the last part
    // of its download URL.
    std::string Digest(const std::string& name) { return Sha512Of(m_files[name]); }
    // The log spans the server's whole life, so counts are cumulative across calls; tests compare
    // before and after rather than reset.
    std::vector<std::string> Targets()
    {
        std::vector<std::string> targets;
        for (const test_support::PeerRequest& request : m_server->Peer().Log().Requests())
            targets.push_back(request.Target());
        return targets;
    }

    test_support::EngineContextScope m_context;
    test_support::ProgressWindow m_window;
    // A manual-reset event that starts unset; once set it stays set until ResetEvent is called.
    test_support::UniqueHandle m_cancel{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    EngineJob m_job;
    test_support::UpdateTestProduct m_install;
    std::string m_code;
    std::map<std::string, std::string> m_files;
    UpdateServerProduct m_serverProduct;
    // Null until StartServer; reset it to stop the server and free its port.
    std::unique_ptr<UpdateServer> m_server;
};

TEST_F(UpdateServerTest, FetchesSelectsFillsAndReusesTheCacheOverOneConnection)
{
    ASSERT_TRUE(m_install.Install(L"app\\a.dll", m_files["a.dll"]));  // current
    ASSERT_TRUE(m_install.Install(L"app\\b.exe", Bytes(70000, 'x'))); // same size, other bytes
    StartServer();

    // Files whose installed bytes already match are skipped, so the manifest lists all three but
    // the package holds only b.exe and c.dat. b.exe is fetched even though its size matches, so
    // content decides, not size.
    const UpdatePackage package = Download();
    EXPECT_EQ(package.fileInfo.basic.program, L"KOVEX3.0_ARM64");
    EXPECT_EQ(package.fileInfo.basic.version, L"3.1.0");
    EXPECT_EQ(package.fileInfo.filelist.size(), 3u);
    ASSERT_EQ(package.files.size(), 2u);
    for (const char* name : {"b.exe", "c.dat"})
        EXPECT_EQ(ReadFileBytes(m_install.Cached(Digest(name))), m_files[name]) << name;
    // a.dll was never downloaded, so no cache entry exists under its digest.
    EXPECT_FALSE(test_support::FileExists(m_install.Cached(Digest("a.dll"))));

    const std::string base = "/tolka/kovex/" + m_code + "/app/";
    // The manifest comes first; the two file requests may come in either order, so only the rest
    // is sorted before comparing.
    std::vector<std::string> targets = Targets();
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[0], base + "fileinfo_real");
    std::sort(targets.begin() + 1, targets.end());
    std::vector<std::string> expected = {base + Digest("b.exe"), base + Digest("c.dat")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(std::vector<std::string>(targets.begin() + 1, targets.end()), expected);
    EXPECT_EQ(m_server->Peer().Log().ConnectionCount(), 1u)
        << "the pool keeps the connection for each request";

    // The next run finds both files in the cache: only the manifest is fetched.
    const UpdatePackage again = Download();
    // Both files now come from the cache, so the package still has two files but only one request
    // is added, for 4 in all.
    EXPECT_EQ(again.files.size(), 2u);
    EXPECT_EQ(Targets().size(), 4u);
}

TEST_F(UpdateServerTest, ManifestStatusesOutsideTwoHundredsFail)
{
    StartServer();
    struct Case
    {
        int status;
        bool succeeds;
    };
    // Every status from 200 to 299 succeeds, including 206 and 299; 300 and above fail, with the
    // status in the message.
    const Case cases[] = {{404, false}, {500, false}, {300, false}, {206, true}, {299, true}};
    UpdateServerClient client(L"localhost", m_server->Port());
    for (const Case& c : cases)
    {
        // Faults are keyed by the last part of the target, here the manifest's name.
        m_server->SetFault("fileinfo_real",
                           "{\"kind\": \"status\", \"status\": " + std::to_string(c.status) + "}");
        try
        {
            const std::string body = client.GetFileInfo(m_install.Code(), L"app", L"real");
            EXPECT_TRUE(c.succeeds) << c.status;
            // A scripted status fault serves this fixed body, which GetFileInfo returns unchanged
            // on success.
            EXPECT_EQ(body, "scripted status\n") << c.status;
        }
        catch (const kovex::KOVEXCommonNetworkException& error)
        {
            EXPECT_FALSE(c.succeeds) << c.status;
            EXPECT_EQ(std::string(error.what()), "GetFileInfo fail - " + std::to_string(c.status));
        }
    }
}

TEST_F(UpdateServerTest, UnreachableServerFailsWithStatusZero)
{
    StartServer();
    const unsigned short port = m_server->Port();
    // Destroying the server closes its listener, so the saved port now refuses connections.
    m_server.reset(); // nothing listens there any more
    UpdateServerClient client(L"localhost", port);
    const test_support::DailyLogTail log;
    try
    {
        client.GetFileInfo(m_install.Code(), L"app", L"real");
        FAIL() << "no exception";
    }
    catch (const kovex::KOVEXCommonNetworkException& error)
    {
        // With no HTTP status, 0 stands in the message where a status would be.
        EXPECT_STREQ(error.what(), "GetFileInfo fail - 0");
    }
    // The log names the server the fetch went to, and why it failed.
    const std::string line = "Update server request fail - host: localhost, port: " + std::to_string(port) +
                             ", network error: 0x8\r\n";
    // The failure is also logged with the host and port the request went to.
    EXPECT_TRUE(log.Contains(line)) << log.Text();
}

TEST_F(UpdateServerTest, DownloadFileWritesIntoTheFileItIsHanded)
{
    StartServer();
    test_support::ScratchFolder folder(L"download");
    UpdateServerClient client(L"localhost", m_server->Port());
    kovex::_FileInfoFile entry;
    const std::string digest = Digest("b.exe");
    // The narrow hex digest is widened char by char; hex is plain ASCII, so nothing is lost.
    entry.hash = std::wstring(digest.begin(), digest.end());
    entry.size = 70000;
    EXPECT_TRUE(client.DownloadFile(m_install.Code(), L"app", entry,
                                    install_test::NewDownloadFile(folder / entry.hash)));
    EXPECT_EQ(ReadFileBytes(folder / entry.hash), m_files["b.exe"]);
    EXPECT_EQ(Targets().back(), "/tolka/kovex/" + m_code + "/app/" + digest);

    // "abc" is all hex digits, so it passes the hash check and a request goes out; the server has
    // no such file and answers 404, as the last target confirms.
    entry.hash = L"abc";
    try
    {
        client.DownloadFile(m_install.Code(), L"app", entry,
                            install_test::NewDownloadFile(folder / entry.hash));
        FAIL() << "no exception";
    }
    catch (const kovex::KOVEXCommonNetworkException& error)
    {
        EXPECT_STREQ(error.what(), "DownloadFile fail - 404");
    }
    EXPECT_EQ(Targets().back(), "/tolka/kovex/" + m_code + "/app/abc");
}

// A missing file is reported by its status, also when the error page is longer than the
// entry's size. The size caps the body, a size of 0 included.
TEST_F(UpdateServerTest, StatusOfAFailedDownloadComesBeforeTheSizeCap)
{
    StartServer();
    test_support::ScratchFolder folder(L"download");
    UpdateServerClient client(L"localhost", m_server->Port());
    kovex::_FileInfoFile entry;
    const std::string digest = Digest("b.exe");
    entry.hash = std::wstring(digest.begin(), digest.end());
    struct Case
    {
        const char* fault;
        std::int64_t size;
        const char* message;
    };
    // A 404 is reported as the status even when the error page is longer than the entry's size.
    // Without a fault the real 70000-byte file is served, which exceeds a cap of 5 or even 0.
    const Case cases[] = {
        {R"({"kind": "status", "status": 404})", 5, "DownloadFile fail - 404"},
        {R"({"kind": "status", "status": 404})", 70000, "DownloadFile fail - 404"},
        {nullptr, 5, "DownloadFile fail - body longer than the entry's 5 bytes"},
        {nullptr, 0, "DownloadFile fail - body longer than the entry's 0 bytes"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        // A null fault clears earlier faults so the real file is served.
        if (c.fault != nullptr)
            m_server->SetFault(digest, c.fault);
        else
            m_server->ClearFaults();
        entry.size = c.size;
        try
        {
            client.DownloadFile(m_install.Code(), L"app", entry,
                                install_test::NewDownloadFile(folder / entry.hash));
            ADD_FAILURE() << "no exception";
        }
        catch (const kovex::KOVEXCommonNetworkException& error)
        {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// The hash ends the URL and names the cache file: one that is no digest is refused before any
// request is made.
TEST_F(UpdateServerTest, DownloadFileRefusesAHashThatIsNoDigest)
{
    StartServer();
    UpdateServerClient client(L"localhost", m_server->Port());
    const size_t requestsBefore = Targets().size();
    // Each hash is refused: empty, a path climbing out, a slash, a non-hex letter, a space and a
    // percent-escape. The unchanged request count shows that none reached the server.
    for (const wchar_t* hash : {L"", L"..\\..\\planted", L"abc/def", L"abcg", L"ab cd", L"%2e%2e"})
    {
        SCOPED_TRACE(test_support::Narrow(hash));
        kovex::_FileInfoFile entry;
        entry.hash = hash;
        entry.size = 10;
        try
        {
            // An empty handle is enough, because the hash check fails before anything is written.
            client.DownloadFile(m_install.Code(), L"app", entry, YCommon::CScopedFileHandle());
            ADD_FAILURE() << "no exception";
        }
        catch (const kovex::KOVEXCommonNetworkException& error)
        {
            EXPECT_STREQ(error.what(), "DownloadFile fail - invalid hash");
        }
    }
    EXPECT_EQ(Targets().size(), requestsBefore);
}

// Whatever arrives instead of the listed file, it never stays in the cache.
TEST_F(UpdateServerTest, FaultyDownloadsEndTheJobAndLeaveNothingInTheCache)
{
    StartServer();
    // Too few bytes, one byte changed, another file's bytes, a dropped connection and a 503 each
    // make the whole Download throw.
    const std::string faults[] = {
        R"({"kind": "short", "bytes": 1000})",
        R"({"kind": "corrupt", "offset": 65600})",
        R"({"kind": "substitute", "source": "bin/c.dat"})",
        R"({"kind": "cut", "bytes": 5000})",
        R"({"kind": "status", "status": 503})",
    };
    for (const std::string& fault : faults)
    {
        m_server->SetFault(Digest("b.exe"), fault);
        EXPECT_THROW(Download(), kovex::KOVEXCommonNetworkException) << fault;
        // A bad b.exe leaves no cache entry, so a later run cannot reuse it.
        EXPECT_FALSE(test_support::FileExists(m_install.Cached(Digest("b.exe")))) << fault;
    }
    m_server->ClearFaults();
    // Nothing was installed in this test, so all three files are needed and fetched.
    EXPECT_EQ(Download().files.size(), 3u);
    EXPECT_EQ(ReadFileBytes(m_install.Cached(Digest("b.exe"))), m_files["b.exe"]);
}

TEST_F(UpdateServerTest, SlowBodyStillArrives)
{
    StartServer();
    // a.dll's 3000 bytes arrive in 500-byte pieces 100 ms apart, six pieces over about 600 ms, and
    // the client waits for all of them.
    m_server->SetFault(Digest("a.dll"), R"({"kind": "slow", "piece": 500, "delay_ms": 100})");
    const UpdatePackage package = Download();
    EXPECT_EQ(package.files.size(), 3u);
    EXPECT_EQ(ReadFileBytes(m_install.Cached(Digest("a.dll"))), m_files["a.dll"]);
}

// A server that stops sending holds the job no longer than the time limit, and
// a cancel ends the wait at once.
TEST_F(UpdateServerTest, StalledRequestIsBoundedAndCanceled)
{
    StartServer();
    m_server->SetFault(Digest("c.dat"), R"({"kind": "stall", "bytes": 1000})");
    kovex::_FileInfoFile entry;
    const std::string digest = Digest("c.dat");
    entry.hash = std::wstring(digest.begin(), digest.end());
    entry.size = 200000;
    test_support::ScratchFolder folder(L"download");

    RequestTimeLimits limits;
    limits.baseMilliseconds = 2000;
    // At 2^30 bytes per second the 200000-byte size adds well under a millisecond, so the limit is
    // about the 2000 ms base.
    limits.bytesPerSecond = 1u << 30;
    {
        UpdateServerClient client(L"localhost", m_server->Port(), m_cancel.get(), limits);
        const ULONGLONG start = ::GetTickCount64();
        try
        {
            client.DownloadFile(m_install.Code(), L"app", entry,
                                install_test::NewDownloadFile(folder / L"stalled"));
            ADD_FAILURE() << "no exception";
        }
        catch (const kovex::KOVEXCommonNetworkException& error)
        {
            // A timeout carries no HTTP status, so the message shows 0.
            EXPECT_STREQ(error.what(), "DownloadFile fail - 0");
        }
        const ULONGLONG elapsed = ::GetTickCount64() - start;
        // The lower bound allows 100 ms for the tick counter's coarse resolution; the upper one
        // proves the stall did not hold the job open.
        EXPECT_GE(elapsed, 1900u);
        EXPECT_LT(elapsed, 15000u);
    }

    // With a 60 s limit only the cancel event, set after 1.5 s, can end the wait well inside 15 s.
    limits.baseMilliseconds = 60000;
    UpdateServerClient client(L"localhost", m_server->Port(), m_cancel.get(), limits);
    std::thread canceler([this] {
        ::Sleep(1500);
        ::SetEvent(m_cancel.get());
    });
    const ULONGLONG start = ::GetTickCount64();
    EXPECT_THROW(client.DownloadFile(m_install.Code(), L"app", entry,
                                     install_test::NewDownloadFile(folder / L"canceled")),
                 AutoUpdateCancelJobException);
    canceler.join();
    EXPECT_LT(::GetTickCount64() - start, 15000u);
}

// A canceled request whose close is not confirmed at once keeps running on its result, which
// the client holds until it stops: the client stays usable for the next request.
TEST_F(UpdateServerTest, CanceledRequestLeavesTheClientUsable)
{
    StartServer();
    m_server->SetFault(Digest("c.dat"), R"({"kind": "stall", "bytes": 1000})");
    test_support::ScratchFolder folder(L"download");
    RequestTimeLimits limits;
    // With a zero close wait, a canceled request's close is not awaited, which is the case where
    // the client must hold the request until it stops.
    limits.closeMilliseconds = 0;
    UpdateServerClient client(L"localhost", m_server->Port(), m_cancel.get(), limits);
    kovex::_FileInfoFile entry;
    for (const char* name : {"c.dat", "a.dll"})
    {
        const std::string digest = Digest(name);
        entry.hash = std::wstring(digest.begin(), digest.end());
        entry.size = static_cast<std::int64_t>(m_files[name].size());
        // c.dat stalls on the server, so its download can only end by the cancel.
        if (std::string(name) == "c.dat")
        {
            std::thread canceler([this] {
                ::Sleep(500);
                ::SetEvent(m_cancel.get());
            });
            EXPECT_THROW(client.DownloadFile(m_install.Code(), L"app", entry,
                                             install_test::NewDownloadFile(folder / entry.hash)),
                         AutoUpdateCancelJobException);
            // Joining first makes sure the event is already set before it is reset; otherwise the
            // thread could set it later and cancel the a.dll download.
            canceler.join();
            ::ResetEvent(m_cancel.get());
            continue;
        }
        // The same client, after the canceled request, still completes a normal download.
        EXPECT_TRUE(client.DownloadFile(m_install.Code(), L"app", entry,
                                        install_test::NewDownloadFile(folder / entry.hash)));
        EXPECT_EQ(ReadFileBytes(folder / entry.hash), m_files[name]);
    }
}

TEST_F(UpdateServerTest, EmptyManifestBody)
{
    StartServer();
    // A 2xx reply with an empty body.
    m_server->SetFault("fileinfo_real", R"({"kind": "short", "bytes": 0})");
    UpdateServerClient client(L"localhost", m_server->Port());
    // GetFileInfo only fetches and returns the empty body; it does not fail on it.
    EXPECT_EQ(client.GetFileInfo(m_install.Code(), L"app", L"real"), "");
    try
    {
        Download();
        FAIL() << "no exception";
    }
    catch (const kovex::KOVEXCommonNetworkException& error)
    {
        // The full Download fails later, when it parses the empty manifest.
        EXPECT_STREQ(error.what(), "GetFileInfo fail - invalid fileinfo 13");
    }
}

} // namespace
