#include "UpdatePackage.h"

#include "UpdateExceptions.h"

#include "engine_context_scope.h"
#include "file_bytes.h"
#include "file_links.h"
#include "progress_window.h"
#include "scratch_folder.h"
#include "unique_handle.h"
#include "update_test_product.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// A download that leaves, under the cached file's name, a link to a file elsewhere: what a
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
    bool DownloadFile(const std::wstring&, const std::wstring&, const kovex::_FileInfoFile& entry,
                      const std::wstring& folder) override
    {
        planted = folder + entry.hash;
        if (!test_support::MakeSymbolicLink(planted, target, false))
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
    EXPECT_THROW(DownloadUpdateFrom(source, job, CString(product.Code().c_str()), L"app", L"real"),
                 kovex::KOVEXCommonNetworkException);

    EXPECT_EQ("not the entry's bytes", test_support::ReadFileBytes(victim));
    if (!source.planted.empty())
        test_support::RemoveSymbolicLink(source.planted);
}

namespace
{

// A download that writes the entry's bytes under the cached file's name the way the network
// library does: created anew, following whatever is there.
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
    bool DownloadFile(const std::wstring&, const std::wstring&, const kovex::_FileInfoFile& entry,
                      const std::wstring& folder) override
    {
        ++downloads;
        if (!test_support::WriteFileBytes(folder + entry.hash, bytes))
            throw kovex::KOVEXCommonNetworkException("DownloadFile fail - cannot write");
        return true;
    }
};

} // namespace

TEST_F(DownloadCache, LinkPlantedUnderTheEntryNameBeforeTheDownloadIsNeverWrittenThrough)
{

    WritingSource source;
    source.bytes = "the genuine program bytes";
    source.manifest = test_support::ManifestText({{"%USER%\\app\\a.dll", source.bytes}});
    const std::wstring planted = product.Cached(test_support::Sha512Of(source.bytes));
    ASSERT_TRUE(test_support::MakeSymbolicLink(planted, victim, false));

    EXPECT_THROW(DownloadUpdateFrom(source, job, CString(product.Code().c_str()), L"app", L"real"),
                 kovex::KOVEXCommonNetworkException);
    EXPECT_EQ(source.downloads, 0) << "the download started on a name that a link holds";
    EXPECT_EQ("not the entry's bytes", test_support::ReadFileBytes(victim));
    test_support::RemoveSymbolicLink(planted);
}
