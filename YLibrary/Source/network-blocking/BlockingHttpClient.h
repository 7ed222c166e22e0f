#pragma once
// One HTTP/1.1 request on the calling thread: connect, TLS for "https", request, redirects,
// and the body into memory or into a file, all within one deadline. Nothing survives from one
// call to the next.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atlstr.h>

#include <cstdint>
#include <map>

namespace NetworkLibrary
{

// Options of one request and the outputs beside the body. The call writes m_nStatus and
// m_nRedirectsLeft and sets "User-Agent" and "Connection" in m_mapHeaders.
struct REQUEST_INFO
{
    REQUEST_INFO();
    ~REQUEST_INFO();

    // Sets one request header, replacing an earlier value of the same name.
    void SetHeader(const CStringA& name, const CStringA& value);

    int m_nStatus;                             // out: status of the last response head received
    std::int64_t m_nMaxMemory;                 // largest body accepted into memory
    int m_nRedirectsLeft;                      // redirects still followed
    CStringA m_strMethod;                      // request method
    std::map<CStringA, CStringA> m_mapHeaders; // extra headers, sent in byte order of names
    std::int64_t m_nBodyLength;                // bytes at m_pBody
    const unsigned char* m_pBody;              // sent right behind the head; owned by the caller
    CString m_strUploadFile;                   // sent after the head and body ...
    std::int64_t m_nUploadLength;              // ... this many bytes of it
    CString m_strDownloadFile;                 // when set, the body goes into this file, not memory
    std::int64_t m_nBufferCapacity;            // capacity of m_pBuffer
    unsigned char* m_pBuffer; // when set, the body goes here (never grown); owned by the caller
    std::int64_t m_nMaxFileSize; // largest body accepted into the download file; negative: no limit
    DWORD m_nTimeLimitMs;        // the whole call's time, redirects included; 0: GetBlockingTimeout()
    HANDLE m_hCancelEvent;       // once set, the call ends and fails; null: none; owned by the caller
};

// Performs the request. Returns the body in memory (a block the caller releases with free(),
// or m_pBuffer when set; a NUL follows the body when there is room), with its length in
// `size`. A body written into the download file returns null with the bytes written in
// `size`. Any failure returns null with `size` 0. A server that ends the connection in the
// middle of the body is no failure: the bytes received so far are returned. The status does
// not decide success: every status but 204, 304 and a followed redirect delivers its body.
// `options` may be null (default options). A redirect from "https" to another scheme is
// refused. Running out of time or being canceled fails the call, also in the middle of the body.
unsigned char* GetInternetData(CStringA url, std::int64_t& size, REQUEST_INFO* options);

// The same for a wide URL; it is percent-encoded from its UTF-16 form first (EncodeWideUrl), so
// characters outside the thread's ANSI code page survive.
unsigned char* GetInternetData(CString url, std::int64_t& size, REQUEST_INFO* options);

} // namespace NetworkLibrary
