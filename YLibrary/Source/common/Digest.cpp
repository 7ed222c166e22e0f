#include "Digest.h"

#include "Md5.h"
#include "ScopedHandle.h"
#include "Sha1.h"
#include "Sha2.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

namespace YCommon
{
namespace
{

// Large enough that the per-read cost of the system call vanishes next to the hashing, small
// enough to stay in the cache; one buffer per call keeps the memory use independent of the file.
constexpr DWORD FILE_READ_CHUNK = 1024 * 1024;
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

// Two buffers that a reader thread fills while the hashing thread empties the other one, so that
// the time of the reads hides behind the hashing instead of adding to it.
class CChunkPipeline
{
public:
    explicit CChunkPipeline(HANDLE file) noexcept : m_file(file) {}

    bool Allocate() noexcept
    {
        for (Chunk& chunk : m_chunks)
        {
            chunk.data.reset(new (std::nothrow) BYTE[FILE_READ_CHUNK]);
            if (!chunk.data)
                return false;
        }
        return true;
    }

    // Reads until the end of the file, a failed read, or Stop(); one chunk at a time in turn.
    void ReadAll() noexcept
    {
        for (size_t i = 0;; i ^= 1)
        {
            Chunk& chunk = m_chunks[i];
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] { return !chunk.full || m_stopped; });
                if (m_stopped)
                    return;
            }
            DWORD read = 0;
            const bool ok = ::ReadFile(m_file, chunk.data.get(), FILE_READ_CHUNK, &read, nullptr) != FALSE;
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!ok || read == 0)
            {
                m_failed = !ok;
                m_finished = true;
            }
            else
            {
                chunk.size = read;
                chunk.full = true;
            }
            m_changed.notify_all();
            if (m_finished)
                return;
        }
    }

    // Hands each chunk to the algorithm in file order. False when a read failed.
    bool HashAll(CHashAlgorithm& algorithm)
    {
        for (size_t i = 0;; i ^= 1)
        {
            Chunk& chunk = m_chunks[i];
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] { return chunk.full || m_finished; });
                if (!chunk.full)
                    return !m_failed;
            }
            algorithm.Update(chunk.data.get(), chunk.size);
            std::lock_guard<std::mutex> lock(m_mutex);
            chunk.full = false;
            m_changed.notify_all();
        }
    }

    void Stop() noexcept
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        m_changed.notify_all();
    }

private:
    struct Chunk
    {
        std::unique_ptr<BYTE[]> data;
        DWORD size = 0;
        bool full = false;
    };

    HANDLE m_file;
    Chunk m_chunks[2];
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_finished = false;
    bool m_failed = false;
    bool m_stopped = false;
};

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

// Reads and hashes in turn on the calling thread, `chunk` bytes at a time.
bool HashFileInTurn(HANDLE file, DWORD chunk, CHashAlgorithm& algorithm)
{
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[chunk]);
    if (!buffer)
        return false;
    return HashFileThrough(file, buffer.get(), chunk, algorithm);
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
bool HashFile(const CString& path, CHashAlgorithm& algorithm)
{
    CScopedFileHandle file = OpenForHashing(path);
    if (!file)
        return false;

    // A small file gets a buffer of its size and no reader thread: a fresh 1 MiB buffer costs far
    // more than hashing a few kilobytes (measured: about 17 ms a call under Wine), and the update
    // selection hashes every installed file. The file may still grow: the loop reads to its end.
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file.Get(), &size) && size.QuadPart < static_cast<LONGLONG>(FILE_READ_CHUNK))
        return HashFileInTurn(file.Get(), static_cast<DWORD>(size.QuadPart) + SMALL_FILE_SLACK, algorithm);

    CChunkPipeline pipeline(file.Get());
    if (!pipeline.Allocate())
        return false;
    std::thread reader;
    try
    {
        reader = std::thread([&pipeline] { pipeline.ReadAll(); });
    }
    catch (const std::system_error&)
    {
        // No thread to spare: read and hash in turn on this one.
        pipeline.Stop();
        return HashFileInTurn(file.Get(), FILE_READ_CHUNK, algorithm);
    }
    const bool complete = pipeline.HashAll(algorithm);
    pipeline.Stop();
    reader.join();
    return complete;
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
    // A small file needs no more than its size; the file may still grow: the loop reads to its end.
    LARGE_INTEGER size{};
    size_t wanted = FILE_READ_CHUNK;
    if (::GetFileSizeEx(file.Get(), &size) && size.QuadPart < static_cast<LONGLONG>(FILE_READ_CHUNK))
        wanted = static_cast<size_t>(size.QuadPart) + SMALL_FILE_SLACK;
    if (buffer.size() < wanted)
        buffer.resize(wanted);
    CSha512 algorithm(512);
    if (!HashFileThrough(file.Get(), buffer.data(), static_cast<DWORD>(std::min<size_t>(buffer.size(), FILE_READ_CHUNK)),
                         algorithm))
        return CString();
    uint8_t digest[64];
    algorithm.Final(digest);
    return WidenHex(CStringA(ToLowerHex(digest, algorithm.DigestSize()).c_str()));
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
