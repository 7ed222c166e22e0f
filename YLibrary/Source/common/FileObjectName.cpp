/*
 * Gets a file's NT object name by opening it with no access rights and querying NtQueryObject into
 * a 64 KiB buffer. ReadCountedString then reads the counted string against that buffer and its
 * size. The path-only form loads the ntdll functions and turns a std::runtime_error from that
 * lookup into empty text.
 */
#include "FileObjectName.h"

#include "ScopedHandle.h"

#include <stdexcept>
#include <vector>

namespace YCommon
{

namespace
{
constexpr ULONG NAME_BUFFER_SIZE = 65536;
} // namespace

std::wstring QueryDiskFileName(const NtQueryFunctions& functions, HANDLE file, BYTE* buffer, ULONG bufferSize)
{
    // Only disk files: a name query on a pipe or a console can wait forever.
    if (::GetFileType(file) != FILE_TYPE_DISK)
        return {};
    ::ZeroMemory(buffer, bufferSize);
    // The whole buffer is offered and no return length is asked for; a negative status is an
    // NTSTATUS failure.
    const LONG status =
        functions.NtQueryObject(file, OBJECT_NAME_INFORMATION_CLASS, buffer, bufferSize, nullptr);
    if (status < 0 || bufferSize < sizeof(UNICODE_STRING))
        return {};
    return ReadCountedString(*reinterpret_cast<const UNICODE_STRING*>(buffer), buffer, bufferSize);
}

std::wstring GetFileObjectName(const NtQueryFunctions& functions, const CString& path)
{
    CScopedFileHandle file(::CreateFileW(path.GetString(), 0,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file)
        return {};
    std::vector<BYTE> buffer(NAME_BUFFER_SIZE);
    return QueryDiskFileName(functions, file.Get(), buffer.data(), NAME_BUFFER_SIZE);
}

std::wstring GetFileObjectName(const CString& path)
{
    try
    {
        return GetFileObjectName(LoadNtQueryFunctions(), path);
    }
    catch (const std::runtime_error&)
    {
        return {};
    }
}

} // namespace YCommon
