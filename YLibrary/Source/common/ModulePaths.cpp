/*
 * Gives the executable's path from a MAX_PATH buffer, its folder by cutting after the last "\",
 * and the loaded module that maps a given address.
 */
#include "ModulePaths.h"

namespace YCommon
{
namespace
{
constexpr DWORD kPathBufferLength = MAX_PATH;
}

CString GetModuleFilePath()
{
    wchar_t buffer[kPathBufferLength] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer, kPathBufferLength);
    // A truncated path fills the whole buffer; never read beyond it.
    return CString(buffer, static_cast<int>(length < kPathBufferLength ? length : kPathBufferLength - 1));
}

CString GetModuleFolderPath(CString relativePath)
{
    CString folder = GetModuleFilePath();
    const int lastSeparator = folder.ReverseFind(L'\\');
    if (lastSeparator < 0)
        return CString();
    // For "C:\app\y.exe" the last "\" sits at index 6, so seven characters remain: "C:\app\".
    folder.Truncate(lastSeparator + 1);

    relativePath.Replace(L'/', L'\\');
    if (!relativePath.IsEmpty() && relativePath[0] == L'\\')
        relativePath.Delete(0);
    return folder + relativePath;
}

HMODULE GetModuleOfAddress(const void* address)
{
    if (address == nullptr)
        address = reinterpret_cast<const void*>(&GetModuleOfAddress);
    HMODULE module = nullptr;
    // The address travels in the name parameter, which this flag makes the loader read as an
    // address.
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCWSTR>(address), &module))
        return nullptr;
    return module;
}

} // namespace YCommon
