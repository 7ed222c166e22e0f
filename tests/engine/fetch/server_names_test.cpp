// The network library's socket headers must come before <windows.h>.
#include "UpdateServerClient.h"

#include "DirectDownload.h"

#include "install_test_support.h"

#include "engine_context_scope.h"
#include "file_bytes.h"
#include "scratch_folder.h"
#include "update_server.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Product, package and channel names reach the engine as wide text. Each request that carries
// one must give the server its UTF-8 escapes, whatever the ANSI code page can hold: the
// manifest and the file through the update-server client, the file again through the direct
// download.
TEST(ServerNames, NamesOutsideTheAnsiCodePageReachTheUpdateServer)
{
    // Hangul and Thai: outside the Western and the Korean ANSI code pages alike.
    const std::wstring product = L"KOVEX\uD55C\u0E01";
    const std::wstring packageType = L"app\u0E01";
    const std::wstring channel = L"real\uD55C";
    const std::string content = "program bytes";
    test_support::UpdateServerProduct serverProduct;
    serverProduct.AddComponent(
        {"KOVEX\xED\x95\x9C\xE0\xB8\x81", "app\xE0\xB8\x81", "real\xED\x95\x9C", "KOVEX3.0_ARM64", "3.1.0"});
    serverProduct.AddFile("KOVEX\xED\x95\x9C\xE0\xB8\x81", {"bin/app.exe", content, "%USER%\\app.exe"});
    test_support::UpdateServer server(serverProduct);
    const test_support::EngineContextScope context;
    GetEngineContext().strProgramIP = L"localhost";
    GetEngineContext().nProgramPort = server.Port();
    test_support::ScratchFolder folder(L"names");
    const kovex::_FileInfoFile entry = install_test::Entry(
        L"%USER%\\app.exe", install_test::DigestOf(content), static_cast<std::int64_t>(content.size()));

    UpdateServerClient client(L"localhost", server.Port());
    std::string manifest;
    EXPECT_NO_THROW(manifest = client.GetFileInfo(product, packageType, channel));
    EXPECT_NE(std::string::npos, manifest.find("<program>KOVEX3.0_ARM64</program>")) << manifest;

    EXPECT_NO_THROW(
        client.DownloadFile(product, packageType, entry, install_test::NewDownloadFile(folder / entry.hash)));
    EXPECT_EQ(content, test_support::ReadFileBytes(folder / entry.hash));

    kovex::FileInfo fileInfo;
    fileInfo.basic.program = product;
    fileInfo.basic.platform = packageType;
    const std::wstring destination = folder / L"app.exe";
    const CDestinationFolder destinationFolder(destination.c_str(), false);
    CNewFile newFile(destinationFolder);
    EXPECT_EQ(0u, CopyWithDirectDownload(fileInfo, entry, newFile, nullptr));
    DWORD error = ERROR_SUCCESS;
    EXPECT_TRUE(newFile.RenameOverDestination(error)) << error;
    EXPECT_EQ(content, test_support::ReadFileBytes(destination));
}

} // namespace
