#pragma once
// A fresh folder under the temporary folder (or another parent) for one test, removed with
// everything in it when the test is done with it.
#include "unique_handle.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <system_error>

namespace test_support
{

// Removes `folder` (an absolute path) with everything in it, as far as it goes: what cannot be
// removed (a file that a process holds open, for one) stays, with the folders above it. Each
// entry is tried once, so the call always ends; std::filesystem::remove_all was seen to spin
// under Wine on a file still held open and on a name that ends in a space.
inline void RemoveTree(const std::wstring& folder)
{
    // The "\\?\" form takes names as they are; the plain form drops trailing spaces and dots.
    const std::wstring literal = folder.rfind(L"\\\\?\\", 0) == 0 ? folder : L"\\\\?\\" + folder;
    WIN32_FIND_DATAW entry{};
    const HANDLE first = ::FindFirstFileW((literal + L"\\*").c_str(), &entry);
    if (first != INVALID_HANDLE_VALUE)
    {
        const UniqueFindHandle find(first);
        do
        {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = literal + L"\\" + name;
            const bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            // A link to a folder goes itself; what it points at is not the test's.
            const bool isLink = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            if (isFolder && !isLink)
                RemoveTree(path);
            else if (isFolder)
                ::RemoveDirectoryW(path.c_str());
            else
                ::DeleteFileW(path.c_str());
        } while (::FindNextFileW(first, &entry));
    }
    ::RemoveDirectoryW(literal.c_str());
}

// The root of the system's drive ("C:\"): a place outside every user's profile, where the
// temporary folder lies inside one.
inline std::wstring SystemDriveRoot()
{
    wchar_t windows[MAX_PATH] = {};
    const UINT length = ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
    return length >= 3 && length < MAX_PATH ? std::wstring(windows, 3) : std::wstring(L"C:\\");
}

class ScratchFolder
{
public:
    // In `parent` (a folder with its trailing "\"), or in the temporary folder when it is empty.
    // Throws std::system_error when the folder cannot be created.
    explicit ScratchFolder(const std::wstring& tag = L"test", const std::wstring& parent = std::wstring())
    {
        static std::atomic<unsigned> s_counter{0};
        wchar_t temp[MAX_PATH + 1] = {};
        const DWORD length = parent.empty() ? ::GetTempPathW(MAX_PATH + 1, temp) : 0;
        if (parent.empty() && (length == 0 || length > MAX_PATH))
            throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                    "no temporary folder");
        m_path = parent.empty() ? std::wstring(temp, length) : parent;
        if (m_path.back() != L'\\')
            m_path += L'\\';
        const std::wstring base = m_path + L"yau-" + tag + L"-" +
                                  std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(++s_counter);
        // Wine reuses process ids: what an earlier run left under the same name goes first, and
        // where something of it cannot go (a file another process still holds), the folder
        // takes the next free name instead.
        for (unsigned attempt = 0;; ++attempt)
        {
            m_path = attempt == 0 ? base : base + L"." + std::to_wstring(attempt);
            RemoveTree(m_path);
            if (::CreateDirectoryW(m_path.c_str(), nullptr))
                break;
            const DWORD error = ::GetLastError();
            if (error != ERROR_ALREADY_EXISTS || attempt == 20)
                throw std::system_error(static_cast<int>(error), std::system_category(),
                                        "cannot create a scratch folder");
        }
    }
    ~ScratchFolder() { RemoveTree(m_path); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder, without a trailing "\".
    const std::wstring& Path() const { return m_path; }
    // The folder followed by "\" and `relative`.
    std::wstring operator/(const std::wstring& relative) const { return m_path + L"\\" + relative; }

private:
    std::wstring m_path;
};

} // namespace test_support
