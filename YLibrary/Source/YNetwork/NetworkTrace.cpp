/*
 * Picks the failure trace category from the cached network availability.
 */
#include "NetworkTrace.h"

#include "NetworkAvailability.h"

namespace YNetwork
{

const wchar_t* FailureCategory()
{
    return IsNetworkAvailableCached() ? L"NetworkError" : L"NetworkWarn";
}

} // namespace YNetwork
