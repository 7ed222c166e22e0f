/*
 * Resolves ntdll entry points through a swappable loader pair and bounds counted strings that the
 * system writes into a buffer. Both Load functions take the ntdll handle from the loader, then
 * resolve each name through LookUp, which throws on the first missing one, so no partly filled
 * record is returned.
 */
#include "NtApi.h"

#include <stdexcept>

namespace YCommon
{

const NtApiLoader& RealNtApiLoader() noexcept
{
    // A function-local static is built once, even with concurrent first callers, and the reference
    // stays valid for the life of the process.
    static const NtApiLoader loader{&::GetModuleHandleW, &::GetProcAddress};
    return loader;
}

namespace
{
template <typename Function> Function LookUp(const NtApiLoader& loader, HMODULE module, const char* name)
{
    const FARPROC address = loader.GetProcAddress(module, name);
    if (address == nullptr)
        throw std::runtime_error(std::string("GetProcAddress returned null for ") + name);
    // FARPROC is the generic function pointer type of GetProcAddress.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}
} // namespace

NtQueryFunctions LoadNtQueryFunctions(const NtApiLoader& loader)
{
    NtQueryFunctions functions;
    functions.hNtdll = loader.GetModuleHandleW(L"ntdll.dll");
    if (functions.hNtdll == nullptr)
        throw std::runtime_error("GetModuleHandleW returned null");
    functions.NtQuerySystemInformation =
        LookUp<NtQuerySystemInformationFunction>(loader, functions.hNtdll, "NtQuerySystemInformation");
    functions.NtDuplicateObject =
        LookUp<NtDuplicateObjectFunction>(loader, functions.hNtdll, "NtDuplicateObject");
    functions.NtQueryObject = LookUp<NtQueryObjectFunction>(loader, functions.hNtdll, "NtQueryObject");
    return functions;
}

NtFileFunctions LoadNtFileFunctions(const NtApiLoader& loader)
{
    const HMODULE ntdll = loader.GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr)
        throw std::runtime_error("GetModuleHandleW returned null");
    NtFileFunctions functions;
    functions.NtCreateFile = LookUp<NtCreateFileFunction>(loader, ntdll, "NtCreateFile");
    functions.RtlNtStatusToDosError =
        LookUp<RtlNtStatusToDosErrorFunction>(loader, ntdll, "RtlNtStatusToDosError");
    functions.NtSetInformationFile =
        LookUp<NtSetInformationFileFunction>(loader, ntdll, "NtSetInformationFile");
    return functions;
}

std::wstring ReadCountedString(const UNICODE_STRING& text, const BYTE* buffer, size_t bufferSize)
{
    if (text.Buffer == nullptr || text.Length == 0 || buffer == nullptr)
        return {};
    const auto begin = reinterpret_cast<std::uintptr_t>(text.Buffer);
    const auto bufferBegin = reinterpret_cast<std::uintptr_t>(buffer);
    const size_t byteCount = text.Length;
    // Tested in this order so no unsigned subtraction wraps: a 100-byte buffer with the text at
    // offset 96 and Length 8 leaves 4 bytes, too few, and gives empty text.
    if (begin < bufferBegin || begin - bufferBegin > bufferSize ||
        bufferSize - (begin - bufferBegin) < byteCount)
        return {};
    // Length counts bytes, so it is halved into characters.
    return std::wstring(text.Buffer, byteCount / sizeof(wchar_t));
}

} // namespace YCommon
