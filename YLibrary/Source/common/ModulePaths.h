#pragma once
// The running executable's own path and folder, and the module that holds an address.
#include <atlstr.h>
#include <windows.h>

namespace YCommon
{

// Full path of the running executable (at most 259 characters, as the system truncates it).
// Returns empty text on failure.
CString GetModuleFilePath();

// The executable's folder with its trailing "\", followed by `relativePath` ("/" read as "\",
// one leading "\" dropped). Returns empty text when the executable's path holds no "\".
CString GetModuleFolderPath(CString relativePath = CString());

// The module that contains `address`; null means an address of this library (the
// executable). The handle carries a module reference (GetModuleHandleExW without
// GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT). Returns null when no module holds it.
HMODULE GetModuleOfAddress(const void* address);

} // namespace YCommon
