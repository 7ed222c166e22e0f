// COM servers are registered with the retry of the download step, which is not part of the
// build yet; until it is, a COM entry stops the job instead of reporting a success it did not earn.
#include "BuiltinUpdater.h"
#include "UpdateExceptions.h"

bool BuiltinUpdater::RegisterCOM(const kovex::FileInfo&, kovex::_FileInfoFile&)
{
    throw AutoUpdateNotHandledException("Register COM is not available");
}
