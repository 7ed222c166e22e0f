/*
 * Maps each volume's NT device path to the first folder it is mounted at. BuildDeviceVolumeMap
 * walks the system's volume list: each name from FindFirstVolumeW/FindNextVolumeW is checked for
 * its GUID-path form, trimmed so that QueryDosDeviceW can give the device path, and then asked for
 * its mount folders. CScopedVolumeFind closes the search handle however the walk ends.
 */
#include "VolumeMap.h"

#include "ScopedHandle.h"
#include "TraceLog.h"

#include <windows.h>

#include <vector>

namespace YCommon
{

namespace
{
// Lets CScopedHandle close a volume search with FindVolumeClose. INVALID_HANDLE_VALUE is what
// FindFirstVolumeW returns on failure, so a failed search tests false.
struct VolumeFindTraits
{
    using Type = HANDLE;
    static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(Type handle) noexcept { ::FindVolumeClose(handle); }
};
using CScopedVolumeFind = CScopedHandle<VolumeFindTraits>;

const wchar_t* const TRACE_CATEGORY = L"ShieldKeeper";

// A volume GUID path reads "\\?\Volume{...}\".
bool IsVolumeGuidPath(const std::wstring& name)
{
    // The length check keeps the caller's substring non-empty once the four leading characters and
    // the trailing backslash come off.
    return name.size() > 5 && name.compare(0, 4, L"\\\\?\\") == 0 && name.back() == L'\\';
}

// The first folder the volume is mounted at; empty when it has none or it cannot be read.
std::wstring FirstMountPath(const std::wstring& volumeName)
{
    std::vector<wchar_t> names(MAX_PATH + 1, L'\0');
    DWORD needed = 0;
    while (!::GetVolumePathNamesForVolumeNameW(volumeName.c_str(), names.data(),
                                               static_cast<DWORD>(names.size()), &needed))
    {
        // ERROR_MORE_DATA with a larger `needed` grows the buffer and retries. Any other failure,
        // or a reported size no larger than the buffer, gives up, so the loop cannot repeat
        // forever.
        if (::GetLastError() != ERROR_MORE_DATA || needed <= names.size())
            return {};
        names.assign(needed, L'\0');
    }
    return std::wstring(names.data()); // the first name of the list
}
} // namespace

std::map<std::wstring, std::wstring> BuildDeviceVolumeMap()
{
    std::map<std::wstring, std::wstring> devices;
    wchar_t buffer[MAX_PATH] = {};
    CScopedVolumeFind find(::FindFirstVolumeW(buffer, ARRAYSIZE(buffer)));
    if (!find)
    {
        CTraceLog::Log(TRACE_CATEGORY, L"FindFirstVolume failed with error code %d\n",
                       static_cast<int>(::GetLastError()));
        return devices;
    }
    for (;;)
    {
        const std::wstring volumeName(buffer);
        if (!IsVolumeGuidPath(volumeName))
        {
            CTraceLog::Log(TRACE_CATEGORY, L"FindFirstVolume/FindNextVolume returned a bad path: %s\n",
                           buffer);
            break;
        }

        // QueryDosDeviceW takes the bare "Volume{...}": no "\\?\" before it, no "\" after it.
        const std::wstring deviceName = volumeName.substr(4, volumeName.size() - 5);
        wchar_t devicePath[MAX_PATH] = {};
        if (::QueryDosDeviceW(deviceName.c_str(), devicePath, ARRAYSIZE(devicePath)) == 0)
        {
            CTraceLog::Log(TRACE_CATEGORY, L"QueryDosDevice failed with error code %d\n",
                           static_cast<int>(::GetLastError()));
            break;
        }
        const std::wstring mountPath = FirstMountPath(volumeName);
        if (!mountPath.empty())
            devices.emplace(devicePath, mountPath);

        // ERROR_NO_MORE_FILES ends the walk normally and is not traced. Other errors are traced,
        // and the map keeps what was read.
        if (!::FindNextVolumeW(find.Get(), buffer, ARRAYSIZE(buffer)))
        {
            const DWORD error = ::GetLastError();
            if (error != ERROR_NO_MORE_FILES)
                CTraceLog::Log(TRACE_CATEGORY, L"FindNextVolume failed with error code %d\n",
                               static_cast<int>(error));
            break;
        }
    }
    return devices;
}

} // namespace YCommon
