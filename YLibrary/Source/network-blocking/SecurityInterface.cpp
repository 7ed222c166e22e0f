#include "SecurityInterface.h"

#include <atomic>

namespace NetworkLibrary
{

PSecurityFunctionTableW LoadSecurityInterface() noexcept
{
    return ::InitSecurityInterfaceW();
}

PSecurityFunctionTableW GetBlockingSecurityInterface() noexcept
{
    // The table is the system's own and never freed, so two threads that load it at once
    // store the same pointer; no lock is needed.
    static std::atomic<PSecurityFunctionTableW> s_table{nullptr};
    PSecurityFunctionTableW table = s_table.load(std::memory_order_acquire);
    if (table == nullptr)
    {
        table = LoadSecurityInterface();
        if (table != nullptr)
            s_table.store(table, std::memory_order_release);
    }
    return table;
}

} // namespace NetworkLibrary
