/*
 * Resolves the path to its NT object name, collects the ids of processes with a "File" handle to
 * that object, adds processes with a module whose path resolves to the same name, and returns the
 * executable paths of all these processes.
 */
#include "ProcessesUsingFile.h"

#include "FileObjectName.h"
#include "NtApi.h"
#include "OpenHandles.h"
#include "ProcessList.h"
#include "VolumeMap.h"

#include <set>

namespace YCommon
{

std::vector<std::wstring> FindProcessesUsingFile(const CString& path)
{
    const NtQueryFunctions functions = LoadNtQueryFunctions();
    const std::wstring target = GetFileObjectName(functions, path);
    if (target.empty())
        return {};

    // A set, so a process with several handles to the file is counted once.
    std::set<DWORD> holders;
    for (const OpenFileHandle& handle : EnumOpenFileHandles(functions))
    {
        if (handle.typeName == L"File" && handle.objectName == target)
            holders.insert(handle.processId);
    }

    const std::vector<ProcessEntry> processes = GetProcessList(functions);
    for (const ProcessEntry& process : processes)
    {
        // Already found by handle, so its modules need not be resolved.
        if (holders.count(process.processId) != 0)
            continue;
        for (const std::wstring& modulePath : process.modulePaths)
        {
            if (GetFileObjectName(functions, CString(modulePath.c_str())) == target)
            {
                holders.insert(process.processId);
                break;
            }
        }
    }

    std::vector<std::wstring> imagePaths;
    // A second pass keeps the process list's order rather than the set's ascending ids.
    for (const ProcessEntry& process : processes)
    {
        if (holders.count(process.processId) != 0)
            imagePaths.push_back(process.imagePath);
    }
    return imagePaths;
}

namespace
{
// The volume map is built once at start-up in every program that inspects processes; it
// traces what it cannot read and is then dropped.
const bool g_bVolumeMapBuilt = [] {
    BuildDeviceVolumeMap();
    return true;
}();
} // namespace

} // namespace YCommon
