#pragma once
// A service of the test's own in the test prefix's service manager: created and started for
// one test, then stopped (never killed: Wine would keep showing it running with a dead pid)
// and removed. Every wait is bounded.
#include "wait_until.h"

#include <windows.h>

#include <memory>
#include <string>

namespace test_support
{

struct ServiceHandleCloser
{
    void operator()(SC_HANDLE handle) const { ::CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

inline DWORD QueryServiceState(SC_HANDLE service, DWORD* processId = nullptr)
{
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                sizeof status, &needed))
        return 0;
    if (processId != nullptr)
        *processId = status.dwProcessId;
    return status.dwCurrentState;
}

// Stops `name` if it runs and deletes it; true when no service of that name is left.
inline bool RemoveService(SC_HANDLE manager, const std::wstring& name)
{
    {
        const ServiceHandle service(::OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS));
        if (!service)
            return ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
        SERVICE_STATUS status{};
        ::ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
        WaitUntil([&] { return QueryServiceState(service.get()) == SERVICE_STOPPED; }, 10000);
        ::DeleteService(service.get());
    }
    return WaitUntil(
        [&] {
            const ServiceHandle again(::OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS));
            return !again && ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
        },
        10000);
}

class TestService
{
public:
    // Creates `name` with `binaryPath` (program and arguments, the program quoted), starts it
    // and waits until it runs and, when `pipeName` is given, serves that pipe.
    TestService(const std::wstring& name, const std::wstring& binaryPath, const std::wstring& pipeName = L"")
        : m_name(name), m_manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS))
    {
        if (!m_manager || !RemoveService(m_manager.get(), name))
            return;
        m_service.reset(::CreateServiceW(m_manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                         SERVICE_ERROR_NORMAL, binaryPath.c_str(), nullptr, nullptr, nullptr,
                                         nullptr, nullptr));
        if (!m_service || !::StartServiceW(m_service.get(), 0, nullptr))
            return;
        m_running = WaitUntil(
            [&] { return QueryServiceState(m_service.get(), &m_processId) == SERVICE_RUNNING; }, 15000);
        if (m_running && !pipeName.empty())
        {
            const std::wstring path = L"\\\\.\\pipe\\" + pipeName;
            m_running = WaitUntil(
                [&] { return ::WaitNamedPipeW(path.c_str(), 1) || ::GetLastError() != ERROR_FILE_NOT_FOUND; },
                10000);
        }
    }
    ~TestService()
    {
        if (m_manager)
        {
            m_service.reset();
            RemoveService(m_manager.get(), m_name);
        }
    }
    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    bool Running() const { return m_running; }
    DWORD ProcessId() const { return m_processId; }

    // Stops the service; true once it has stopped.
    bool Stop()
    {
        SERVICE_STATUS status{};
        ::ControlService(m_service.get(), SERVICE_CONTROL_STOP, &status);
        return WaitUntil([&] { return QueryServiceState(m_service.get()) == SERVICE_STOPPED; }, 10000);
    }

private:
    std::wstring m_name;
    ServiceHandle m_manager;
    ServiceHandle m_service;
    bool m_running = false;
    DWORD m_processId = 0;
};

} // namespace test_support
