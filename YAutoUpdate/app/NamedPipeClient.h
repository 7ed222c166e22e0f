#pragma once
// A small message client for a local named-pipe server: it connects to "\\.\pipe\<server>",
// introduces itself with its own name, sends framed messages and reassembles the frames the
// server sends back on a reader thread. Depends on nothing else of the launcher.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// One frame on the wire: this header, packed and little-endian, then `length` payload bytes.
#pragma pack(push, 1)
struct PipeFrameHeader
{
    std::uint32_t code;     // 0 in every frame this client sends
    std::int64_t timeStamp; // milliseconds since 1970-01-01 00:00 UTC when the frame was built
    std::uint32_t kind;     // PIPE_KIND_REQUEST or PIPE_KIND_CLIENT_NAME
    std::uint8_t encoded;   // 1 when the payload went through the codec
    std::uint32_t length;   // payload bytes
};
#pragma pack(pop)
static_assert(sizeof(PipeFrameHeader) == 21, "the frame header is 21 bytes on the wire");

constexpr std::uint32_t PIPE_KIND_REQUEST = 0;
constexpr std::uint32_t PIPE_KIND_CLIENT_NAME = 1;

// Frames from the server longer than this end the reader: a peer cannot make it hold more.
constexpr std::uint64_t PIPE_MAX_FRAME_BYTES = 16ull * 1024 * 1024;

// Transforms payloads in both directions; shared between the client and its reader.
class IPipeMessageCodec
{
public:
    virtual ~IPipeMessageCodec() = default;
    virtual std::string Encode(const char* data, size_t length, std::int64_t timeStamp) = 0;
    virtual std::string Decode(const std::string& payload, std::int64_t timeStamp) = 0;
};

// Runs on the reader thread for each whole frame: its code, the server name, the payload.
using PipeMessageHandler =
    std::function<void(std::uint32_t code, const std::wstring& serverName, const char* data, size_t length)>;

// Decides, before anything is sent, whether the process behind an opened pipe may receive
// this client's messages: 0 to go on, else the Win32 error that Connect returns.
using PipeServerCheck = std::function<DWORD(HANDLE pipe)>;

class NamedPipeClient
{
public:
    // A write that has not completed after `sendLimitMs` is cancelled and fails with
    // ERROR_TIMEOUT, so a server that never reads cannot hold the sender. A pipe that stays busy
    // is given up after `busyLimitMs` in all, so a server that never frees an instance cannot
    // hold the connecting caller either.
    explicit NamedPipeClient(DWORD sendLimitMs = DEFAULT_SEND_LIMIT_MS, DWORD busyLimitMs = BUSY_LIMIT_MS);
    ~NamedPipeClient();
    NamedPipeClient(const NamedPipeClient&) = delete;
    NamedPipeClient& operator=(const NamedPipeClient&) = delete;

    // Opens the pipe (identification-level impersonation only), asks `serverCheck` (if any)
    // about the server, starts the reader and sends `ownName` as the first frame. A busy pipe
    // is waited for up to 20 s per attempt and busyLimitMs in all, then fails with
    // ERROR_PIPE_BUSY (or the error of the last wait). Returns 0 or a Win32 error code; nothing is
    // open after a failure. Throws std::system_error when the reader thread cannot be started.
    DWORD Connect(const std::wstring& serverName, const std::wstring& ownName,
                  PipeMessageHandler handler = nullptr, std::shared_ptr<IPipeMessageCodec> codec = nullptr,
                  PipeServerCheck serverCheck = nullptr);

    // Sends one frame of `kind` with `length` bytes of `data`. Returns 0 or a Win32 error code;
    // after a send that timed out, every later send of the connection fails with ERROR_TIMEOUT.
    DWORD Send(const void* data, std::uint32_t length, std::uint32_t kind);

    // Stops and joins the reader (std::system_error with resource_deadlock_would_occur when
    // called from the handler), then closes the pipe. Returns 0.
    DWORD Close();

    static constexpr DWORD DEFAULT_SEND_LIMIT_MS = 10000;
    static constexpr DWORD BUSY_WAIT_MS = 20000;
    static constexpr DWORD BUSY_LIMIT_MS = 10000;

private:
    void StartReader(const std::wstring& serverName, PipeMessageHandler handler);
    static void ReaderThread(HANDLE pipe, HANDLE stopEvent, std::shared_ptr<std::atomic<bool>> stopRequest,
                             std::wstring serverName, PipeMessageHandler handler,
                             std::shared_ptr<IPipeMessageCodec> codec);

    std::recursive_mutex m_lock;
    HANDLE m_pipe = nullptr;
    HANDLE m_stopEvent = nullptr;
    std::wstring m_ownName;
    std::thread m_reader;
    std::shared_ptr<std::atomic<bool>> m_stopRequest;
    std::shared_ptr<IPipeMessageCodec> m_codec;
    DWORD m_sendLimitMs;
    DWORD m_busyLimitMs;
    bool m_sendCancelled = false;
};

// Milliseconds since 1970-01-01 00:00 UTC, from the precise system time.
std::int64_t PipeTimeStampNow() noexcept;
