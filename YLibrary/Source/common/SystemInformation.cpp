#include "SystemInformation.h"

namespace YCommon
{

namespace
{
constexpr size_t FIRST_BUFFER_SIZE = 65536;
constexpr size_t LARGEST_BUFFER_SIZE = 0x40000000;
} // namespace

SystemInfoBuffer QuerySystemInformation(const NtQueryFunctions& functions, ULONG infoClass)
{
    SystemInfoBuffer result;
    result.buffer.resize(FIRST_BUFFER_SIZE);
    for (;;)
    {
        if (result.buffer.size() > LARGEST_BUFFER_SIZE)
        {
            result.status = NT_STATUS_INFO_LENGTH_MISMATCH;
            break;
        }
        ULONG returned = 0;
        result.status = functions.NtQuerySystemInformation(
            infoClass, result.buffer.data(), static_cast<ULONG>(result.buffer.size()), &returned);
        if (result.status == NT_STATUS_INFO_LENGTH_MISMATCH)
        {
            // The tables grow between calls, so the size the system names is only a hint:
            // doubling keeps ahead of it.
            // The old content is worthless: release it before asking for the larger block.
            const size_t larger = result.buffer.size() * 2;
            result.buffer = std::vector<BYTE>();
            result.buffer.resize(larger);
            continue;
        }
        if (!NtStatusIsError(result.status))
            return result;
        break;
    }
    result.buffer.clear();
    result.buffer.shrink_to_fit();
    return result;
}

} // namespace YCommon
