/*
 * Tests DownloadUpdateFrom against an in-memory update source. The fixture grants admin rights,
 * sends progress to a recording window and gives the job a cancel event. Each test serves a
 * manifest and its files through MemorySource, runs Download, and checks four things: the returned
 * package, the cache folder named by hash, the percents the window received, and the source's
 * request log. Installed copies placed with UpdateTestProduct decide which entries count as
 * current.
 */
#include "UpdatePackage.h"

#include "CodesignApi.h"
#include "UpdateExceptions.h"

#include "engine_context_scope.h"
#include "progress_window.h"
#include "signed_programs.h"
#include "update_test_product.h"
#include "unique_handle.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{

using test_support::ManifestFile;
using test_support::ManifestText;
using test_support::Narrow;
using test_support::ReadFileBytes;
using test_support::Sha512Of;
using test_support::UpdateTestProduct;

// The manifest and the files of one component, served from memory. A download writes the
// entry's bytes (or what `tamper` makes of them) into the file it is handed, as the network
// library does.
class MemorySource : public IUpdateSource
{
public:
    // Returned unchanged by every GetFileInfo call, so tests can put malformed text here directly.
    std::string manifest;
    // A hash that has no entry here downloads as empty bytes rather than failing.
    std::map<std::string, std::string> files; // by hash
    // When set, rewrites the served bytes before they are written, so a test can corrupt, shorten
    // or replace a download.
    std::function<std::string(const std::string&)> tamper;
    // Checked only after the bytes are written, so the handed file keeps whatever was written
    // before the throw.
    bool failAfterWriting = false;
    // Every call in order, prefixed "fileinfo " or "file ", so tests can read both the arguments
    // passed and how many downloads happened.
    std::vector<std::string> requests;

    std::string GetFileInfo(const std::wstring& product, const std::wstring& packageType,
                            const std::wstring& channel) override
    {
        // Logged before returning, so a later throw from the engine still leaves the request
        // visible.
        requests.push_back("fileinfo " + Narrow(product) + " " + Narrow(packageType) + " " + Narrow(channel));
        return manifest;
    }
    bool DownloadFile(const std::wstring& product, const std::wstring& packageType,
                      const kovex::_FileInfoFile& entry, YCommon::CScopedFileHandle file) override
    {
        const std::string hash = Narrow(entry.hash);
        requests.push_back("file " + Narrow(product) + " " + Narrow(packageType) + " " + hash);
        std::string bytes = files.count(hash) ? files[hash] : std::string();
        if (tamper)
            bytes = tamper(bytes);
        // A failed write is reported the way the network library reports a failed transfer, with
        // code 0.
        if (!test_support::WriteHandleBytes(file.Get(), bytes))
            throw kovex::KOVEXCommonNetworkException("DownloadFile fail - 0");
        if (failAfterWriting) // a transfer that broke off part-way, or ended with an error status
            throw kovex::KOVEXCommonNetworkException("DownloadFile fail - 503");
        return true;
    }

    // Adds to files without clearing it, so entries served earlier stay downloadable; the
    // signature test clears files itself before serving anew.
    void Serve(const std::vector<ManifestFile>& entries)
    {
        manifest = ManifestText(entries);
        for (const ManifestFile& entry : entries)
            files[entry.Hash()] = entry.content;
    }
    size_t Downloads() const
    {
        size_t count = 0;
        for (const std::string& request : requests)
            count += request.rfind("file ", 0) == 0 ? 1 : 0;
        return count;
    }
};

class DownloadUpdateTest : public ::testing::Test
{
protected:
    DownloadUpdateTest()
    {
        // Admin is the default because any download needs it; tests that expect the refusal turn
        // it off.
        m_context->bAdmin = true;
        // Routes engine progress to PostProgressMessage, which reaches m_window through the job's
        // hDialog, where Percents and Drain read it.
        m_context->postProgress = &PostProgressMessage;
        m_job.hCancelEvent = m_cancel.get();
        m_job.hDialog = m_window.Handle();
    }

    // Always asks for package type "app" on channel "real", which is why the fileinfo request ends
    // in " app real".
    UpdatePackage Download() { return DownloadUpdateFrom(m_source, m_job, Code(), L"app", L"real"); }
    CString Code() const { return CString(m_product.Code().c_str()); }

    test_support::EngineContextScope m_context;
    test_support::ProgressWindow m_window;
    // A manual-reset event created unsignalled: once SetEvent runs it stays set for every later
    // check.
    test_support::UniqueHandle m_cancel{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    EngineJob m_job;
    UpdateTestProduct m_product;
    MemorySource m_source;
};

// Distinct contents give the ten entries distinct hashes, so each one is cached and requested
// separately.
std::vector<ManifestFile> TenFiles()
{
    std::vector<ManifestFile> files;
    for (int i = 0; i < 10; ++i)
        files.push_back(
            {"%USER%\\app\\f" + std::to_string(i) + ".dll", "content of file " + std::to_string(i)});
    return files;
}

TEST_F(DownloadUpdateTest, NothingToDoWhenEveryFileIsCurrent)
{
    m_context->bAdmin = false; // nothing to download needs no rights
    const std::vector<ManifestFile> files = TenFiles();
    for (const ManifestFile& file : files)
        ASSERT_TRUE(m_product.Install(std::wstring(file.path.begin() + 7, file.path.end()), file.content));
    m_source.Serve(files);

    const UpdatePackage package = Download();
    EXPECT_TRUE(package.files.empty());
    // filelist keeps every manifest entry, while files holds only those that had to be fetched.
    EXPECT_EQ(package.fileInfo.filelist.size(), 10u);
    EXPECT_EQ(package.fileInfo.basic.platform, L"app")
        << "the request's package type replaces the manifest's";
    EXPECT_EQ(package.fileInfo.basic.version, L"1.2.3");
    EXPECT_EQ(m_window.Percents(), std::vector<int>{100});
    EXPECT_EQ(m_source.Downloads(), 0u);
    EXPECT_EQ(m_source.requests.front(), "fileinfo " + Narrow(m_product.Code()) + " app real");
    // The cache folder is created even when nothing is downloaded.
    EXPECT_NE(::GetFileAttributesW(m_product.CacheFolder().c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(DownloadUpdateTest, DownloadsWhatDiffersIntoTheCacheWithProgressOverTheWholeList)
{
    std::vector<ManifestFile> files = TenFiles();
    // Only f2 to f9 are installed, so exactly f0 and f1 differ.
    for (size_t i = 2; i < files.size(); ++i)
        ASSERT_TRUE(m_product.Install(std::wstring(files[i].path.begin() + 7, files[i].path.end()),
                                      files[i].content));
    m_source.Serve(files);

    const UpdatePackage package = Download();
    ASSERT_EQ(package.files.size(), 2u);
    EXPECT_EQ(m_window.Percents(), (std::vector<int>{0, 5, 100}));
    const std::vector<test_support::ProgressWindow::Report>& reports = m_window.Drain();
    const std::string expectedText = Narrow(m_product.InstallFolder()) + "\\app\\f";
    // The first report's text starts with the install path of one of the "app\f" files, and the
    // last report clears the text.
    EXPECT_EQ(reports[0].text.rfind(expectedText, 0), 0u) << reports[0].text;
    EXPECT_EQ(reports[2].text, "");
    for (const kovex::_FileInfoFile& entry : package.files)
    {
        EXPECT_TRUE(entry.path == L"%USER%\\app\\f0.dll" || entry.path == L"%USER%\\app\\f1.dll")
            << Narrow(entry.path);
        // Each fetched entry is cached under its hash with the server's exact bytes.
        EXPECT_EQ(ReadFileBytes(m_product.Cached(Narrow(entry.hash))), m_source.files[Narrow(entry.hash)]);
    }
    EXPECT_EQ(m_source.Downloads(), 2u);
}

TEST_F(DownloadUpdateTest, ReusesACachedCopyOnlyWhileItsDigestMatches)
{
    const std::vector<ManifestFile> files = {{"%USER%\\app\\good.dll", "cached and current"},
                                             {"%USER%\\app\\stale.dll", "the server's bytes"}};
    m_source.Serve(files);
    ASSERT_TRUE(test_support::WriteFileBytes(m_product.Cached(files[0].Hash()), files[0].content));
    // The stale copy's bytes do not hash to its entry, so it must be fetched again while the good
    // copy is reused.
    ASSERT_TRUE(test_support::WriteFileBytes(m_product.Cached(files[1].Hash()), "an older download"));

    const UpdatePackage package = Download();
    EXPECT_EQ(package.files.size(), 2u);
    ASSERT_EQ(m_source.Downloads(), 1u);
    EXPECT_EQ(m_source.requests.back(), "file " + Narrow(m_product.Code()) + " app " + files[1].Hash());
    // The fresh download overwrote the stale cached bytes.
    EXPECT_EQ(ReadFileBytes(m_product.Cached(files[1].Hash())), files[1].content);
}

TEST_F(DownloadUpdateTest, WithoutAdministratorRightsDownloadsNothing)
{
    // Files are missing and rights are absent, so the job must stop before any request for a file
    // and before any progress.
    m_context->bAdmin = false;
    m_source.Serve(TenFiles());
    try
    {
        Download();
        FAIL() << "no exception";
    }
    catch (const AutoUpdateNoPermissionException& error)
    {
        EXPECT_STREQ(error.what(), "Download needed for update program. Restart with admin");
    }
    EXPECT_EQ(m_source.Downloads(), 0u);
    EXPECT_TRUE(m_window.Percents().empty());
}

TEST_F(DownloadUpdateTest, CancelStopsBeforeTheNextFile)
{
    m_source.Serve(TenFiles());
    ::SetEvent(m_cancel.get());
    EXPECT_THROW(Download(), AutoUpdateCancelJobException);
    // The event was set before the call, so no file was requested.
    EXPECT_EQ(m_source.Downloads(), 0u);

    // An event that cannot be waited on cancels too.
    m_job.hCancelEvent = nullptr;
    EXPECT_THROW(Download(), AutoUpdateCancelJobException);
    EXPECT_EQ(m_source.Downloads(), 0u);
}

// Bytes that do not match their entry never stay in the cache, so they are never installed.
TEST_F(DownloadUpdateTest, DownloadedBytesThatDoNotMatchTheirEntryAreDeleted)
{
    struct Case
    {
        const char* name;
        std::function<std::string(const std::string&)> tamper;
    };
    const Case cases[] = {
        {"corrupted",
         [](std::string bytes) {
             // Byte 3 of "the genuine program bytes" is a space (0x20); XOR with 0x20 turns it
             // into a zero byte, keeping the length.
             bytes[3] ^= 0x20;
             return bytes;
         }},
        {"truncated", [](const std::string& bytes) { return bytes.substr(0, bytes.size() - 1); }},
        {"longer", [](const std::string& bytes) { return bytes + "!"; }},
        {"empty", [](const std::string&) { return std::string(); }},
        {"substituted", [](const std::string& bytes) { return std::string(bytes.size(), 'M'); }},
    };
    const ManifestFile file{"%USER%\\app\\a.dll", "the genuine program bytes"};
    for (const Case& c : cases)
    {
        // Serving again each round keeps the manifest and file current, while tamper is swapped
        // per case.
        m_source.Serve({file});
        m_source.tamper = c.tamper;
        try
        {
            Download();
            ADD_FAILURE() << c.name << ": no exception";
        }
        catch (const kovex::KOVEXCommonNetworkException& error)
        {
            // Only the prefix is compared, so the code that follows it may differ between cases.
            EXPECT_EQ(std::string(error.what()).rfind("DownloadFile fail - ", 0), 0u) << error.what();
        }
        // No cache file may remain under the entry's hash, or a later run could reuse it.
        EXPECT_EQ(::GetFileAttributesW(m_product.Cached(file.Hash()).c_str()), INVALID_FILE_ATTRIBUTES)
            << c.name;
    }

    m_source.tamper = [](const std::string& bytes) { return bytes.substr(0, 5); };
    // Five bytes reach the file and then the source throws 503: the partial file must not remain
    // cached.
    m_source.failAfterWriting = true;
    EXPECT_THROW(Download(), kovex::KOVEXCommonNetworkException);
    EXPECT_EQ(::GetFileAttributesW(m_product.Cached(file.Hash()).c_str()), INVALID_FILE_ATTRIBUTES)
        << "failed transfer";

    m_source.tamper = nullptr;
    m_source.failAfterWriting = false;
    // With tampering off, the same entry downloads and caches normally, so the earlier rejections
    // left nothing behind that blocks it.
    EXPECT_EQ(Download().files.size(), 1u);
    EXPECT_EQ(ReadFileBytes(m_product.Cached(file.Hash())), file.content);
}

// An entry whose size disagrees with its bytes cannot be fetched correctly, whatever arrives.
TEST_F(DownloadUpdateTest, SizeIsCheckedWithTheDigest)
{
    ManifestFile file{"%USER%\\app\\a.dll", "program bytes"};
    // The content is 13 bytes but the entry claims 4, so even untouched bytes cannot pass.
    file.size = 4;
    m_source.Serve({file});
    EXPECT_THROW(Download(), kovex::KOVEXCommonNetworkException);
    EXPECT_EQ(::GetFileAttributesW(m_product.Cached(file.Hash()).c_str()), INVALID_FILE_ATTRIBUTES);
}

// An upper-case hash never matches a computed digest: neither the installed file nor a download.
TEST_F(DownloadUpdateTest, UpperCaseHashNeverMatches)
{
    ManifestFile file{"%USER%\\app\\a.dll", "program bytes"};
    std::string hash = Sha512Of(file.content);
    for (char& c : hash)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // Upper-casing keeps the digest's value but changes its text.
    file.hash = hash;
    ASSERT_TRUE(m_product.Install(L"app\\a.dll", file.content));
    m_source.Serve({file});
    EXPECT_THROW(Download(), kovex::KOVEXCommonNetworkException);
    // One download: the installed copy was not taken as current, and the downloaded copy was
    // refused too.
    EXPECT_EQ(m_source.Downloads(), 1u);
}

// Without a program name or a version the job would record an empty version and a "Use_"
// value without a name: such a manifest stops the job as a failed fetch does.
TEST_F(DownloadUpdateTest, UnusableManifestStopsTheJob)
{
    // The cases are: empty text, unfinished XML, a wrong root element, an empty version, and an
    // empty program name.
    const std::string cases[] = {
        "",
        "<fileinfo><basic><program>x</program>",
        "<other><basic><program>P</program><version>1</version></basic></other>",
        ManifestText({}, "", "KOVEX3.0_ARM64"),
        ManifestText({}, "1.0", ""),
    };
    for (const std::string& manifest : cases)
    {
        m_source.manifest = manifest;
        try
        {
            Download();
            ADD_FAILURE() << "no exception: " << manifest;
        }
        catch (const kovex::KOVEXCommonNetworkException& error)
        {
            EXPECT_EQ(std::string(error.what()).rfind("GetFileInfo fail - ", 0), 0u) << error.what();
        }
    }
    // No refused manifest reached the point of reporting progress.
    EXPECT_TRUE(m_window.Percents().empty());
    m_source.manifest = ManifestText({}, "1.0", "P");
    // A manifest with a version, a program and no files is accepted and needs no download.
    EXPECT_TRUE(Download().files.empty());
}

// Two records for one file, spelled differently, or a record naming a stream of a file: refused
// whole before anything is downloaded, as a manifest that cannot be read is.
TEST_F(DownloadUpdateTest, TwoRecordsForOneFileStopTheJobBeforeAnyDownload)
{
    const struct
    {
        const char* path;
        const char* refusal;
    } cases[] = {
        {"%USER%\\APP\\sub\\..\\F3.DLL", "GetFileInfo fail - duplicate destination of "},
        {"%USER%\\APP\\F3.DLL::$DATA", "GetFileInfo fail - invalid path of "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        std::vector<ManifestFile> files = TenFiles();
        // An eleventh record reaching f3.dll by another spelling, or naming a stream of it, is
        // added after the ten valid ones.
        files.push_back({c.path, "another version of file 3"});
        m_source.Serve(files);
        try
        {
            Download();
            ADD_FAILURE() << "the manifest was accepted";
        }
        catch (const kovex::KOVEXCommonNetworkException& error)
        {
            EXPECT_EQ(std::string(error.what()).rfind(c.refusal, 0), 0u) << error.what();
        }
        EXPECT_EQ(m_source.Downloads(), 0u);
        EXPECT_TRUE(m_window.Percents().empty());
    }
}

// Marked entries are checked whether they were downloaded or reused from the cache; a signed
// program passes, an unsigned one ends the job with its code after the retries.
TEST_F(DownloadUpdateTest, MarkedEntriesHaveTheirSignatureChecked)
{
    const test_support::SignedPrograms programs;
    const std::vector<ManifestFile> files = {
        {"%USER%\\app\\signed.exe", ReadFileBytes(programs.Trusted()), "<codesign>1</codesign>"},
        {"%USER%\\app\\plain.dat", "not a program", "<codesign>0</codesign>"}};
    m_source.Serve(files);
    EXPECT_EQ(Download().files.size(), 2u);
    EXPECT_EQ(m_source.Downloads(), 2u);

    // Serve does not clear earlier files, so this round serves only the unsigned program.
    m_source.files.clear();
    m_source.Serve(
        {{"%USER%\\app\\unsigned.exe", ReadFileBytes(programs.Unsigned()), "<codesign>1</codesign>"}});
    try
    {
        Download();
        FAIL() << "no exception";
    }
    catch (const AutoUpdateInvalidCodesignException& error)
    {
        // The message carries the check's code and the entry's manifest path.
        EXPECT_STREQ(error.what(), "Codesign is invalid (16101): %USER%\\app\\unsigned.exe");
    }
}

// Replaces the signature check with a counter that always reports success, so only the number of
// checks is observed.
struct CountingProvider
{
    // Shared by all tests, so it is reset right before the download being measured.
    static inline int calls = 0;
    static LONG WINAPI WinVerifyTrust(HWND, GUID*, LPVOID)
    {
        ++calls;
        return 0;
    }
};

TEST_F(DownloadUpdateTest, CachedMarkedEntryIsCheckedAgain)
{
    const kovex::CodesignApi provider = {&CountingProvider::WinVerifyTrust, &::GetLastError};
    // The override stays in effect while useProvider is alive, which covers the whole test.
    const kovex::CCodesignApiOverride useProvider(provider);
    const ManifestFile file{"%USER%\\app\\a.exe", "cached program", "<codesign>1</codesign>"};
    m_source.Serve({file});
    ASSERT_TRUE(test_support::WriteFileBytes(m_product.Cached(file.Hash()), file.content));
    CountingProvider::calls = 0;
    EXPECT_EQ(Download().files.size(), 1u);
    EXPECT_EQ(m_source.Downloads(), 0u);
    // Exactly one check ran, though the bytes came from the cache and nothing was downloaded.
    EXPECT_EQ(CountingProvider::calls, 1);
}

} // namespace
