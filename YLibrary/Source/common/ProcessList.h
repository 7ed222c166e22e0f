#pragma once
// The running processes as the system lists them, each with its account, executable and
// loaded modules.
#include "NtApi.h"

#include <string>
#include <vector>

namespace YCommon
{

struct ProcessEntry
{
    DWORD processId = 0;
    std::wstring imageName;                // file name only, from the system's process list
    std::wstring accountName;              // token user's account name; empty when unreadable
    std::wstring imagePath;                // full path; empty when the process cannot be read
    std::vector<std::wstring> modulePaths; // in the order the system lists them
};

// Every process of the system's process list, in its order, without the idle process (id 0).
// Empty when the list cannot be read.
std::vector<ProcessEntry> GetProcessList(const NtQueryFunctions& functions);

struct ProcessModules
{
    std::wstring imagePath;
    std::vector<std::wstring> modulePaths;
};

// The executable's path and every module's path. Both empty when the process cannot be
// opened, its executable's path cannot be read or its modules cannot be listed.
ProcessModules GetProcessModules(DWORD processId);

// The account name (without the domain) of the process token's user; empty on failure.
std::wstring GetProcessUserName(DWORD processId);

} // namespace YCommon
