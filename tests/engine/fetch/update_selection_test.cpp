#include "UpdatePackage.h"

#include "daily_log.h"
#include "update_test_product.h"
#include "unique_handle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using test_support::Sha512Of;
using test_support::UpdateTestProduct;

const std::string kContent = "installed program bytes";

kovex::_FileInfoFile Entry(const std::wstring& path, const std::string& hash, std::int64_t size,
                           bool checkExistOnly = false)
{
    kovex::_FileInfoFile entry;
    entry.path = path;
    entry.hash = std::wstring(hash.begin(), hash.end());
    entry.size = size;
    entry.check_exist_only = checkExistOnly;
    return entry;
}

std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

TEST(IsUpdateNeeded, ComparesSizeThenDigestPrefix)
{
    UpdateTestProduct product;
    ASSERT_TRUE(product.Install(L"app\\a.dll", kContent));
    const std::string digest = Sha512Of(kContent);
    const std::int64_t size = static_cast<std::int64_t>(kContent.size());
    const std::string sameSizeOther = Sha512Of(std::string(kContent.size(), 'z'));

    struct Case
    {
        const char* name;
        kovex::_FileInfoFile entry;
        bool needed;
    };
    const Case cases[] = {
        {"current", Entry(L"%USER%\\app\\a.dll", digest, size), false},
        {"macro in lower case", Entry(L"%user%\\app\\a.dll", digest, size), false},
        {"missing target", Entry(L"%USER%\\app\\missing.dll", digest, size), true},
        {"size differs", Entry(L"%USER%\\app\\a.dll", digest, size + 1), true},
        {"same size, other digest", Entry(L"%USER%\\app\\a.dll", sameSizeOther, size), true},
        {"hash longer than the digest", Entry(L"%USER%\\app\\a.dll", digest + "00", size), false},
        {"hash shorter than the digest", Entry(L"%USER%\\app\\a.dll", digest.substr(0, 64), size), true},
        {"upper-case hash", Entry(L"%USER%\\app\\a.dll", Upper(digest), size), true},
        {"check exist only, target differs", Entry(L"%USER%\\app\\a.dll", sameSizeOther, size + 5, true),
         false},
        {"check exist only, target missing", Entry(L"%USER%\\app\\missing.dll", digest, size, true), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsUpdateNeeded(c.entry), c.needed) << c.name;
}

// A target of the right size that cannot be read is left alone; one of another size is not.
TEST(IsUpdateNeeded, UnreadableTargetOfTheRightSizeCountsAsCurrent)
{
    UpdateTestProduct product;
    ASSERT_TRUE(product.Install(L"app\\locked.dll", kContent));
    const test_support::UniqueHandle lock(::CreateFileW(product.Installed(L"app\\locked.dll").c_str(),
                                                        GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_NE(lock.get(), INVALID_HANDLE_VALUE);
    const std::string other = Sha512Of("something else entirely");
    const std::int64_t size = static_cast<std::int64_t>(kContent.size());
    EXPECT_FALSE(IsUpdateNeeded(Entry(L"%USER%\\app\\locked.dll", other, size)));
    EXPECT_TRUE(IsUpdateNeeded(Entry(L"%USER%\\app\\locked.dll", other, size + 1)));
}

} // namespace

namespace
{

// The paths of the "Check exist only" lines in `log`, in their order.
std::vector<std::wstring> ExistOnlyLines(const std::string& log)
{
    const std::string prefix = "Check exist only, skip update:  ";
    std::vector<std::wstring> paths;
    for (std::size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1))
    {
        const std::size_t start = at + prefix.size();
        const std::string path = log.substr(start, log.find("\r\n", start) - start);
        paths.emplace_back(path.begin(), path.end());
    }
    return paths;
}

// A manifest of many entries in every state, checked on several threads: exactly the entries that
// need an update come back, each once, in the order of the manifest's file map, whatever the
// number of threads, and so do the log lines of the entries that only need to exist. Large and
// small files alternate so that each thread's buffer holds a longer file's bytes when it reads a
// shorter one, and so that the threads finish their files out of the map's order.
TEST(SelectEntriesToUpdate, SameSelectionInFileMapOrderOnAnyNumberOfThreads)
{
    UpdateTestProduct product;
    kovex::FileInfo manifest;
    std::vector<std::wstring> expected; // paths, in no particular order yet
    std::vector<std::wstring> existOnly;
    for (int i = 0; i < 60; ++i)
    {
        const std::wstring name = L"app\\f" + std::to_wstring(i) + L".bin";
        const std::string content(i % 3 == 0 ? 1100000 + i : 40 + i, static_cast<char>('a' + i % 26));
        const std::string other(content.size(), 'Z');
        const std::int64_t size = static_cast<std::int64_t>(content.size());
        struct State
        {
            bool install;
            std::string hash;
            std::int64_t size;
            bool checkExistOnly;
            bool needed;
        };
        const State states[] = {
            {true, Sha512Of(content), size, false, false},     // current
            {false, Sha512Of(content), size, false, true},     // missing
            {true, Sha512Of(content), size + 1, false, true},  // size differs
            {true, Sha512Of(other), size, false, true},        // same size, other digest
            {true, Sha512Of(other), size + 9, true, false},    // check exist only, present
        };
        const State& state = states[i % 5];
        if (state.install)
        {
            ASSERT_TRUE(product.Install(name, content));
        }
        const std::wstring path = L"%USER%\\" + name;
        manifest.filelist.emplace(path, Entry(path, state.hash, state.size, state.checkExistOnly));
        if (state.needed)
            expected.push_back(path);
        if (state.checkExistOnly)
            existOnly.push_back(path);
    }
    std::vector<std::wstring> inMapOrder;
    std::vector<std::wstring> existOnlyInMapOrder;
    for (const auto& item : manifest.filelist)
    {
        if (std::find(expected.begin(), expected.end(), item.first) != expected.end())
            inMapOrder.push_back(item.first);
        if (std::find(existOnly.begin(), existOnly.end(), item.first) != existOnly.end())
            existOnlyInMapOrder.push_back(item.first);
    }

    for (unsigned threads : {1u, 2u, 4u, 64u})
    {
        const test_support::DailyLogTail log;
        std::vector<std::wstring> selected;
        for (const kovex::_FileInfoFile& entry : SelectEntriesToUpdate(manifest, threads))
            selected.push_back(entry.path);
        EXPECT_EQ(selected, inMapOrder) << threads << " threads";
        EXPECT_EQ(ExistOnlyLines(log.Text()), existOnlyInMapOrder) << threads << " threads";
    }
    EXPECT_TRUE(SelectEntriesToUpdate(kovex::FileInfo(), 4).empty());

    // What runs beside the checks fails: the threads still end first, then its exception comes.
    bool ran = false;
    EXPECT_THROW(SelectEntriesToUpdate(manifest, 4,
                                       [&] {
                                           ran = true;
                                           throw std::runtime_error("lookup failed");
                                       }),
                 std::runtime_error);
    EXPECT_TRUE(ran);
}

} // namespace
