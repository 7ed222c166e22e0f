#include "InstallGuard.h"

#include "OwnFiles.h"
#include "ProcessLogger.h"
#include "TextConversion.h"

#include <fmt/xchar.h>

#include <chrono>

namespace
{

constexpr DWORD kRetryMs = 100;

// Only another open without sharing, or a lock on it, is another launcher's: any other refusal is
// the system's and waiting would not end it.
bool HeldByAnother(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Read access without sharing, so that a second open for reading is refused while it is held;
// no DELETE access, no delete-on-close: the file stays. One that was there before is given the
// guard's access list again, in case it was made otherwise. A link under the guard's name is not the
// guard: it goes as a name, and the guard is made in its place.
YCommon::CScopedFileHandle OpenGuard(const YCommon::CSafeFolder& folder, const CString& path)
{
    YCommon::CScopedFileHandle file = OpenOwnFile(folder, kInstallGuardName, GENERIC_READ | WRITE_DAC, 0, OPEN_ALWAYS);
    if (!file || ::GetLastError() != ERROR_ALREADY_EXISTS || RestrictToAdministrators(file.Get()))
        return file;
    GetLogger().Warn(YCommon::CStringOf(
        fmt::format(L"Install guard's access cannot be reset ({}), go on: {}", ::GetLastError(), path.GetString())));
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
    const YCommon::CSafeFolder folder = HoldOwnFilesFolder(path);
    for (;;)
    {
        m_file = folder ? OpenGuard(folder, path) : YCommon::CScopedFileHandle();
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
