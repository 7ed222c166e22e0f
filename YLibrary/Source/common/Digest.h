#pragma once
// Digests of buffers and files as hexadecimal text: MD5, SHA-1, SHA-256, SHA-384, SHA-512.

#include "HashAlgorithm.h"

#include <windows.h>
#include <atlstr.h>

#include <vector>

namespace YCommon
{

constexpr int DIGEST_ALGORITHM_MD5 = 1;
constexpr int DIGEST_ALGORITHM_SHA1 = 2;
constexpr int DIGEST_ALGORITHM_SHA2 = 3; // digest length in DigestRequest::bits: 256, 384 or 512

constexpr int DIGEST_SOURCE_BUFFER = 1;
constexpr int DIGEST_SOURCE_FILE = 2;

struct DigestRequest
{
    int algorithm = 0;
    int bits = 0;
    int source = 0;
    const BYTE* data = nullptr; // source DIGEST_SOURCE_BUFFER: the input
    int length = 0;             // source DIGEST_SOURCE_BUFFER: input bytes; negative is refused
    CString path;               // source DIGEST_SOURCE_FILE: the file
};

// Lower-case hexadecimal digest of the request's input: 32 characters for MD5, 40 for SHA-1,
// bits / 4 for SHA-2. Empty for an unknown algorithm, source or SHA-2 length, a negative or
// unbacked buffer length, an empty path, a file that cannot be opened, or a read error part-way.
CStringA ComputeDigest(const DigestRequest& request);

// MD5 of length bytes at data as 32 lower-case hexadecimal characters; empty when length < 0.
CStringA GetMD5OfBuffer(const void* data, int length);

// SHA-512 of the file's content as 128 lower-case hexadecimal characters, or empty when the path
// is empty or the file cannot be opened or read to its end. Streams the file in constant memory.
CString GetSHA512OfFile(const CString& path);

// The same digest, read and hashed in turn on the calling thread through `buffer`, which grows to
// at most 1 MiB and is kept for the next call: for a caller that hashes many files on threads of
// its own, where a reader thread and fresh buffers per file would cost more than the hashing.
// Throws std::bad_alloc when the buffer cannot grow.
CString GetSHA512OfFileThrough(const CString& path, std::vector<BYTE>& buffer);

// SHA-512 of everything an open file holds, read through `file` (read access) from its start, as
// 128 lower-case hexadecimal characters; empty when a read fails.
CString GetSHA512OfOpenFile(HANDLE file);

// What `algorithm` was fed, finished, as lower-case hexadecimal text.
CString FinishAsLowerHex(CHashAlgorithm& algorithm);

// The 8 bytes at bytes, in memory order, as 16 upper-case hexadecimal characters.
CStringA BytesToHex(const BYTE* bytes);

} // namespace YCommon
