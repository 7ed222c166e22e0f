/*
 * Hands a crash to the separate reporter program. BuildDumpData creates a paging-file section
 * sized for one CrashReportRecord, named by g_strCrashRecordName when that is set, fills a record
 * through FillCrashReportRecord and copies it into a view. It then starts the reporter with the
 * fault's module, offset and code on its command line. The section's handle stays open after the
 * call, so the record outlives it; the view is unmapped first. Each failure is traced and ends the
 * hand-off before the reporter is started.
 */
#include "CrashReporterHandoff.h"

#include "CrashReportRecord.h"
#include "KnownFolders.h"
#include "ScopedHandle.h"
#include "TraceLog.h"

#include <cstring>
#include <vector>

CString g_strCrashRecordName;

namespace
{
const wchar_t* const TRACE_CATEGORY = L"Global";
const wchar_t* const TRACE_FUNCTION = L"YCommon::BuildDumpData";

// Traits that let CScopedHandle unmap a view on every return path.
struct MappedViewTraits
{
    using Type = void*;
    static Type Invalid() noexcept { return nullptr; }
    static void Close(Type view) noexcept { ::UnmapViewOfFile(view); }
};
using CScopedMappedView = YCommon::CScopedHandle<MappedViewTraits>;

void StartReporter(const CString& commandLine)
{
    // CreateProcessW may write into the command line.
    std::vector<wchar_t> writable(commandLine.GetString(),
                                  commandLine.GetString() + commandLine.GetLength() + 1);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    // The child's handles are closed at once, so nothing waits for the reporter or reads its exit
    // code; a failed start is silent.
    if (!::CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &started))
        return;
    const YCommon::CScopedKernelHandle process(started.hProcess);
    const YCommon::CScopedKernelHandle thread(started.hThread);
}
} // namespace

namespace YCommon
{

CString GetCrashReporterPath()
{
    return GetProgramFilesPath(L"TOLKA Rarar") + L"\\YCommon\\YReporter_ARM64_MT.exe";
}

CString BuildCrashReporterCommandLine(const CString& moduleName, ULONGLONG offset, DWORD exceptionCode)
{
    CString arguments;
    // Example: module "Tool.exe", offset 0x100001234 and code 0xC0000005 give "-d Tool.exe 0x1234
    // 3221225477".
    arguments.Format(L"-d %s 0x%x %u", moduleName, static_cast<unsigned>(offset & 0xFFFFFFFFu),
                     static_cast<unsigned>(exceptionCode));
    return L"\"" + GetCrashReporterPath() + L"\" " + arguments;
}

void BuildDumpData(const CString& dumpPath, const CString& moduleName, ULONGLONG offset, DWORD exceptionCode)
{
    CTraceLog::Log(TRACE_CATEGORY, L"%s: ENTER", TRACE_FUNCTION);

    // INVALID_HANDLE_VALUE backs the section with the paging file; its size is exactly one record.
    CScopedKernelHandle section(::CreateFileMappingW(
        INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(CRASH_REPORT_RECORD_SIZE),
        g_strCrashRecordName.IsEmpty() ? nullptr : g_strCrashRecordName.GetString()));
    if (!section)
    {
        CTraceLog::Log(TRACE_CATEGORY, L"%s: hMemoryMap=NULL ErrCode=%d", TRACE_FUNCTION,
                       static_cast<int>(::GetLastError()));
        return;
    }
    {
        const CScopedMappedView view(::MapViewOfFile(section.Get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
        if (!view)
        {
            // The error code is read before Reset and the trace, which could overwrite it.
            const DWORD error = ::GetLastError();
            section.Reset();
            CTraceLog::Log(TRACE_CATEGORY, L"%s: pMemoryMap=NULL ErrCode=%d", TRACE_FUNCTION,
                           static_cast<int>(error));
            return;
        }
        CrashReportRecord record;
        FillCrashReportRecord(record, dumpPath, moduleName, offset);
        // The record is built on the stack and copied in one piece before the reporter is started.
        std::memcpy(view.Get(), &record, sizeof(record));
    }
    // The record must outlive this call for the reporter to read it: the section stays open
    // until the process ends.
    section.Release();
    CTraceLog::Log(TRACE_CATEGORY, L"%s: LEAVE", TRACE_FUNCTION);

    // Started only after the view is unmapped and the section is kept, so the record is in place
    // when the reporter runs.
    StartReporter(BuildCrashReporterCommandLine(moduleName, offset, exceptionCode));
}

} // namespace YCommon
