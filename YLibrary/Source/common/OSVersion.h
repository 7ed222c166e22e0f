#pragma once
// The version, name and display version of the running Windows.
#include <atlstr.h>
#include <windows.h>

namespace YCommon
{

// The version as ntdll's RtlGetVersion reports it, cached after the first success. Writes
// each out-value whose pointer is not null: major, minor, build, service-pack major and
// minor, product type (1 = client system, other = server) and the process's bitness.
// Returns false, writing nothing, when ntdll or its RtlGetVersion cannot be reached or the
// platform is not NT.
bool GetOSVersionInfo(DWORD* pMajor = nullptr, DWORD* pMinor = nullptr, DWORD* pBuild = nullptr,
                      DWORD* pServicePackMajor = nullptr, DWORD* pServicePackMinor = nullptr,
                      DWORD* pProductType = nullptr, DWORD* pBitness = nullptr);

// "WINDOWS_7", "WINDOWS_10", "WINDOWS_11", "WINDOWS_SERVER2012_R2"...; "WINDOWS_UNKNOWN" for
// a release this build does not know or when the version cannot be read.
CStringA GetOSName();

// The release's display version ("22H2", or the release id such as "1909"), from Windows 10
// on; empty text for older systems or when the registry does not tell.
CString GetWindowsDisplayVersion();

} // namespace YCommon
