// COM servers: the file is put in place and registered with the system's
// regsvr32.
#include "BuiltinUpdater.h"
#include "EngineContext.h"
#include "PathMacros.h"
#include "Regsvr32.h"
#include "TaskRetry.h"
#include "UpdateExceptions.h"

bool BuiltinUpdater::RegisterCOM(const kovex::FileInfo& fileInfo, kovex::_FileInfoFile& entry)
{
    if (!GetEngineContext().bAdmin)
        throw AutoUpdateNoPermissionException("Register COM need admin");
    const int placed = MoveProgramFile(fileInfo, entry, 0);

    const CString server = ExpandPathMacros(entry.path);
    const std::uint32_t result =
        TryTaskRepeatedly([&]() -> std::uint32_t { return RunRegsvr32(server, false); });
    if (result != 0)
        throw AutoUpdateNotHandledException("Register COM fail", static_cast<std::int32_t>(result));
    // A server that went in at the first move was not in use: it asks for no
    // restart of its own.
    if (placed == 1)
        entry.restart = false;
    return true;
}
