/*
 * The client end of a framed named-pipe protocol. Connect opens the server's pipe, waiting a
 * bounded time while every instance is busy. It lets an optional check reject the server, then
 * starts a reader thread and sends the client's own name as the first frame. Send writes one
 * header-plus-payload frame under the lock, encodes the payload when a codec is set, and gives up
 * after the send limit. The reader thread gathers bytes, splits them into frames and hands each
 * one to the handler. Close stops the reader through a shared event and flag before it closes the
 * pipe, so it cannot run on the reader thread.
 */
#include "NamedPipeClient.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace
{

const wchar_t PIPE_PREFIX[] = L"\\\\.\\pipe\\";
constexpr DWORD READ_CHUNK_BYTES = 4096;
// FILETIME counts 100-nanosecond ticks; this is the count at the start of 1970, and 10000 ticks
// make one millisecond.
constexpr std::int64_t FILETIME_OF_1970 = 116444736000000000;
constexpr std::int64_t FILETIME_TICKS_PER_MS = 10000;

struct EventCloser
{
    void operator()(HANDLE handle) const
    {
        if (handle != nullptr)
            ::CloseHandle(handle);
    }
};
using UniqueEvent = std::unique_ptr<void, EventCloser>;

// A closed member is null, while a failed CreateFileW gives INVALID_HANDLE_VALUE; both count as
// not open.
bool IsOpen(HANDLE handle)
{
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// Ends an overlapped operation that is still pending: cancels it and waits until the system
// no longer uses its buffer and structure.
void CancelAndDrain(HANDLE pipe, OVERLAPPED& overlapped)
{
    DWORD ignored = 0;
    ::CancelIoEx(pipe, &overlapped);
    ::GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
}

PipeFrameHeader ReadHeader(const std::string& buffer)
{
    PipeFrameHeader header{};
    // Copied rather than cast, so the string's bytes need no alignment; callers first make sure at
    // least sizeof header bytes are present.
    std::memcpy(&header, buffer.data(), sizeof header);
    return header;
}

} // namespace

std::int64_t PipeTimeStampNow() noexcept
{
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    // Milliseconds since 1970: a FILETIME equal to FILETIME_OF_1970 + 25000 gives 2.
    return (ticks - FILETIME_OF_1970) / FILETIME_TICKS_PER_MS;
}

NamedPipeClient::NamedPipeClient(DWORD sendLimitMs, DWORD busyLimitMs)
    : m_stopEvent(::CreateEventW(nullptr, FALSE, FALSE, nullptr)), m_sendLimitMs(sendLimitMs),
      m_busyLimitMs(busyLimitMs)
{
}

NamedPipeClient::~NamedPipeClient()
{
    try
    {
        Close();
    }
    catch (...)
    {
        // Only a destructor run on the reader thread gets here; the thread is detached then.
        if (m_reader.joinable())
            m_reader.detach();
    }
    if (m_stopEvent != nullptr)
        ::CloseHandle(m_stopEvent);
}

DWORD NamedPipeClient::Connect(const std::wstring& serverName, const std::wstring& ownName,
                               PipeMessageHandler handler, std::shared_ptr<IPipeMessageCodec> codec,
                               PipeServerCheck serverCheck)
{
    // Ends any earlier connection, and its reader, before opening a new one.
    Close();
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const std::wstring path = PIPE_PREFIX + serverName;

    HANDLE pipe = INVALID_HANDLE_VALUE;
    const ULONGLONG start = ::GetTickCount64();
    for (;;)
    {
        // Identification only: a server that is not who it should be learns who we are but
        // cannot act as us.
        pipe = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            break;
        const DWORD error = ::GetLastError();
        if (error != ERROR_PIPE_BUSY)
            return error;
        // Another client may take each instance that comes free first: the waits are bounded in all.
        const ULONGLONG waited = ::GetTickCount64() - start;
        if (waited >= m_busyLimitMs)
            return ERROR_PIPE_BUSY;
        // Each wait is capped by the time left: with a 5000 ms limit and 4800 ms already spent,
        // the wait is at most 200 ms.
        const DWORD wait = static_cast<DWORD>(std::min<ULONGLONG>(BUSY_WAIT_MS, m_busyLimitMs - waited));
        if (!::WaitNamedPipeW(path.c_str(), wait))
            return ::GetLastError();
    }

    if (serverCheck)
    {
        // A nonzero answer becomes Connect's error, and the pipe is closed without being used.
        const DWORD refused = serverCheck(pipe);
        if (refused != 0)
        {
            ::CloseHandle(pipe);
            return refused;
        }
    }

    m_pipe = pipe;
    m_ownName = ownName;
    m_codec = std::move(codec);
    // A new connection may send again even after a cancelled frame on the previous one.
    m_sendCancelled = false;
    ::ResetEvent(m_stopEvent);
    // The reader gets copies of the handles, the stop flag, the handler and the codec, not this
    // object.
    StartReader(serverName, std::move(handler));

    const std::wstring& name = m_ownName;
    // The name goes out with its terminator: an 11-character name is 24 bytes.
    Send(name.c_str(), static_cast<std::uint32_t>((name.size() + 1) * sizeof(wchar_t)),
         PIPE_KIND_CLIENT_NAME);
    return 0;
}

DWORD NamedPipeClient::Send(const void* data, std::uint32_t length, std::uint32_t kind)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!IsOpen(m_pipe))
        return ERROR_INVALID_HANDLE;
    // Part of a cancelled frame may have gone out: whatever followed would be read as garbage.
    if (m_sendCancelled)
        return ERROR_TIMEOUT;
    const std::int64_t timeStamp = PipeTimeStampNow();

    std::string encodedPayload;
    const char* payload = static_cast<const char*>(data);
    std::uint32_t payloadLength = length;
    std::uint8_t encoded = 0;
    // Only non-null data is encoded; the encoded size is checked against the frame limit before
    // anything is written.
    if (data != nullptr && m_codec)
    {
        encodedPayload = m_codec->Encode(payload, length, timeStamp);
        if (encodedPayload.size() > PIPE_MAX_FRAME_BYTES)
            return ERROR_INVALID_DATA;
        payload = encodedPayload.data();
        payloadLength = static_cast<std::uint32_t>(encodedPayload.size());
        encoded = 1;
    }
    // Null data sends a header-only frame of length 0.
    if (payload == nullptr)
        payloadLength = 0;

    const PipeFrameHeader header{0, timeStamp, kind, encoded, payloadLength};
    // Header and payload sit in one buffer, so a single WriteFile carries the whole frame.
    std::vector<char> frame(sizeof header + payloadLength);
    std::memcpy(frame.data(), &header, sizeof header);
    if (payloadLength > 0)
        std::memcpy(frame.data() + sizeof header, payload, payloadLength);

    const UniqueEvent written(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!written)
        return ::GetLastError();
    OVERLAPPED overlapped{};
    overlapped.hEvent = written.get();
    DWORD transferred = 0;
    if (::WriteFile(m_pipe, frame.data(), static_cast<DWORD>(frame.size()), &transferred, &overlapped))
        return 0;
    const DWORD error = ::GetLastError();
    if (error != ERROR_IO_PENDING)
        return error;
    // Waits at most m_sendLimitMs for the server to take the frame.
    if (::WaitForSingleObject(written.get(), m_sendLimitMs) != WAIT_OBJECT_0)
    {
        // The server does not take the frame: give up rather than hold the caller.
        CancelAndDrain(m_pipe, overlapped);
        m_sendCancelled = true;
        return ERROR_TIMEOUT;
    }
    if (!::GetOverlappedResult(m_pipe, &overlapped, &transferred, FALSE))
        return ::GetLastError();
    return 0;
}

DWORD NamedPipeClient::Close()
{
    // Both are set: the event wakes a reader that is waiting on its read, and the flag stops one
    // that is between reads.
    if (m_stopEvent != nullptr)
        ::SetEvent(m_stopEvent);
    if (m_stopRequest)
        m_stopRequest->store(true);
    if (m_reader.joinable())
    {
        // Joining itself would never return, so a call from the reader throws instead; the
        // destructor catches this.
        if (m_reader.get_id() == std::this_thread::get_id())
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                    "NamedPipeClient::Close from its own reader");
        m_reader.join();
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (IsOpen(m_pipe))
    {
        ::DisconnectNamedPipe(m_pipe);
        ::CloseHandle(m_pipe);
    }
    // Null marks the client as closed, so later Sends return ERROR_INVALID_HANDLE.
    m_pipe = nullptr;
    return 0;
}

void NamedPipeClient::StartReader(const std::wstring& serverName, PipeMessageHandler handler)
{
    // A fresh flag for each reader, so a detached earlier reader keeps its own.
    m_stopRequest = std::make_shared<std::atomic<bool>>(false);
    try
    {
        m_reader = std::thread(&NamedPipeClient::ReaderThread, m_pipe, m_stopEvent, m_stopRequest, serverName,
                               std::move(handler), m_codec);
    }
    catch (...)
    {
        ::CloseHandle(m_pipe);
        m_pipe = nullptr;
        throw;
    }
}

void NamedPipeClient::ReaderThread(HANDLE pipe, HANDLE stopEvent,
                                   std::shared_ptr<std::atomic<bool>> stopRequest, std::wstring serverName,
                                   PipeMessageHandler handler, std::shared_ptr<IPipeMessageCodec> codec)
{
    const UniqueEvent readDone(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!readDone)
        return;
    // The stop event is index 0, so WAIT_OBJECT_0 means stop; when both are signalled, the wait
    // reports the lower index.
    const HANDLE waitFor[2] = {stopEvent, readDone.get()};
    std::string pending;
    std::vector<char> chunk(READ_CHUNK_BYTES);

    while (!stopRequest->load())
    {
        ::ResetEvent(readDone.get());
        std::fill(chunk.begin(), chunk.end(), '\0');
        OVERLAPPED overlapped{};
        overlapped.hEvent = readDone.get();
        DWORD transferred = 0;
        if (!::ReadFile(pipe, chunk.data(), READ_CHUNK_BYTES, &transferred, &overlapped) &&
            ::GetLastError() != ERROR_IO_PENDING)
            break;
        if (::WaitForMultipleObjects(2, waitFor, FALSE, INFINITE) == WAIT_OBJECT_0)
        {
            CancelAndDrain(pipe, overlapped);
            break;
        }
        // A message larger than the read still hands over what was read.
        if (!::GetOverlappedResult(pipe, &overlapped, &transferred, TRUE) &&
            ::GetLastError() != ERROR_MORE_DATA)
            break;
        // Appends what arrived: a frame may span several chunks, and one chunk may hold several
        // frames.
        pending.append(chunk.data(), transferred);

        bool malformed = false;
        while (pending.size() >= sizeof(PipeFrameHeader))
        {
            const PipeFrameHeader header = ReadHeader(pending);
            // Summed in 64 bits, so a length near the 32-bit maximum cannot wrap the total.
            const std::uint64_t frameBytes = std::uint64_t{sizeof header} + header.length;
            if (frameBytes > PIPE_MAX_FRAME_BYTES)
            {
                // The peer announces more than any frame may hold: stop reading from it.
                malformed = true;
                break;
            }
            // The frame is not complete yet: its bytes stay in pending until more arrive.
            if (pending.size() < frameBytes)
                break;
            const std::string payload = pending.substr(sizeof header, header.length);
            pending.erase(0, static_cast<size_t>(frameBytes));

            // Without a handler, frames are still taken off pending and dropped.
            if (!handler)
                continue;
            // A frame is handed over only when its encoded flag matches whether a codec is set; a
            // mismatch is dropped.
            if (header.encoded != 0 && codec)
            {
                const std::string decoded = codec->Decode(payload, header.timeStamp);
                handler(header.code, serverName, decoded.data(), decoded.size());
            }
            else if (header.encoded == 0 && !codec)
            {
                handler(header.code, serverName, payload.data(), payload.size());
            }
        }
        if (malformed)
            break;
    }
}
