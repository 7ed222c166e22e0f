/*
 * Reads the running Windows version through ntdll's RtlGetVersion, found via the current SystemApi
 * table, and turns it into out-values, a release name or the registry's display version.
 * QueryOSVersion serves every public call. It answers from a process-wide, lock-guarded cache
 * while SystemApiGeneration() still returns the generation stored with the record; otherwise it
 * queries and refills the cache. GetOSName adds the native processor architecture and, for version
 * 5.2 only, the SM_SERVERR2 metric before NameOf maps the record to a name.
 * GetWindowsDisplayVersion reads the registry only after GetOSVersionInfo reports major 10 or
 * above.
 */
#include "OSVersion.h"

#include "Lock.h"
#include "Registry.h"
#include "SystemApi.h"
#include "TextConversion.h"

namespace YCommon
{
namespace
{

// Fields copied from OSVERSIONINFOEXW, plus the bitness of this process rather than of the system.
struct OSVersionRecord
{
    DWORD platformId = 0; // 0 while the cache is empty
    DWORD major = 0;
    DWORD minor = 0;
    DWORD build = 0;
    DWORD servicePackMajor = 0;
    DWORD servicePackMinor = 0;
    DWORD productType = 0;
    DWORD bitness = 0;
};

// The first successful answer, kept for the table it came from.
class COSVersionCache
{
public:
    bool Get(OSVersionRecord& record)
    {
        CLockGuard guard(m_lock);
        // A record stored under another SystemApi generation counts as absent, so a swapped table
        // is queried afresh.
        if (m_record.platformId == 0 || m_generation != SystemApiGeneration())
            return false;
        record = m_record;
        return true;
    }

    void Put(const OSVersionRecord& record, unsigned generation)
    {
        CLockGuard guard(m_lock);
        m_record = record;
        m_generation = generation;
    }

private:
    CLock m_lock;
    OSVersionRecord m_record;
    unsigned m_generation = 0;
};

COSVersionCache& Cache()
{
    // Built on first use; C++ makes that initialisation thread-safe.
    static COSVersionCache s_cache;
    return s_cache;
}

bool QueryOSVersion(OSVersionRecord& record)
{
    if (Cache().Get(record))
        return true;

    // Taken before the query, so a table swapped meanwhile leaves the stored record marked with
    // the old generation and therefore stale.
    const unsigned generation = SystemApiGeneration();
    const SystemApi& api = CurrentSystemApi();
    // Without ntdll there is no version to report: zeros would pass for an answer.
    const CApiLibrary ntdll(api.LoadLibraryW(L"ntdll.dll"));
    if (!ntdll)
        return false;
    const FARPROC proc = api.GetProcAddress(ntdll.Get(), "RtlGetVersion");
    if (proc == nullptr)
        return false;
    const auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void (*)()>(proc));

    OSVERSIONINFOEXW info{};
    static_assert(sizeof(info) == 284);
    info.dwOSVersionInfoSize = sizeof(info);
    rtlGetVersion(&info);
    // A non-NT platform fails here without touching the cache, so the next call queries again.
    if (info.dwPlatformId != VER_PLATFORM_WIN32_NT)
        return false;

    record.platformId = info.dwPlatformId;
    record.major = info.dwMajorVersion;
    record.minor = info.dwMinorVersion;
    record.build = info.dwBuildNumber;
    record.servicePackMajor = info.wServicePackMajor;
    record.servicePackMinor = info.wServicePackMinor;
    record.productType = info.wProductType;
    // 64 in a 64-bit build and 32 in a 32-bit one, whatever the system's own bitness.
    record.bitness = sizeof(void*) * 8;
    // Get and Put lock separately, so two threads missing the cache at once both query and both
    // store; the later Put wins.
    Cache().Put(record, generation);
    return true;
}

const wchar_t* NameOf(const OSVersionRecord& version, const SYSTEM_INFO& system, int serverR2Metric)
{
    const bool server = version.productType != VER_NT_WORKSTATION;
    switch (version.major)
    {
    case 5:
        switch (version.minor)
        {
        case 0:
            return L"WINDOWS_2000";
        case 1:
            return L"WINDOWS_XP";
        case 2:
            // Version 5.2 covers Server 2003, its R2 and XP x64: a nonzero SM_SERVERR2 picks R2,
            // and a workstation on AMD64 hardware picks XP x64.
            if (serverR2Metric != 0)
                return L"WINDOWS_SERVER2003_R2";
            if (!server && system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64)
                return L"WINDOWS_XP_x64";
            return L"WINDOWS_SERVER2003";
        }
        break;
    case 6:
        switch (version.minor)
        {
        case 0:
            return server ? L"WINDOWS_SERVER2008" : L"WINDOWS_VISTA";
        case 1:
            return server ? L"WINDOWS_SERVER2008_R2" : L"WINDOWS_7";
        case 2:
            return server ? L"WINDOWS_SERVER2012" : L"WINDOWS_8";
        case 3:
            return server ? L"WINDOWS_SERVER2012_R2" : L"WINDOWS_8.1";
        }
        break;
    case 10:
        // Windows 11 kept major version 10; only the build tells them apart.
        return version.build > 21999 ? L"WINDOWS_11" : L"WINDOWS_10";
    }
    return L"WINDOWS_UNKNOWN";
}

} // namespace

bool GetOSVersionInfo(DWORD* pMajor, DWORD* pMinor, DWORD* pBuild, DWORD* pServicePackMajor,
                      DWORD* pServicePackMinor, DWORD* pProductType, DWORD* pBitness)
{
    OSVersionRecord record;
    if (!QueryOSVersion(record))
        return false;
    const auto put = [](DWORD* pOut, DWORD value) {
        if (pOut != nullptr)
            *pOut = value;
    };
    put(pMajor, record.major);
    put(pMinor, record.minor);
    put(pBuild, record.build);
    put(pServicePackMajor, record.servicePackMajor);
    put(pServicePackMinor, record.servicePackMinor);
    put(pProductType, record.productType);
    put(pBitness, record.bitness);
    return true;
}

CStringA GetOSName()
{
    const SystemApi& api = CurrentSystemApi();
    SYSTEM_INFO system{};
    api.GetNativeSystemInfo(&system);

    OSVersionRecord version;
    if (!QueryOSVersion(version))
        return CStringA("WINDOWS_UNKNOWN");
    // The metric only matters to NameOf's 5.2 case, so it is not read for other versions.
    const int serverR2 = (version.major == 5 && version.minor == 2) ? api.GetSystemMetrics(SM_SERVERR2) : 0;
    return ToAnsiString(CString(NameOf(version, system, serverR2)));
}

CString GetWindowsDisplayVersion()
{
    static const wchar_t kCurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    DWORD major = 0;
    // Only major 10 and above goes on to the registry; a failed version read also gives empty
    // text.
    if (!GetOSVersionInfo(&major) || major <= 9)
        return CString();

    const CString releaseId =
        ReadRegistryString(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"ReleaseId", CString());
    if (releaseId.IsEmpty())
        return CString();
    // From 20H2 on the release id stays "2009" and the display version names the release.
    if (releaseId == L"2009")
    {
        const CString displayVersion =
            ReadRegistryString(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"DisplayVersion", CString());
        return displayVersion.IsEmpty() ? releaseId : displayVersion;
    }
    return releaseId;
}

} // namespace YCommon
