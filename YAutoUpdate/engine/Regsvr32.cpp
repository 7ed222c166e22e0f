/*
 * Builds the regsvr32 parameters, quoting the server path, and runs the system's copy hidden with
 * a three-second limit.
 */
#include "Regsvr32.h"

#include "RunAndWait.h"
#include "SystemPrograms.h"

namespace
{

constexpr DWORD REGISTRATION_WAIT_MS = 3000;

} // namespace

DWORD RunRegsvr32(const CString& server, bool unregister)
{
    const CString parameters = CString(unregister ? L"/u /s \"" : L"/s \"") + server + L"\"";
    return RunAndWait(SystemProgramPath(L"regsvr32.exe"), parameters, REGISTRATION_WAIT_MS);
}
