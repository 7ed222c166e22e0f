/*
 * Runs the system's getaddrinfo as a bounded step and hands its address list to the caller.
 * LookUpAddresses builds a CLookupStep that holds its own copies of host and port, plus the
 * current table's lookup and release functions. Run stores the list in the step's CAddressList,
 * and the callback moves it to the caller through Take and TakeOver. Each list thus has one owner
 * at a time and is freed by the freeaddrinfo of the table that produced it.
 */
#include "AddressLookup.h"

#include "BoundedStep.h"
#include "NetworkApi.h"

#include <string>

namespace NetworkLibrary
{

namespace
{
class CLookupStep final : public CBoundedStep
{
public:
    CLookupStep(const CStringA& host, const CStringA& port, const NetworkApi& api)
        : m_host(host.GetString()), m_port(port.GetString()), m_lookUp(api.getaddrinfo),
          m_release(api.freeaddrinfo)
    {
    }
    // The lookup's error, or 0 with the addresses handed to `addresses`.
    int Take(CAddressList& addresses) noexcept
    {
        // A success without any address is reported as WSAHOST_NOT_FOUND, so a 0 return always
        // leaves First() non-null; Connect dereferences it on that basis.
        if (m_error == 0 && m_found.First() == nullptr)
            return WSAHOST_NOT_FOUND;
        if (m_error == 0)
            addresses.TakeOver(m_found);
        return m_error;
    }

private:
    void Run() noexcept override
    {
        addrinfo hints = {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* found = nullptr;
        m_error = m_lookUp(m_host.c_str(), m_port.c_str(), &hints, &found);
        m_found.Reset(found, m_release);
    }

    const std::string m_host;
    const std::string m_port;
    INT(WSAAPI* const m_lookUp)(PCSTR, PCSTR, const ADDRINFOA*, PADDRINFOA*);
    VOID(WSAAPI* const m_release)(PADDRINFOA);
    int m_error = 0;
    CAddressList m_found;
};
} // namespace

// Frees the held list only when both a list and its release function are set, so an empty or
// default-constructed list frees nothing.
void CAddressList::Reset(addrinfo* list, VOID(WSAAPI* release)(PADDRINFOA)) noexcept
{
    if (m_list != nullptr && m_release != nullptr)
        m_release(m_list);
    m_list = list;
    m_release = release;
}

void CAddressList::TakeOver(CAddressList& other) noexcept
{
    Reset(other.m_list, other.m_release);
    // Only the other's pointer is cleared: its stale release function is harmless, since Reset
    // frees nothing while m_list is null.
    other.m_list = nullptr;
}

int LookUpAddresses(const CStringA& host, const CStringA& port, const CRequestDeadline& deadline,
                    CAddressList& addresses)
{
    // Emptied first, so any failure leaves `addresses` without a list.
    addresses.Reset();
    int error = 0;
    const int waited = CBoundedStep::RunWithin(new CLookupStep(host, port, CurrentNetworkApi()), deadline,
                                               [&](CLookupStep& step) { error = step.Take(addresses); });
    // A nonzero end reason from the deadline wins over the lookup's own error.
    return waited != 0 ? waited : error;
}

} // namespace NetworkLibrary
