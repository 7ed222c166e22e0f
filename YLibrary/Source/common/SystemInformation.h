#pragma once
// One answer of NtQuerySystemInformation, with the buffer grown until the answer fits.
#include "NtApi.h"

#include <vector>

namespace YCommon
{

struct SystemInfoBuffer
{
    LONG status = NT_STATUS_SUCCESS; // of the last call
    std::vector<BYTE> buffer;        // as the system filled it; empty when the query failed
};

// Asks for `infoClass` into a buffer that starts at 65536 bytes and doubles while the system
// answers STATUS_INFO_LENGTH_MISMATCH, up to 0x40000000 bytes. A success, informational or
// warning status returns the buffer as filled; an error status, or an answer that would need
// more than 0x40000000 bytes, returns an empty buffer with that status
// (STATUS_INFO_LENGTH_MISMATCH for the size limit).
SystemInfoBuffer QuerySystemInformation(const NtQueryFunctions& functions, ULONG infoClass);

} // namespace YCommon
