#pragma once
// The request head of the asynchronous HTTP client and the framing of a request body sent in
// chunks.
// Sockets first: <windows.h> alone brings the old socket header, which the new one clashes with.
#include <winsock2.h>

#include <atlstr.h>
#include <windows.h>

#include <cstdint>
#include <map>

namespace YNetwork
{

// Request headers by name. Names are exact (case-sensitive) and go out in byte order, so
// upper-case names come before lower-case ones.
using HTTP_HEADER_MAP = std::map<CStringA, CStringA>;

// The head text: "<method> <target> HTTP/1.1", "Host: <host>", every header of `headers` in
// key order and the empty line, each ended by CR LF. "User-Agent" and "Connection" that are
// missing or empty are first set in `headers` to "NetworkManager" and "Keep-Alive", and stay.
CStringA FormatRequestHead(const CStringA& method, const CStringA& target, const CStringA& host,
                           HTTP_HEADER_MAP& headers);

// The head of a request for `url`: the target is "/" and the encoded path of the URL (query
// kept, fragment dropped), and "Host" names the URL's host with ":" and the port unless the
// port is the scheme's default. `headers` as for FormatRequestHead.
CStringA BuildRequestHead(const CStringA& method, const CStringA& url, HTTP_HEADER_MAP& headers);

// The line that opens a chunk of nSize bytes: the size in upper-case hexadecimal and CR LF.
// A new[] buffer of nLength bytes without a NUL, released with delete[] once it was sent.
// Size 0 opens the last chunk.
BYTE* BuildChunkSizeLine(std::int64_t nSize, int& nLength);

// What follows the data of every chunk (and, after the last, empty chunk, ends the body).
inline constexpr char CHUNK_DATA_END[] = "\r\n";
inline constexpr int CHUNK_DATA_END_LENGTH = 2;

} // namespace YNetwork
