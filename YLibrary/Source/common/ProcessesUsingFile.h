#pragma once
// Which processes hold a file: open as a file handle or loaded as a module.
#include <atlstr.h>

#include <string>
#include <vector>

namespace YCommon
{

// The executable path of each process that holds `path` open or has it loaded, each process
// once, in the order of the system's process list; a process whose executable's path cannot
// be read gives empty text. Empty for a path that cannot be opened. Files are compared by NT
// object name, so any spelling of the path finds them. Throws std::runtime_error when an
// ntdll entry point is missing, std::system_error when no query thread can be started.
std::vector<std::wstring> FindProcessesUsingFile(const CString& path);

} // namespace YCommon
