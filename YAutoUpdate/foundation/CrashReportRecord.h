#pragma once
// The crash record that the crash reporter receives in shared memory: 4424 bytes,
// little-endian, zero where nothing is written. Every text holds at most its size less one
// character and a terminating NUL; a longer value is cut.
#include <atlstr.h>
#include <windows.h>

#include <cstddef>

constexpr size_t CRASH_REPORT_RECORD_SIZE = 4424;

struct CrashReportRecord
{
    char textA[260];           // written empty
    char textB[260];           // written empty
    wchar_t moduleName[260];   // faulting module's file name, or "Unknown"
    ULONGLONG offset;          // faulting address minus the module's base
    wchar_t dumpPath[260];     // full path of the normal dump
    wchar_t dumpFileName[260]; // its file name
    char textC[260];           // written empty
    char textD[260];           // written empty
    char textE[260];           // written empty
    char osName[260];          // such as "WINDOWS_11"
    char bitness[260];         // "64BIT" or "32BIT"
    BYTE uacOn;                // 1 when the system is 6.0 or later and "EnableLUA" is 1
    BYTE administrator;        // 1 when the process user is an administrator
    BYTE gap[2];               // not written
    LONGLONG serviceState;     // state of "YCommonService": 0 none, -1 unknown, else the state
    char textF[1024];          // written empty
};

static_assert(sizeof(wchar_t) == 2, "the record holds UTF-16 text");
static_assert(sizeof(CrashReportRecord) == CRASH_REPORT_RECORD_SIZE);
static_assert(offsetof(CrashReportRecord, moduleName) == 520);
static_assert(offsetof(CrashReportRecord, offset) == 1040);
static_assert(offsetof(CrashReportRecord, dumpPath) == 1048);
static_assert(offsetof(CrashReportRecord, dumpFileName) == 1568);
static_assert(offsetof(CrashReportRecord, textC) == 2088);
static_assert(offsetof(CrashReportRecord, osName) == 2868);
static_assert(offsetof(CrashReportRecord, bitness) == 3128);
static_assert(offsetof(CrashReportRecord, uacOn) == 3388);
static_assert(offsetof(CrashReportRecord, administrator) == 3389);
static_assert(offsetof(CrashReportRecord, serviceState) == 3392);
static_assert(offsetof(CrashReportRecord, textF) == 3400);

// Zero-fills the record, then writes the crash's facts and this machine's: OS name, bitness,
// UAC, administrator and the state of the YCommon service.
void FillCrashReportRecord(CrashReportRecord& record, const CString& dumpPath, const CString& moduleName,
                           ULONGLONG offset);
