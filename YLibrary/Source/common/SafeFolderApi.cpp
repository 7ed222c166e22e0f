/*
 * Holds the real call table for held folders and a process-wide override slot. The two NT entries
 * go through wrappers that load ntdll's functions on first use; when that load failed, they return
 * a fixed failure status instead of calling anything. The current table is read atomically, and an
 * override swaps its table in for its lifetime.
 */
#include "SafeFolderApi.h"

#include "NtApi.h"

#include <atomic>
#include <exception>

namespace YCommon
{

namespace
{

constexpr LONG STATUS_PROCEDURE_MISSING = static_cast<LONG>(0xC000007A);

// ntdll's entry points; null where they cannot be had.
const NtFileFunctions* NtFile()
{
    // The outer static is set once, thread-safely, on the first call; when LoadNtFileFunctions
    // throws, null is kept and the load is never tried again.
    static const NtFileFunctions* const functions = []() -> const NtFileFunctions* {
        try
        {
            static const NtFileFunctions loaded = LoadNtFileFunctions();
            return &loaded;
        }
        catch (const std::exception&)
        {
            return nullptr;
        }
    }();
    return functions;
}

LONG NTAPI RealNtCreateFile(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, PIO_STATUS_BLOCK status,
                            PLARGE_INTEGER allocationSize, ULONG fileAttributes, ULONG share, ULONG disposition,
                            ULONG options, PVOID extendedAttributes, ULONG extendedAttributesLength)
{
    const NtFileFunctions* nt = NtFile();
    if (nt == nullptr)
        return STATUS_PROCEDURE_MISSING;
    return nt->NtCreateFile(file, access, attributes, status, allocationSize, fileAttributes, share, disposition,
                            options, extendedAttributes, extendedAttributesLength);
}

LONG NTAPI RealNtSetInformationFile(HANDLE file, PIO_STATUS_BLOCK status, PVOID information, ULONG length,
                                    ULONG informationClass)
{
    const NtFileFunctions* nt = NtFile();
    if (nt == nullptr)
        return STATUS_PROCEDURE_MISSING;
    return nt->NtSetInformationFile(file, status, information, length, informationClass);
}

// Null while the real table is in force.
std::atomic<const SafeFolderApi*> g_pOverride{nullptr};

} // namespace

const SafeFolderApi& RealSafeFolderApi() noexcept
{
    // CreateFileW is bound directly; only the ntdll entries, loaded at run time, need the
    // wrappers.
    static const SafeFolderApi api = {
        ::CreateFileW,
        RealNtCreateFile,
        RealNtSetInformationFile,
    };
    return api;
}

const SafeFolderApi& CurrentSafeFolderApi() noexcept
{
    // The acquire pairs with the override's release, so the table's fields are seen fully written.
    const SafeFolderApi* pOverride = g_pOverride.load(std::memory_order_acquire);
    return pOverride != nullptr ? *pOverride : RealSafeFolderApi();
}

DWORD ErrorOfNtStatus(LONG status) noexcept
{
    const NtFileFunctions* nt = NtFile();
    // Without ntdll's table no status can be translated, so every status gives
    // ERROR_PROC_NOT_FOUND.
    return nt != nullptr ? nt->RtlNtStatusToDosError(status) : static_cast<DWORD>(ERROR_PROC_NOT_FOUND);
}

CSafeFolderApiOverride::CSafeFolderApiOverride(const SafeFolderApi& api) noexcept
    : m_pPrevious(g_pOverride.exchange(&api, std::memory_order_acq_rel))
{
}

// Restores the table this override displaced: with A and then B alive, B's end brings back A, and
// A's end brings back null, which means the real table.
CSafeFolderApiOverride::~CSafeFolderApiOverride()
{
    g_pOverride.store(m_pPrevious, std::memory_order_release);
}

} // namespace YCommon
