// Service programs: the running service is stopped, its program replaced, and the service
// started again; a service that does not exist yet is created first.
#include "BuiltinUpdater.h"
#include "EngineContext.h"
#include "FileListRollback.h"
#include "PathMacros.h"
#include "ProcessLogger.h"
#include "ScopedHandle.h"
#include "ServiceRestart.h"
#include "ServiceStop.h"
#include "UpdateExceptions.h"

namespace
{

// The standard rights with query and change configuration, query status, enumerate
// dependents, start and stop.
constexpr DWORD SERVICE_UPDATE_ACCESS = 0xF003F;

} // namespace

// Throws without admin rights before any service is touched. An existing service is stopped and
// waited for, then its program is moved. A missing service has its program moved first and is then
// created as an auto-start own-process service. Either way the service is started last. The only
// return is true; every failure is an exception, and one raised after the move leaves the new
// program in place.
bool BuiltinUpdater::RegisterService(const kovex::FileInfo& fileInfo, const kovex::_FileInfoFile& entry)
{
    if (!GetEngineContext().bAdmin)
        throw AutoUpdateNoPermissionException("Register service need admin");

    LocalFileLog& log = GetLogger();
    const CString destination = ExpandPathMacros(entry.path);
    // The service takes its name from the destination path through ServiceNameOf, so the program
    // and its service share one name.
    const CString name = ServiceNameOf(destination);
    // What a killed run leaves stopped or created, the next start knows of.
    CInstallJournal* journal = m_pFileListInProgress != nullptr ? &m_pFileListInProgress->Journal() : nullptr;

    const YCommon::CScopedServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager)
        throw AutoUpdateNotHandledException("Open sc manager fail",
                                            static_cast<std::int32_t>(::GetLastError()));

    YCommon::CScopedServiceHandle service(
        ::OpenServiceW(manager.Get(), name.GetString(), SERVICE_UPDATE_ACCESS));
    if (service)
    {
        // The stop is recorded before it is asked for, so a run killed during the wait of up to
        // SERVICE_STOP_LIMIT_MS still leaves the record.
        if (journal != nullptr)
            journal->NoteServiceStopped(name);
        const ServiceStopResult stop = StopAndWaitForService(service.Get(), name);
        // Only a refused request throws; StillRunning falls through to the move, as do Stopped and
        // WasStopped.
        if (stop.outcome == ServiceStopOutcome::Refused)
            throw AutoUpdateNotHandledException("Open service fail", static_cast<std::int32_t>(stop.error));
        MoveProgramFile(fileInfo, entry, 0);
    }
    else
    {
        const DWORD error = ::GetLastError();
        // Any other failure to open the service, such as a denied access, ends the step before the
        // program is moved.
        if (error != ERROR_SERVICE_DOES_NOT_EXIST)
            throw AutoUpdateNotHandledException("Open service fail", static_cast<std::int32_t>(error));
        log.Info(L"Service does not exist - " + name);
        MoveProgramFile(fileInfo, entry, 0);
        // The creation is recorded after the move but before CreateServiceW, so a run killed
        // between the two still has it on record.
        if (journal != nullptr)
            journal->NoteServiceCreated(destination);
        // The service manager reads the image path as a command line, so an unquoted path with
        // spaces would be split at the first space.
        const CString programPath = L"\"" + destination + L"\"";
        service.Reset(::CreateServiceW(manager.Get(), name.GetString(), name.GetString(), GENERIC_ALL,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                       programPath.GetString(), nullptr, nullptr, nullptr, nullptr, nullptr));
        if (!service)
            throw AutoUpdateNotHandledException("Create service fail",
                                                static_cast<std::int32_t>(::GetLastError()));
    }

    // A failed start throws even though the program has already been replaced.
    if (!::StartServiceW(service.Get(), 0, nullptr))
        throw AutoUpdateNotHandledException("Start service fail",
                                            static_cast<std::int32_t>(::GetLastError()));
    log.Info(L"Service start success - " + name);
    return true;
}
