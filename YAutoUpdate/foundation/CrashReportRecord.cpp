/*
 * Fills the shared crash record from the crash's facts and from queries of this machine: the
 * dump's file name, OS name and bitness, UAC, administrator rights and the service's state. Every
 * text goes through CopyText, which cuts it to fit its field and ends it with a NUL.
 */
#include "CrashReportRecord.h"

#include "OSVersion.h"
#include "PathHelpers.h"
#include "Registry.h"
#include "ServiceState.h"
#include "UserSession.h"

#include <algorithm>
#include <cstring>

namespace
{
template <typename CharT, size_t Size> void CopyText(CharT (&field)[Size], const CharT* text, size_t length)
{
    // Example: a 300-character path in a 260-character field keeps 259 characters and puts the NUL
    // at index 259; an empty text writes only the NUL.
    const size_t kept = std::min(length, Size - 1);
    std::memcpy(field, text, kept * sizeof(CharT));
    field[kept] = CharT();
}

template <size_t Size> void CopyText(wchar_t (&field)[Size], const CString& text)
{
    CopyText(field, text.GetString(), static_cast<size_t>(text.GetLength()));
}

template <size_t Size> void CopyText(char (&field)[Size], const CStringA& text)
{
    CopyText(field, text.GetString(), static_cast<size_t>(text.GetLength()));
}

bool IsUacOn()
{
    // UAC exists only from version 6.0 on; an older or unreadable version counts as off without
    // reading the registry.
    DWORD major = 0;
    if (!YCommon::GetOSVersionInfo(&major) || major < 6)
        return false;
    return YCommon::ReadRegistryNumber(HKEY_LOCAL_MACHINE,
                                       L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
                                       L"EnableLUA", 0) == 1;
}
} // namespace

void FillCrashReportRecord(CrashReportRecord& record, const CString& dumpPath, const CString& moduleName,
                           ULONGLONG offset)
{
    std::memset(&record, 0, sizeof(record));
    CopyText(record.moduleName, moduleName);
    record.offset = offset;
    CopyText(record.dumpPath, dumpPath);
    CopyText(record.dumpFileName, YCommon::GetPathPart(dumpPath, YCommon::PATH_PART_FILE_NAME));
    CopyText(record.osName, YCommon::GetOSName());

    DWORD bitness = 0;
    // Only the bitness out-parameter is requested; any value but 64, including 0 from a failed
    // query, is written as "32BIT".
    YCommon::GetOSVersionInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &bitness);
    CopyText(record.bitness, CStringA(bitness == 64 ? "64BIT" : "32BIT"));

    record.uacOn = IsUacOn() ? 1 : 0;
    record.administrator = YCommon::IsUserAdmin() ? 1 : 0;
    record.serviceState = YCommon::GetServiceState(L"YCommonService");
}
