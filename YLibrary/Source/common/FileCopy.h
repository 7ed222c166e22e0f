#pragma once
// The one loop that moves a file's bytes from one open handle to another, in chunks.
#include "HashAlgorithm.h"

#include <windows.h>

#include <cstdint>

namespace YCommon
{

// The reads and writes of a copy: the system's own, or a caller's table that stands in for a
// system whose writes stop short.
struct FileByteIo
{
    BOOL(WINAPI* ReadFile)(HANDLE file, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped);
    BOOL(WINAPI* WriteFile)(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped);
};

const FileByteIo& SystemFileByteIo() noexcept;

// Which side of a copy stopped it.
enum class CopyFailure
{
    None,
    Read,
    Write,
};

// Moves the file pointer to the file's start. Returns 0 or the system error code.
DWORD RewindFile(HANDLE file);

// No bound on the bytes a copy moves.
constexpr std::uint64_t WHOLE_FILE = ~std::uint64_t{0};

// Copies everything `source` holds, from its start, to `target` at its current position; `hash`,
// when given, is fed every byte written. Returns 0 or the system error code (a write that moves
// fewer bytes than asked is ERROR_WRITE_FAULT); `failure` tells which side stopped it. A source
// that holds more than `limit` bytes stops the copy with ERROR_FILE_TOO_LARGE (a read failure)
// once one byte more than `limit` has been read, and no byte beyond `limit` is written.
DWORD CopyFileBytes(HANDLE source, HANDLE target, const FileByteIo& io = SystemFileByteIo(),
                    CHashAlgorithm* hash = nullptr, CopyFailure* failure = nullptr,
                    std::uint64_t limit = WHOLE_FILE);

} // namespace YCommon
