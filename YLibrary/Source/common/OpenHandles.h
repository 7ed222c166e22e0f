#pragma once
// Every open file handle of the system, with the NT name of the file behind it.
#include "NtApi.h"

#include <string>
#include <vector>

namespace YCommon
{

struct OpenFileHandle
{
    DWORD processId = 0;       // the owner
    ULONG_PTR handleValue = 0; // the handle's value in its owner
    std::wstring typeName;     // always "File" in results
    std::wstring objectName;   // NT name; empty unless a disk file whose name query succeeded
};

// Lists the file handles of every process whose handles this process may duplicate. The
// names are queried on a worker thread that is replaced when it makes no progress for one
// second (a name query can block indefinitely); the handle it was stuck on is skipped.
// Empty when the handle table cannot be read. Throws std::system_error when no worker
// thread can be started.
std::vector<OpenFileHandle> EnumOpenFileHandles(const NtQueryFunctions& functions);

} // namespace YCommon
