/*
 * Builds a list of processes from the system's process information table, adding for each one its
 * account name from its token and the paths of its image and loaded modules through the psapi
 * calls. GetProcessList walks the table and calls GetProcessUserName and GetProcessModules for
 * each process. Each of these opens its own handle, so a process this one may not open still
 * appears, with empty account and paths.
 */
#include "ProcessList.h"

#include "ScopedHandle.h"
#include "SystemInformation.h"

#include <psapi.h>

namespace YCommon
{

namespace
{
constexpr DWORD FIRST_MODULE_TABLE_ENTRIES = 512;
constexpr DWORD EXECUTABLE_PATH_CHARACTERS = 260;
constexpr DWORD MODULE_PATH_CHARACTERS = 261;
constexpr DWORD LONG_MODULE_PATH_CHARACTERS = 65535;

std::wstring ReadModulePath(HANDLE process, HMODULE module)
{
    std::wstring path(MODULE_PATH_CHARACTERS, L'\0');
    // A cut name is reported through the last error only (and a filled buffer): clear it first
    // so that an earlier call's error is not read as this one's.
    ::SetLastError(ERROR_SUCCESS);
    // MODULE_PATH_CHARACTERS is passed as the size, so a length that reaches it means the name was
    // cut, and the 65535-character buffer is tried.
    DWORD length = ::K32GetModuleFileNameExW(process, module, path.data(), MODULE_PATH_CHARACTERS);
    if (::GetLastError() == ERROR_INSUFFICIENT_BUFFER || length >= MODULE_PATH_CHARACTERS)
    {
        path.assign(LONG_MODULE_PATH_CHARACTERS, L'\0');
        length = ::K32GetModuleFileNameExW(process, module, path.data(), LONG_MODULE_PATH_CHARACTERS);
    }
    // A failed call returns 0, leaving empty text.
    path.resize(length);
    return path;
}
} // namespace

std::wstring GetProcessUserName(DWORD processId)
{
    CScopedKernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process)
        return {};
    CScopedKernelHandle token;
    if (!::OpenProcessToken(process.Get(), TOKEN_QUERY, token.Receive()))
        return {};

    DWORD size = 0;
    ::GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
    // The first call only reports the size needed; anything smaller than TOKEN_USER leaves no user
    // block to read.
    if (size < sizeof(TOKEN_USER))
        return {};
    // TOKEN_USER holds pointers: keep the block aligned for them.
    std::vector<ULONG_PTR> tokenUser((size + sizeof(ULONG_PTR) - 1) / sizeof(ULONG_PTR));
    if (!::GetTokenInformation(token.Get(), TokenUser, tokenUser.data(), size, &size))
        return {};
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(tokenUser.data())->User.Sid;

    DWORD nameLength = 0;
    DWORD domainLength = 0;
    SID_NAME_USE use = SidTypeUnknown;
    ::LookupAccountSidW(nullptr, sid, nullptr, &nameLength, nullptr, &domainLength, &use);
    // Sized as the first call reports them, NUL included.
    if (nameLength == 0 || domainLength == 0)
        return {};
    std::wstring name(nameLength, L'\0');
    std::wstring domain(domainLength, L'\0');
    if (!::LookupAccountSidW(nullptr, sid, name.data(), &nameLength, domain.data(), &domainLength, &use))
        return {};
    // On success the lengths no longer count the terminating NUL.
    name.resize(nameLength);
    return name;
}

ProcessModules GetProcessModules(DWORD processId)
{
    // The psapi module calls need both query and memory-read rights on the process.
    CScopedKernelHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    if (!process)
        return {};

    std::wstring imagePath(EXECUTABLE_PATH_CHARACTERS, L'\0');
    const DWORD imageLength =
        ::K32GetModuleFileNameExW(process.Get(), nullptr, imagePath.data(), EXECUTABLE_PATH_CHARACTERS);
    if (imageLength == 0)
        return {};
    imagePath.resize(imageLength);

    std::vector<HMODULE> modules(FIRST_MODULE_TABLE_ENTRIES);
    for (;;)
    {
        const DWORD offered = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
        DWORD needed = 0;
        // Any failure leaves the whole result empty, image path included.
        if (!::K32EnumProcessModules(process.Get(), modules.data(), offered, &needed))
            return {};
        // Modules may load between calls, so the table is regrown to the reported need until it
        // fits; for example, 600 modules against 512 slots retries with 600.
        if (needed <= offered)
        {
            modules.resize(needed / sizeof(HMODULE));
            break;
        }
        modules.assign(needed / sizeof(HMODULE), nullptr);
    }

    ProcessModules result;
    result.imagePath = std::move(imagePath);
    result.modulePaths.reserve(modules.size());
    // A module whose path cannot be read adds an empty entry, keeping one entry per enumerated
    // module.
    for (HMODULE module : modules)
        result.modulePaths.push_back(ReadModulePath(process.Get(), module));
    return result;
}

std::vector<ProcessEntry> GetProcessList(const NtQueryFunctions& functions)
{
    const SystemInfoBuffer info = QuerySystemInformation(functions, SYSTEM_PROCESS_INFORMATION_CLASS);
    if (info.buffer.empty())
        return {};

    const BYTE* const begin = info.buffer.data();
    const size_t size = info.buffer.size();
    std::vector<ProcessEntry> processes;
    size_t offset = 0;
    // Each entry names the offset of the next; the last one names 0. An offset that leaves
    // the buffer ends the walk rather than reading past it.
    while (size - offset >= sizeof(SYSTEM_PROCESS_INFORMATION))
    {
        const auto* record = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(begin + offset);
        // The process id is held in a pointer-sized field, hence the cast through ULONG_PTR.
        const DWORD processId = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(record->UniqueProcessId));
        // The idle process has no image, modules or token.
        if (processId != 0)
        {
            ProcessEntry entry;
            entry.processId = processId;
            // ReadCountedString is given the buffer's bounds along with the counted name.
            entry.imageName = ReadCountedString(record->ImageName, begin, size);
            entry.accountName = GetProcessUserName(processId);
            ProcessModules modules = GetProcessModules(processId);
            entry.imagePath = std::move(modules.imagePath);
            entry.modulePaths = std::move(modules.modulePaths);
            processes.push_back(std::move(entry));
        }
        if (record->NextEntryOffset == 0 || record->NextEntryOffset > size - offset)
            break;
        offset += record->NextEntryOffset;
    }
    return processes;
}

} // namespace YCommon
