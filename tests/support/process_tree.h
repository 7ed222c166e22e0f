#pragma once
// The processes that others started, as a snapshot of the running ones shows them. A snapshot
// gives each process the id of its parent; once that parent has ended, its id may go to a later
// process (Wine gives ids out again at once), and every process the ended parent had started
// would seem to be the later one's: the service manager, started by the prefix's boot long ago,
// seemed to be a launcher's child. A process counts as started by another only when it began
// after it.
#include "unique_handle.h"

#include <windows.h>

#include <tlhelp32.h>

#include <map>
#include <set>
#include <vector>

namespace test_support
{

struct ProcessEntry
{
    DWORD id;
    DWORD parent;
    ULONGLONG started; // the creation time in FILETIME units; 0 when it cannot be read
};

// When the process began; 0 when it cannot be read.
inline ULONGLONG ProcessStartTime(DWORD id)
{
    const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!process || !::GetProcessTimes(process.get(), &created, &exited, &kernel, &user))
        return 0;
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// Every process running now.
inline std::vector<ProcessEntry> RunningProcessEntries()
{
    std::vector<ProcessEntry> processes;
    const UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.get() == INVALID_HANDLE_VALUE)
        return processes;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry))
        processes.push_back({entry.th32ProcessID, entry.th32ParentProcessID, ProcessStartTime(entry.th32ProcessID)});
    return processes;
}

// `roots` and every process of `processes` that they started, directly or through others. A
// process whose start time cannot be read counts as started by none.
inline std::set<DWORD> ProcessTree(const std::set<DWORD>& roots, const std::vector<ProcessEntry>& processes)
{
    std::map<DWORD, ULONGLONG> started;
    for (const ProcessEntry& process : processes)
        started[process.id] = process.started;
    std::set<DWORD> tree = roots;
    for (bool grew = true; grew;)
    {
        grew = false;
        for (const ProcessEntry& process : processes)
        {
            const auto parent = started.find(process.parent);
            if (process.id == process.parent || tree.count(process.parent) == 0 || parent == started.end() ||
                process.started == 0 || parent->second == 0 || process.started < parent->second)
                continue;
            grew = tree.insert(process.id).second || grew;
        }
    }
    return tree;
}

} // namespace test_support
