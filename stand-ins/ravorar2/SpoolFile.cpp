#include "SpoolFile.h"

#include "SafeFolderFiles.h"

namespace ravorar2
{

bool SpoolFile::OpenFor(const std::wstring& path)
{
    if (m_handle != INVALID_HANDLE_VALUE && path == m_path)
        return true;
    Close();
    const size_t separator = path.find_last_of(L"\\/");
    if (path.empty() || separator == std::wstring::npos)
        return false;
    // The log root is the user's folder, and the logging process may have more rights: the
    // folders are made, and the file opened, without following a link planted on the way.
    // Append-only access makes every write land at the current end, also across processes.
    m_handle = YCommon::OpenFileInFolder(path.substr(0, separator).c_str(), path.substr(separator + 1).c_str(),
                                         FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         OPEN_ALWAYS, YCommon::MissingFolders::Create)
                   .Release();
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
