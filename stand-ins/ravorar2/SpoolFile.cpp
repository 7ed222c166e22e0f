#include "SpoolFile.h"

namespace ravorar2
{
namespace
{

void CreateParentFolders(const std::wstring& path)
{
    // CreateDirectoryW makes one level at a time; existing levels just fail.
    for (size_t pos = path.find_first_of(L"\\/", 3); pos != std::wstring::npos;
         pos = path.find_first_of(L"\\/", pos + 1))
        ::CreateDirectoryW(path.substr(0, pos).c_str(), nullptr);
}

} // namespace

bool SpoolFile::OpenFor(const std::wstring& path)
{
    if (m_handle != INVALID_HANDLE_VALUE && path == m_path)
        return true;
    Close();
    if (path.empty())
        return false;
    CreateParentFolders(path);
    // Append-only access makes every write land at the current end, also across processes.
    m_handle =
        ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_handle == INVALID_HANDLE_VALUE)
        return false;
    m_path = path;
    return true;
}

bool SpoolFile::Append(const std::string& bytes)
{
    if (m_handle == INVALID_HANDLE_VALUE)
        return false;
    if (bytes.empty())
        return true;
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(bytes.size());
    return ::WriteFile(m_handle, bytes.data(), size, &written, nullptr) && written == size;
}

void SpoolFile::Close()
{
    if (m_handle != INVALID_HANDLE_VALUE)
        ::CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    m_path.clear();
}

} // namespace ravorar2
