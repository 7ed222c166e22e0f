#pragma once
// What a user could put under a name in a folder of theirs that a launcher with more rights
// clears (the download cache), and what a link there may lead to. A test plants names, runs the
// launcher, and checks that it went on and that nothing a link leads to was touched.
#include "file_bytes.h"
#include "file_links.h"
#include "scratch_folder.h"
#include "unique_handle.h"
#include "wine_paths.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace test_support
{

// A file, and a folder with a file in it, each last read long ago, in a scratch folder of their
// own: whatever reads, writes, makes, moves or deletes anything there shows.
class LinkTargets
{
public:
    LinkTargets()
    {
        m_made = WriteFileBytes(File(), "keep") && ::CreateDirectoryW(Folder().c_str(), nullptr) &&
                 WriteFileBytes(Inside(), "inside");
        for (const std::wstring& path : {File(), Inside(), Folder()})
            m_made = m_made && SetLastAccess(path);
    }

    bool Made() const { return m_made; }
    std::wstring File() const { return m_folder / L"victim.bin"; }
    std::wstring Folder() const { return m_folder / L"victim-folder"; }
    // A name there that nothing has, for a link that leads nowhere.
    std::wstring Missing() const { return m_folder / L"missing.bin"; }

    void ExpectUntouched() const
    {
        // The times first: listing a folder reads it.
        for (const std::wstring& path : {File(), Inside(), Folder()})
        {
            WIN32_FILE_ATTRIBUTE_DATA data{};
            ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
            EXPECT_EQ(::CompareFileTime(&data.ftLastAccessTime, &kLongAgo), 0)
                << "read: " << wine_paths_detail::ToUtf8(path);
        }
        EXPECT_EQ(FolderEntries(m_folder.Path()), (std::vector<std::wstring>{L"victim-folder", L"victim.bin"}));
        EXPECT_EQ(FolderEntries(Folder()), std::vector<std::wstring>{L"inside.bin"});
        EXPECT_EQ(ReadFileBytes(File()), "keep");
        EXPECT_EQ(ReadFileBytes(Inside()), "inside");
    }

private:
    static constexpr FILETIME kLongAgo{0x256D4000, 0x01BF53EB}; // 2000-01-01

    std::wstring Inside() const { return Folder() + L"\\inside.bin"; }
    static bool SetLastAccess(const std::wstring& path)
    {
        const UniqueHandle entry(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return entry.get() != INVALID_HANDLE_VALUE && ::SetFileTime(entry.get(), nullptr, &kLongAgo, nullptr);
    }

    const ScratchFolder m_folder{L"link-targets"};
    bool m_made = false;
};

enum class PlantedName
{
    Folder,
    FolderWithAFile,
    LinkToAFolder,
    LinkThatLeadsNowhere,
    LinkToAFile,
    // A file of other bytes that someone else holds open for its attributes alone, which needs no
    // right on the file and shares nothing.
    FileHeldForItsAttributes,
    // A file that someone else deleted while they, or another, hold it open.
    FileKeptDeletePending,
};

inline const char* Describe(PlantedName name)
{
    switch (name)
    {
    case PlantedName::Folder:
        return "a folder";
    case PlantedName::FolderWithAFile:
        return "a folder with a file in it";
    case PlantedName::LinkToAFolder:
        return "a link to a folder";
    case PlantedName::LinkThatLeadsNowhere:
        return "a link that leads nowhere";
    case PlantedName::LinkToAFile:
        return "a link to a file";
    case PlantedName::FileHeldForItsAttributes:
        return "a file that someone holds open for its attributes";
    case PlantedName::FileKeptDeletePending:
        return "a file that someone keeps delete pending";
    }
    return "?";
}

// Plants names that lead to `targets`, and keeps what must stay for them (the links, removed by
// their own names; the handles that hold names) until Clear or its end. Declare it after the
// folders that hold the names: removing such a folder's tree would otherwise reach through a link.
class NamePlanter
{
public:
    explicit NamePlanter(const LinkTargets& targets) : m_targets(targets) {}
    ~NamePlanter() { Clear(); }
    NamePlanter(const NamePlanter&) = delete;
    NamePlanter& operator=(const NamePlanter&) = delete;

    // True when `name` stands at `path`.
    bool Plant(PlantedName name, const std::wstring& path)
    {
        switch (name)
        {
        case PlantedName::Folder:
            return ::CreateDirectoryW(path.c_str(), nullptr) != FALSE;
        case PlantedName::FolderWithAFile:
            return ::CreateDirectoryW(path.c_str(), nullptr) && WriteFileBytes(path + L"\\inside", "planted");
        case PlantedName::LinkToAFolder:
            return Link(path, m_targets.Folder(), true);
        case PlantedName::LinkThatLeadsNowhere:
            // Made while its target exists; then the target goes.
            return WriteFileBytes(m_targets.Missing(), "") && Link(path, m_targets.Missing(), false) &&
                   ::DeleteFileW(m_targets.Missing().c_str());
        case PlantedName::LinkToAFile:
            return Link(path, m_targets.File(), false);
        case PlantedName::FileHeldForItsAttributes:
            return WriteFileBytes(path, "other bytes") && Hold(path, FILE_READ_ATTRIBUTES, 0);
        case PlantedName::FileKeptDeletePending:
            return WriteFileBytes(path, "other bytes") &&
                   Hold(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE) &&
                   ::DeleteFileW(path.c_str());
        }
        return false;
    }

    // Removes the links and closes the handles.
    void Clear()
    {
        m_links.clear();
        m_holders.clear();
    }

private:
    bool Link(const std::wstring& link, const std::wstring& target, bool isFolder)
    {
        m_links.push_back(std::make_unique<PlantedLink>(link, target, isFolder));
        return m_links.back()->Made();
    }
    bool Hold(const std::wstring& path, DWORD access, DWORD share)
    {
        m_holders.emplace_back(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr));
        return m_holders.back().get() != INVALID_HANDLE_VALUE;
    }

    const LinkTargets& m_targets;
    std::vector<std::unique_ptr<PlantedLink>> m_links;
    std::vector<UniqueHandle> m_holders;
};

} // namespace test_support
