#include "InstallGuard.h"

#include "ProcessLogger.h"
#include "TextConversion.h"

#include <fmt/xchar.h>
#include <sddl.h>

#include <chrono>

namespace
{

constexpr DWORD kRetryMs = 100;

// Administrators and the system account only, and nothing inherited from the folder.
constexpr wchar_t kGuardAccess[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

// Another holder keeps it open without sharing (32); a file whose last handle has just closed is
// still being deleted (5) for an instant.
bool HeldByAnother(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
}

YCommon::CScopedFileHandle OpenGuard(const CString& path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kGuardAccess, SDDL_REVISION_1, &descriptor,
                                                                nullptr))
        return YCommon::CScopedFileHandle();
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    YCommon::CScopedFileHandle file(::CreateFileW(path.GetString(), GENERIC_READ | DELETE, 0, &attributes, OPEN_ALWAYS,
                                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    const DWORD error = ::GetLastError();
    ::LocalFree(descriptor);
    ::SetLastError(error);
    return file;
}

} // namespace

CString InstallGuardPath(const CString& journalPath)
{
    return journalPath.Left(journalPath.ReverseFind(L'\\') + 1) + kInstallGuardName;
}

CInstallGuard::CInstallGuard(const CString& journalPath, DWORD waitMs, HANDLE cancelEvent)
{
    LocalFileLog& log = GetLogger();
    const CString path = InstallGuardPath(journalPath);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    bool waited = false;
    for (;;)
    {
        m_file = OpenGuard(path);
        if (m_file)
        {
            if (waited)
                log.Info(L"Another launcher's install has ended: " + path);
            return;
        }
        const DWORD error = ::GetLastError();
        if (!HeldByAnother(error))
        {
            log.Warn(YCommon::CStringOf(
                fmt::format(L"Install guard cannot be made ({}), go on without it: {}", error, path.GetString())));
            return;
        }
        if (!waited)
            log.Info(L"Another launcher is installing, wait for it: " + path);
        waited = true;
        m_canceled = cancelEvent != nullptr && ::WaitForSingleObject(cancelEvent, 0) != WAIT_TIMEOUT;
        if (m_canceled || std::chrono::steady_clock::now() >= deadline)
        {
            if (!m_canceled)
                log.Warn(YCommon::CStringOf(fmt::format(L"Another launcher is still installing after {} ms: {}",
                                                        waitMs, path.GetString())));
            m_anotherInstalls = true;
            return;
        }
        if (cancelEvent != nullptr)
            ::WaitForSingleObject(cancelEvent, kRetryMs);
        else
            ::Sleep(kRetryMs);
    }
}
