#pragma once
// A service in the test prefix's service manager whose program is the sample product's copy of
// test_service.exe: running before the launcher's run, as an installed product's service is;
// stopped (never killed: a killed service stays "running" for the service manager) and deleted
// when the object goes.
#include "file_bytes.h"
#include "update_test_product.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace matrix
{

class InstalledService
{
public:
    // Starts `program` as the service `name`. With `stopDelayMs`, it stays stop-pending that
    // long when asked to stop. Throws when it does not run within 15 s.
    InstalledService(const std::wstring& name, const std::wstring& program, DWORD stopDelayMs = 0)
        : m_stopDelayMs(stopDelayMs), m_manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS))
    {
        if (stopDelayMs != 0)
            test_support::WriteFileBytes(program + L".stopdelay", std::to_string(stopDelayMs));
        if (!m_manager)
            throw std::runtime_error("cannot open the service manager");
        RemoveLeftOver(name);
        m_service.reset(::CreateServiceW(m_manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                         SERVICE_ERROR_NORMAL, (L"\"" + program + L"\"").c_str(), nullptr,
                                         nullptr, nullptr, nullptr, nullptr));
        if (!m_service || !::StartServiceW(m_service.get(), 0, nullptr) ||
            !test_support::WaitUntil([&] { return State() == SERVICE_RUNNING; }, 15000))
        {
            const DWORD error = ::GetLastError();
            if (m_service)
                Remove();
            throw std::runtime_error("cannot start the test service: " + std::to_string(error));
        }
    }
    ~InstalledService() { Remove(); }
    InstalledService(const InstalledService&) = delete;
    InstalledService& operator=(const InstalledService&) = delete;

    // The service's state (SERVICE_RUNNING, ...); 0 when it cannot be asked.
    DWORD State() const
    {
        SERVICE_STATUS status{};
        return ::QueryServiceStatus(m_service.get(), &status) ? status.dwCurrentState : 0;
    }

private:
    struct ServiceCloser
    {
        void operator()(SC_HANDLE handle) const { ::CloseServiceHandle(handle); }
    };
    using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceCloser>;

    static void StopAndDelete(SC_HANDLE service, DWORD limitMs)
    {
        SERVICE_STATUS status{};
        ::ControlService(service, SERVICE_CONTROL_STOP, &status);
        if (!test_support::WaitUntil(
                [&] {
                    return ::QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOPPED;
                },
                limitMs))
            ADD_FAILURE() << "the test service did not stop";
        ::DeleteService(service);
    }

    // What a run that died before its clean-up left under the same name.
    void RemoveLeftOver(const std::wstring& name) const
    {
        const ServiceHandle earlier(::OpenServiceW(m_manager.get(), name.c_str(), SERVICE_ALL_ACCESS));
        if (earlier)
            StopAndDelete(earlier.get(), 15000);
    }

    void Remove()
    {
        StopAndDelete(m_service.get(), m_stopDelayMs + 10000);
        m_service.reset();
    }

    DWORD m_stopDelayMs;
    ServiceHandle m_manager;
    ServiceHandle m_service;
};

} // namespace matrix
