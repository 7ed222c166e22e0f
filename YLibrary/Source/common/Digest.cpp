#include "Digest.h"

#include "FileCopy.h"
#include "Md5.h"
#include "ScopedHandle.h"
#include "Sha1.h"
#include "Sha2.h"

#include <memory>
#include <new>
#include <string>

namespace YCommon
{
namespace
{

// Large enough that the per-read cost of the system call vanishes next to the hashing, small
// enough that a chunk is still in the cache when the hashing reads it back; one buffer per call
// keeps the memory use independent of the file.
constexpr DWORD FILE_READ_CHUNK = 256 * 1024;
// Beyond a small file's size, so that its end shows in the first reads.
constexpr DWORD SMALL_FILE_SLACK = 4096;

std::unique_ptr<CHashAlgorithm> MakeAlgorithm(int algorithm, int bits)
{
    switch (algorithm)
    {
    case DIGEST_ALGORITHM_MD5:
        return std::make_unique<CMd5>();
    case DIGEST_ALGORITHM_SHA1:
        return std::make_unique<CSha1>();
    case DIGEST_ALGORITHM_SHA2:
        if (bits == 256)
            return std::make_unique<CSha256>();
        if (bits == 384 || bits == 512)
            return std::make_unique<CSha512>(bits);
        return nullptr;
    default:
        return nullptr;
    }
}

// Reads and hashes in turn on the calling thread, through `size` bytes at `buffer`.
bool HashFileThrough(HANDLE file, BYTE* buffer, DWORD size, CHashAlgorithm& algorithm)
{
    for (;;)
    {
        DWORD read = 0;
        if (!::ReadFile(file, buffer, size, &read, nullptr))
            return false;
        if (read == 0)
            return true;
        algorithm.Update(buffer, read);
    }
}

// The read size for a file: a small file gets a buffer of its size, since a fresh large buffer
// costs far more than hashing a few kilobytes (measured: about 17 ms a call under Wine for
// 1 MiB) and the update selection hashes every installed file. The file may still grow: the
// reads go on to its end.
DWORD ReadChunkFor(HANDLE file)
{
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file, &size) && size.QuadPart < static_cast<LONGLONG>(FILE_READ_CHUNK))
        return static_cast<DWORD>(size.QuadPart) + SMALL_FILE_SLACK;
    return FILE_READ_CHUNK;
}

// Other processes may hold the file open for writing, or move it aside, while we read.
CScopedFileHandle OpenForHashing(const CString& path)
{
    return CScopedFileHandle(::CreateFileW(path.GetString(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                                           nullptr));
}

// Feeds the whole file to the algorithm. False when the file cannot be opened or a read fails:
// the digest of a file's first part must never pass for the digest of the file.
// Reads and hashing take turns on the calling thread. A reader thread handing chunks over was
// measured slower under load (about 340 against 490 MiB/s): every hand-off waits for the other
// thread to be scheduled, which costs more than the copy out of the page cache that it hides.
bool HashFile(const CString& path, CHashAlgorithm& algorithm)
{
    CScopedFileHandle file = OpenForHashing(path);
    if (!file)
        return false;

    const DWORD chunk = ReadChunkFor(file.Get());
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[chunk]);
    if (!buffer)
        return false;
    return HashFileThrough(file.Get(), buffer.get(), chunk, algorithm);
}

std::string ToLowerHex(const uint8_t* bytes, size_t count)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text(count * 2, '\0');
    for (size_t i = 0; i < count; ++i)
    {
        text[2 * i] = DIGITS[bytes[i] >> 4];
        text[2 * i + 1] = DIGITS[bytes[i] & 0x0f];
    }
    return text;
}

// Hexadecimal digits are ASCII: widen them one to one.
CString WidenHex(const CStringA& digest)
{
    std::wstring wide(digest.GetString(), digest.GetString() + digest.GetLength());
    return CString(wide.c_str());
}

} // namespace

CStringA ComputeDigest(const DigestRequest& request)
{
    std::unique_ptr<CHashAlgorithm> algorithm = MakeAlgorithm(request.algorithm, request.bits);
    if (!algorithm)
        return CStringA();

    switch (request.source)
    {
    case DIGEST_SOURCE_BUFFER:
        if (request.length < 0 || (request.data == nullptr && request.length != 0))
            return CStringA();
        algorithm->Update(request.data, static_cast<size_t>(request.length));
        break;
    case DIGEST_SOURCE_FILE:
        if (request.path.IsEmpty() || !HashFile(request.path, *algorithm))
            return CStringA();
        break;
    default:
        return CStringA();
    }

    uint8_t digest[64];
    algorithm->Final(digest);
    return CStringA(ToLowerHex(digest, algorithm->DigestSize()).c_str());
}

CString GetSHA512OfOpenFile(HANDLE file)
{
    CSha512 sha;
    const DWORD chunk = ReadChunkFor(file);
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[chunk]);
    if (!buffer || RewindFile(file) != ERROR_SUCCESS || !HashFileThrough(file, buffer.get(), chunk, sha))
        return CString();
    return FinishAsLowerHex(sha);
}

CString FinishAsLowerHex(CHashAlgorithm& algorithm)
{
    uint8_t digest[64];
    algorithm.Final(digest);
    return WidenHex(CStringA(ToLowerHex(digest, algorithm.DigestSize()).c_str()));
}

CStringA GetMD5OfBuffer(const void* data, int length)
{
    DigestRequest request;
    request.algorithm = DIGEST_ALGORITHM_MD5;
    request.source = DIGEST_SOURCE_BUFFER;
    request.data = static_cast<const BYTE*>(data);
    request.length = length;
    return ComputeDigest(request);
}

CString GetSHA512OfFile(const CString& path)
{
    DigestRequest request;
    request.algorithm = DIGEST_ALGORITHM_SHA2;
    request.bits = 512;
    request.source = DIGEST_SOURCE_FILE;
    request.path = path;
    return WidenHex(ComputeDigest(request));
}

CString GetSHA512OfFileThrough(const CString& path, std::vector<BYTE>& buffer)
{
    if (path.IsEmpty())
        return CString();
    CScopedFileHandle file = OpenForHashing(path);
    if (!file)
        return CString();
    const DWORD chunk = ReadChunkFor(file.Get());
    if (buffer.size() < chunk)
        buffer.resize(chunk);
    CSha512 algorithm(512);
    if (!HashFileThrough(file.Get(), buffer.data(), chunk, algorithm))
        return CString();
    return FinishAsLowerHex(algorithm);
}

CStringA BytesToHex(const BYTE* bytes)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    char text[17];
    for (int i = 0; i < 8; ++i)
    {
        text[2 * i] = DIGITS[bytes[i] >> 4];
        text[2 * i + 1] = DIGITS[bytes[i] & 0x0f];
    }
    text[16] = '\0';
    return CStringA(text);
}

} // namespace YCommon
