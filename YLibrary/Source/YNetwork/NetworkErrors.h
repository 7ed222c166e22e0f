#pragma once
// The error flags of an asynchronous request. Sessions collect them while a request runs and
// the manager ORs them into the result when it completes the request; several may be set
// together. The values are fixed: callers and logs compare them as numbers.
// Sockets first: <windows.h> alone brings the old socket header, which the new one clashes with.
#include <winsock2.h>
#include <windows.h>

namespace YNetwork
{

enum : DWORD
{
    ERROR_NETWORK_NOT_STARTED = 0x1,          // the manager has no completion port
    ERROR_NETWORK_NO_SESSION_RESULT = 0x2,    // the session carries no result object
    ERROR_NETWORK_ALREADY_USED = 0x4,         // the session did I/O since it was handed out
    ERROR_NETWORK_CONNECT = 0x8,              // name lookup, socket, connect or proxy tunnel
    ERROR_NETWORK_SSL_INITIALIZE = 0x10,      // TLS credentials
    ERROR_NETWORK_SSL_CONNECT = 0x20,         // TLS handshake or server certificate
    ERROR_NETWORK_SEND_STOP = 0x40,           // sent on a stopped queue, or a send failed
    ERROR_NETWORK_ALREADY_COMPLETED = 0x80,   // bytes after the response was complete
    ERROR_NETWORK_ABNORMAL_CLOSE = 0x100,     // closed before the response was complete
    ERROR_NETWORK_CREATEFILE = 0x200,         // output file or file to send cannot be opened
    ERROR_NETWORK_READFILE = 0x400,           // reading a file being sent
    ERROR_NETWORK_INVALID_HEADER = 0x800,     // the response does not start with a status line
    ERROR_NETWORK_HEADER_SIZE_OVER = 0x1000,  // no end of header within 8,192 bytes
    ERROR_NETWORK_CHUNK_SIZE_OVER = 0x2000,   // chunk-size line longer than 8 characters
    ERROR_NETWORK_INVALID_CHUNK = 0x4000,     // malformed chunk framing
    ERROR_NETWORK_MEMORY_SIZE_OVER = 0x8000,  // a body delivery was refused
    ERROR_NETWORK_SSL_ENCRYPT = 0x10000,      // encrypting outgoing data
    ERROR_NETWORK_SSL_DECRYPT = 0x20000,      // decrypting incoming data
    ERROR_NETWORK_FORCE_CLOSE = 0x40000,      // force-closed after an I/O failure
    ERROR_NETWORK_WAIT_TIMEOUT = 0x80000,     // no progress in time, or the deadline passed
    ERROR_NETWORK_PROXY_AUTH_FAIL = 0x100000, // the proxy refused the credentials
};

} // namespace YNetwork
