// The network library's socket headers must come before <windows.h>.
#include "UpdateServerClient.h"

#include "DirectDownload.h"
#include "UpdateExceptions.h"

#include "install_test_support.h"

#include "path_checks.h"
#include "scratch_folder.h"
#include "delayed_event.h"
#include "update_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace
{

// Gives 20000 bytes where byte i is i * 13 % 251; for example, byte 20 is 260 % 251 = 9. The entry
// below carries this content's digest and exact size.
std::string FileBytes()
{
    std::string bytes(20000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 13 % 251);
    return bytes;
}

// The file straight from the program's update server into the new file beside the destination, as
// the file replacement fetches a download that vanished, against a server that misbehaves in time
// or in length.
TEST(DirectDownload, KeepsTheNormalDownloadsBounds)
{
    const std::string content = FileBytes();
    test_support::UpdateServerProduct product;
    product.AddComponent({"KOVEX3.0_ARM64", "app", "real", "KOVEX3.0_ARM64", "3.1.0"});
    product.AddFile("KOVEX3.0_ARM64", {"bin/app.exe", content, "%USER%\\app.exe"});
    test_support::UpdateServer server(product);
    const install_test::ContextScope context;
    GetEngineContext().strProgramIP = L"localhost";
    GetEngineContext().nProgramPort = server.Port();
    kovex::FileInfo manifest;
    manifest.basic.program = L"KOVEX3.0_ARM64";
    manifest.basic.platform = L"app";
    // The entry's size is what lets the endless body be refused before the time limit runs out.
    const std::wstring hash = install_test::DigestOf(content);
    const kovex::_FileInfoFile entry =
        install_test::Entry(L"%USER%\\app.exe", hash, static_cast<std::int64_t>(content.size()));
    test_support::ScratchFolder folder(L"direct");
    const std::wstring destination = folder / L"app.exe";

    // Rows with NEVER are not canceled; only the last row cancels, after 300 ms.
    constexpr int NEVER = test_support::DelayedEvent::NEVER;
    enum class Ends
    {
        Accepted,
        Refused,
        Canceled,
    };
    const struct
    {
        const char* name;
        const char* fault;   // of the update server; null: served well
        DWORD limitMs;       // the base of the time limit
        int cancelAfterMs;
        Ends ends;
        double atLeast; // seconds
        double below;
    } cases[] = {
        {"served well", nullptr, 5000, NEVER, Ends::Accepted, 0, 5},
        // The entry's size ends it at once; the time limit alone would take its five seconds.
        {"endless body", R"({"kind": "endless"})", 5000, NEVER, Ends::Refused, 0, 3},
        {"stalled body", R"({"kind": "stall", "bytes": 1000})", 1500, NEVER, Ends::Refused, 1.2, 5},
        {"canceled while stalled", R"({"kind": "stall", "bytes": 1000})", 120000, 300, Ends::Canceled, 0.2,
         3},
    };
    for (const auto& c : cases)
    {
        // Each row starts from the same old destination content, so a refused or canceled row can
        // be checked for leaving it untouched.
        ASSERT_TRUE(test_support::WriteFileBytes(destination, "the old file"));
        server.ClearFaults();
        if (c.fault != nullptr)
            server.SetFault(std::string(hash.begin(), hash.end()), c.fault);
        RequestTimeLimits limits;
        limits.baseMilliseconds = c.limitMs;
        // With 1 << 30 bytes per second, the rows vary only baseMilliseconds: the stalled row uses
        // 1500 and expects to end between 1.2 and 5 seconds.
        limits.bytesPerSecond = 1 << 30;
        const test_support::DelayedEvent cancel(c.cancelAfterMs);
        const auto start = std::chrono::steady_clock::now();
        // Both returns overwrite this value, so Canceled remains only when
        // AutoUpdateCancelJobException escapes the copy.
        Ends ended = Ends::Canceled;
        const CDestinationFolder destinationFolder(destination.c_str(), false);
        try
        {
            CNewFile newFile(destinationFolder);
            // A zero return counts as accepted; any other code counts as a refusal.
            ended = CopyWithDirectDownload(manifest, entry, newFile, cancel.Get(), limits) == 0 ? Ends::Accepted
                                                                                               : Ends::Refused;
            DWORD error = ERROR_SUCCESS;
            if (ended == Ends::Accepted)
                EXPECT_TRUE(newFile.RenameOverDestination(error)) << c.name << ": " << error;
            else
                EXPECT_FALSE(newFile.IsOpen()) << c.name << ": a refused download holds no new file";
        }
        catch (const AutoUpdateCancelJobException&)
        {
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        EXPECT_EQ(c.ends, ended) << c.name;
        EXPECT_GE(seconds, c.atLeast) << c.name;
        EXPECT_LT(seconds, c.below) << c.name;
        if (c.ends == Ends::Accepted)
            EXPECT_EQ(content, test_support::ReadFileBytes(destination)) << c.name;
        else
            EXPECT_EQ("the old file", test_support::ReadFileBytes(destination)) << c.name << ": the old file stays";
        // Whatever the outcome, the ".new" file beside the destination must be gone.
        EXPECT_FALSE(test_support::Exists(destination + L".new")) << c.name << ": nothing is left beside it";
    }
}

} // namespace
