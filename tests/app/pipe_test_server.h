#pragma once
// One end of a named pipe that a test plays as the server: it waits for the client, writes
// exactly the bytes the test gives and reads what the client sent. Every wait is bounded, each
// limit widened by the run's time scale.
#include "time_scale.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace test_support
{

// A pipe name that no other test (or earlier run) uses.
inline std::wstring UniquePipeName(const std::wstring& tag)
{
    static std::atomic<unsigned> s_counter{0};
    return L"yau-test-" + tag + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(++s_counter);
}

class PipeTestServer
{
public:
    // Byte-mode pipe "\\.\pipe\<name>" with `inBufferBytes` for what the client writes.
    explicit PipeTestServer(const std::wstring& name, DWORD inBufferBytes = 65536, DWORD instances = 1)
        : m_name(name), m_path(L"\\\\.\\pipe\\" + name)
    {
        m_pipe = ::CreateNamedPipeW(m_path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, instances, 65536,
                                    inBufferBytes, 0, nullptr);
        m_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~PipeTestServer()
    {
        Close();
        ::CloseHandle(m_event);
    }
    PipeTestServer(const PipeTestServer&) = delete;
    PipeTestServer& operator=(const PipeTestServer&) = delete;

    bool Created() const { return m_pipe != INVALID_HANDLE_VALUE; }
    // The name under "\\.\pipe\", and the whole path.
    const std::wstring& Name() const { return m_name; }
    const std::wstring& Path() const { return m_path; }
    HANDLE Handle() const { return m_pipe; }

    // True once a client has opened the pipe, within `limitMs`.
    bool WaitForClient(DWORD limitMs)
    {
        limitMs = test_support::ScaledBound(limitMs);
        OVERLAPPED overlapped{};
        overlapped.hEvent = m_event;
        ::ResetEvent(m_event);
        if (::ConnectNamedPipe(m_pipe, &overlapped))
            return true;
        const DWORD error = ::GetLastError();
        // ERROR_NO_DATA: a client came and has already closed its end.
        if (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA)
            return true;
        if (error != ERROR_IO_PENDING)
            return false;
        return Finish(overlapped, limitMs) >= 0;
    }

    // Writes all of `bytes`; false when they are not taken within `limitMs`.
    bool Write(const std::string& bytes, DWORD limitMs = 5000)
    {
        limitMs = test_support::ScaledBound(limitMs);
        OVERLAPPED overlapped{};
        overlapped.hEvent = m_event;
        ::ResetEvent(m_event);
        DWORD written = 0;
        if (::WriteFile(m_pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &overlapped))
            return written == bytes.size();
        if (::GetLastError() != ERROR_IO_PENDING)
            return false;
        return Finish(overlapped, limitMs) == static_cast<long long>(bytes.size());
    }

    // Reads until `count` bytes have come, the client has gone or `limitMs` has passed; returns
    // what came.
    std::string Read(size_t count, DWORD limitMs = 5000)
    {
        limitMs = test_support::ScaledBound(limitMs);
        std::string received;
        const ULONGLONG deadline = ::GetTickCount64() + limitMs;
        while (received.size() < count)
        {
            const ULONGLONG now = ::GetTickCount64();
            if (now >= deadline)
                break;
            std::vector<char> chunk(count - received.size());
            OVERLAPPED overlapped{};
            overlapped.hEvent = m_event;
            ::ResetEvent(m_event);
            DWORD read = 0;
            long long got = -1;
            if (::ReadFile(m_pipe, chunk.data(), static_cast<DWORD>(chunk.size()), &read, &overlapped))
                got = read;
            else if (::GetLastError() == ERROR_IO_PENDING)
                got = Finish(overlapped, static_cast<DWORD>(deadline - now));
            if (got <= 0)
                break;
            received.append(chunk.data(), static_cast<size_t>(got));
        }
        return received;
    }

    // True when the client has closed its end within `limitMs`; what it sent first is passed over.
    bool ClientGone(DWORD limitMs)
    {
        limitMs = test_support::ScaledBound(limitMs);
        const ULONGLONG deadline = ::GetTickCount64() + limitMs;
        for (;;)
        {
            const ULONGLONG now = ::GetTickCount64();
            if (now >= deadline)
                return false;
            char chunk[4096];
            OVERLAPPED overlapped{};
            overlapped.hEvent = m_event;
            ::ResetEvent(m_event);
            DWORD read = 0;
            if (::ReadFile(m_pipe, chunk, sizeof chunk, &read, &overlapped))
                continue;
            const DWORD error = ::GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED)
                return true;
            if (error != ERROR_IO_PENDING)
                return false;
            const long long got = Finish(overlapped, static_cast<DWORD>(deadline - now));
            if (got == -2)
                return true;
            if (got < 0)
                return false;
        }
    }

    // Lets the connected client go so that the instance can take the next one.
    void Disconnect() { ::DisconnectNamedPipe(m_pipe); }

    void Close()
    {
        if (m_pipe != INVALID_HANDLE_VALUE)
        {
            ::DisconnectNamedPipe(m_pipe);
            ::CloseHandle(m_pipe);
            m_pipe = INVALID_HANDLE_VALUE;
        }
    }

private:
    // Bytes moved; -1 on time-out (the operation is cancelled) or failure; -2 when the client
    // has gone.
    long long Finish(OVERLAPPED& overlapped, DWORD limitMs)
    {
        DWORD moved = 0;
        if (::WaitForSingleObject(m_event, limitMs) != WAIT_OBJECT_0)
        {
            ::CancelIoEx(m_pipe, &overlapped);
            ::GetOverlappedResult(m_pipe, &overlapped, &moved, TRUE);
            return -1;
        }
        if (::GetOverlappedResult(m_pipe, &overlapped, &moved, FALSE))
            return moved;
        const DWORD error = ::GetLastError();
        return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ? -2 : -1;
    }

    std::wstring m_name;
    std::wstring m_path;
    HANDLE m_pipe = INVALID_HANDLE_VALUE;
    HANDLE m_event = nullptr;
};

// A frame as the launcher's pipe peers write it.
inline std::string PipeFrame(std::uint32_t code, std::uint32_t kind, std::uint8_t encoded,
                             const std::string& payload, std::int64_t timeStamp = 0,
                             std::int64_t announcedLength = -1)
{
    const std::uint32_t length = announcedLength < 0 ? static_cast<std::uint32_t>(payload.size())
                                                     : static_cast<std::uint32_t>(announcedLength);
    std::string frame(21, '\0');
    std::memcpy(&frame[0], &code, 4);
    std::memcpy(&frame[4], &timeStamp, 8);
    std::memcpy(&frame[12], &kind, 4);
    std::memcpy(&frame[16], &encoded, 1);
    std::memcpy(&frame[17], &length, 4);
    return frame + payload;
}

// A pipe with a single instance that a client of the test's own holds: every other client finds
// it busy until Release.
class BusyPipe
{
public:
    explicit BusyPipe(const std::wstring& name) : m_server(name, 65536, 1)
    {
        if (!m_server.Created())
            return;
        m_holder = ::CreateFileW(m_server.Path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 0, nullptr);
        m_busy = m_holder != INVALID_HANDLE_VALUE && m_server.WaitForClient(5000);
    }
    ~BusyPipe() { Release(); }
    BusyPipe(const BusyPipe&) = delete;
    BusyPipe& operator=(const BusyPipe&) = delete;

    bool Busy() const { return m_busy; }
    PipeTestServer& Server() { return m_server; }

    // The holder lets go and the instance waits for the next client.
    void Release()
    {
        if (m_holder != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_holder);
        m_holder = INVALID_HANDLE_VALUE;
        if (m_busy)
            m_server.Disconnect();
        m_busy = false;
    }

private:
    PipeTestServer m_server;
    HANDLE m_holder = INVALID_HANDLE_VALUE;
    bool m_busy = false;
};

} // namespace test_support
