// The three component operations are written with the install steps they drive; until then an
// operation stops the job instead of reporting a success it did not earn. The file that defines
// them takes this one's place.
#include "BuiltinUpdater.h"
#include "UpdateExceptions.h"

int BuiltinUpdater::UpdateMyself(const kovex::FileInfo&, std::vector<kovex::_FileInfoFile>&)
{
    throw AutoUpdateNotHandledException("Update myself is not available");
}

bool BuiltinUpdater::UpdateYCommon(const kovex::FileInfo&, std::vector<kovex::_FileInfoFile>&)
{
    throw AutoUpdateNotHandledException("Update YCommon is not available");
}

int BuiltinUpdater::UpdateProgram(const kovex::FileInfo&, std::vector<kovex::_FileInfoFile>&)
{
    throw AutoUpdateNotHandledException("Update program is not available");
}
