#include "ServicePipeServerCheck.h"

#include <memory>
#include <vector>

namespace
{

struct ServiceHandleCloser
{
    void operator()(SC_HANDLE handle) const { ::CloseServiceHandle(handle); }
};
using UniqueServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

struct KernelHandleCloser
{
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using UniqueKernelHandle = std::unique_ptr<void, KernelHandleCloser>;

} // namespace

DWORD RunningServiceProcessId(const std::wstring& serviceName)
{
    const UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return 0;
    const UniqueServiceHandle service(
        ::OpenServiceW(manager.get(), serviceName.c_str(), SERVICE_QUERY_STATUS));
    if (!service)
        return 0;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                sizeof status, &needed))
        return 0;
    return status.dwCurrentState == SERVICE_RUNNING ? status.dwProcessId : 0;
}

bool ProcessRunsAsLocalSystem(DWORD processId)
{
    const UniqueKernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process)
        return false;
    HANDLE rawToken = nullptr;
    if (!::OpenProcessToken(process.get(), TOKEN_QUERY, &rawToken))
        return false;
    const UniqueKernelHandle token(rawToken);
    DWORD needed = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
    if (needed == 0)
        return false;
    std::vector<BYTE> buffer(needed);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), needed, &needed))
        return false;
    BYTE systemSid[SECURITY_MAX_SID_SIZE] = {};
    DWORD systemSidSize = sizeof systemSid;
    if (!::CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &systemSidSize))
        return false;
    return ::EqualSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, systemSid) != FALSE;
}

DWORD CheckPipeServerIsService(HANDLE pipe, const std::wstring& serviceName)
{
    ULONG serverProcessId = 0;
    if (!::GetNamedPipeServerProcessId(pipe, &serverProcessId))
        return ::GetLastError();
    const DWORD serviceProcessId = RunningServiceProcessId(serviceName);
    if (serviceProcessId != 0 && serviceProcessId == serverProcessId)
        return 0;
    if (ProcessRunsAsLocalSystem(serverProcessId))
        return 0;
    return ERROR_ACCESS_DENIED;
}
