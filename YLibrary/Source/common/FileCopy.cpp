/*
 * Copies a file's bytes between two handles through one heap buffer of COPY_CHUNK bytes, with
 * reads and writes made through a FileByteIo table that defaults to the system's own.
 * CopyFileBytes rewinds the source, then loops until a read returns no bytes. Stop records the
 * failing side and makes sure a failure never returns 0.
 */
#include "FileCopy.h"

#include <memory>
#include <new>

namespace YCommon
{

namespace
{

constexpr DWORD COPY_CHUNK = 256 * 1024;

DWORD Stop(CopyFailure* failure, CopyFailure side, DWORD error)
{
    if (failure != nullptr)
        *failure = side;
    // A failure that left no system code still returns nonzero: ERROR_WRITE_FAULT for the write
    // side, ERROR_READ_FAULT for the read side.
    return error != ERROR_SUCCESS ? error : static_cast<DWORD>(side == CopyFailure::Write ? ERROR_WRITE_FAULT
                                                                                          : ERROR_READ_FAULT);
}

} // namespace

const FileByteIo& SystemFileByteIo() noexcept
{
    static const FileByteIo io{::ReadFile, ::WriteFile};
    return io;
}

DWORD RewindFile(HANDLE file)
{
    const LARGE_INTEGER start{};
    return ::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) ? ERROR_SUCCESS : ::GetLastError();
}

DWORD CopyFileBytes(HANDLE source, HANDLE target, const FileByteIo& io, CHashAlgorithm* hash, CopyFailure* failure,
                    std::uint64_t limit)
{
    if (failure != nullptr)
        *failure = CopyFailure::None;
    const DWORD rewound = RewindFile(source);
    if (rewound != ERROR_SUCCESS)
        return Stop(failure, CopyFailure::Read, rewound);
    const std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[COPY_CHUNK]);
    if (!buffer)
        return Stop(failure, CopyFailure::Read, ERROR_NOT_ENOUGH_MEMORY);
    // Each read asks for at most one byte beyond the limit: enough to tell that the source is
    // longer, and a source that never ends is read no further.
    std::uint64_t left = limit;
    for (;;)
    {
        // With limit 10, left is 10 and the read asks for 11 bytes, so getting 11 shows the source
        // is longer. With WHOLE_FILE, left is never below a chunk, so left + 1 is never computed
        // and each read asks for a whole chunk.
        const DWORD wanted = left < COPY_CHUNK ? static_cast<DWORD>(left + 1) : COPY_CHUNK;
        DWORD read = 0;
        if (!io.ReadFile(source, buffer.get(), wanted, &read, nullptr))
            return Stop(failure, CopyFailure::Read, ::GetLastError());
        if (read == 0)
            return ERROR_SUCCESS;
        if (read > left)
            return Stop(failure, CopyFailure::Read, ERROR_FILE_TOO_LARGE);
        // Left is never reduced for WHOLE_FILE, so an unbounded copy never hits the read > left
        // stop.
        if (limit != WHOLE_FILE)
            left -= read;
        DWORD written = 0;
        if (!io.WriteFile(target, buffer.get(), read, &written, nullptr))
            return Stop(failure, CopyFailure::Write, ::GetLastError());
        if (written != read)
            return Stop(failure, CopyFailure::Write, ERROR_WRITE_FAULT);
        // The hash is fed only bytes whose write has fully succeeded.
        if (hash != nullptr)
            hash->Update(buffer.get(), written);
    }
}

} // namespace YCommon
