#pragma once
// The hand-off to the crash reporter after the dumps are written: the crash record in shared
// memory, then the reporter started with the crash's place on its command line. The reporter
// is a separate program; nobody waits for it.
#include <atlstr.h>
#include <windows.h>

// Name of the shared-memory section of the crash record. Empty: the section has no name.
extern CString g_strCrashRecordName;

namespace YCommon
{

// The after-dump hook (see DumpDataCallback): creates the section, fills the record, keeps the
// section until the process ends, and starts the reporter. Failures are traced in "Global";
// nothing is reported to the caller.
void BuildDumpData(const CString& dumpPath, const CString& moduleName, ULONGLONG offset, DWORD exceptionCode);

// "<Program Files>\TOLKA Rarar\YCommon\YReporter_ARM64_MT.exe"
CString GetCrashReporterPath();

// The reporter's path in double quotes, a space, then "-d <module> 0x<offset> <code>": the
// low 32 bits of the offset in lower-case hexadecimal, the code in unsigned decimal.
CString BuildCrashReporterCommandLine(const CString& moduleName, ULONGLONG offset, DWORD exceptionCode);

} // namespace YCommon
