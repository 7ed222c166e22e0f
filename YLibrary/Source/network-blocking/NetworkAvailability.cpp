/*
 * Decides whether the machine has a usable network by walking the IP Helper adapter list, and
 * formats the same list as a text report. ReadAdapterList fills a byte buffer whose adapter
 * records link to each other through Next pointers inside it, so the buffer must stay alive while
 * the list is walked. IsNetworkAvailable filters each adapter by state and kind, then by DNS (its
 * own servers, else the system list from GetNetworkParams), then by unicast addresses and the
 * exclusion table. All system calls go through CurrentNetworkApi, and IsNetworkAvailableCached
 * keeps the last answer in two atomics.
 */
#include "NetworkAvailability.h"

#include "NetworkApi.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace NetworkLibrary
{

namespace
{
constexpr ULONG kFirstAdapterBufferSize = 448;
constexpr ULONG kFirstParamsBufferSize = 600;
// The list may grow between two calls; a few rounds are enough for any real machine.
constexpr int kMaximumQueryRounds = 8;

// The adapter list in a buffer that holds it; empty when it cannot be read.
std::vector<unsigned char> ReadAdapterList()
{
    std::vector<unsigned char> buffer(kFirstAdapterBufferSize);
    for (int round = 0; round < kMaximumQueryRounds; ++round)
    {
        // When the buffer is too small, the call overwrites `size` with the size it needs.
        ULONG size = static_cast<ULONG>(buffer.size());
        const ULONG result = CurrentNetworkApi().GetAdaptersAddresses(
            AF_UNSPEC, 0, nullptr, reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data()), &size);
        if (result == ERROR_SUCCESS)
            return buffer;
        // A needed size no larger than the buffer would repeat the same call forever, so it ends
        // the loop like any other error.
        if (result != ERROR_BUFFER_OVERFLOW || size <= buffer.size())
            break;
        // Zero-filled and resized to exactly the reported size before the next round.
        buffer.assign(size, 0);
    }
    return {};
}

const IP_ADAPTER_ADDRESSES* FirstAdapter(const std::vector<unsigned char>& list)
{
    // Null for an empty list, so the callers' loops do nothing when the list could not be read.
    return list.empty() ? nullptr : reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(list.data());
}

bool IsAcceptedKind(IFTYPE type)
{
    switch (type)
    {
    case 6:   // Ethernet
    case 23:  // PPP
    case 53:  // proprietary virtual
    case 71:  // IEEE 802.11
    case 160: // USB
    case 237: // IEEE 802.16 WMAN
    case 243: // WWAN PP
    case 244: // WWAN PP2
        return true;
    default:
        return false;
    }
}

bool IsExcludedAdapter(const IP_ADAPTER_ADDRESSES& adapter)
{
    static constexpr unsigned char kExcluded[][6] = {
        {0x00, 0x05, 0x9A, 0x3C, 0x78, 0x00},
        {0x00, 0x05, 0x9A, 0x3C, 0x7A, 0x00},
        {0x00, 0x50, 0x56, 0xC0, 0x00, 0x01},
        {0x00, 0x50, 0x56, 0xC0, 0x00, 0x08},
    };
    // Only six-byte hardware addresses are compared; adapters with any other length are never
    // excluded.
    if (adapter.PhysicalAddressLength != 6)
        return false;
    for (const auto& excluded : kExcluded)
    {
        if (std::memcmp(adapter.PhysicalAddress, excluded, 6) == 0)
            return true;
    }
    return false;
}

bool SystemDnsNamesAServer()
{
    std::vector<unsigned char> buffer(kFirstParamsBufferSize);
    for (int round = 0; round < kMaximumQueryRounds; ++round)
    {
        ULONG size = static_cast<ULONG>(buffer.size());
        const DWORD result =
            CurrentNetworkApi().GetNetworkParams(reinterpret_cast<PFIXED_INFO>(buffer.data()), &size);
        if (result == ERROR_SUCCESS)
            break;
        // Leaving on the last round matters: falling out of the loop would read a buffer that the
        // failed call never filled.
        if (result != ERROR_BUFFER_OVERFLOW || size <= buffer.size() || round + 1 == kMaximumQueryRounds)
            return false;
        buffer.assign(size, 0);
    }
    const FIXED_INFO& info = *reinterpret_cast<const FIXED_INFO*>(buffer.data());
    const IP_ADDR_STRING* entry = &info.DnsServerList;
    const char* first = entry->IpAddress.String;
    // A first entry holding a real address is enough.
    if (first[0] != '\0' && std::strcmp(first, "0.0.0.0") != 0)
        return true;
    if (std::strcmp(first, "0.0.0.0") != 0)
        return false;
    for (entry = entry->Next; entry != nullptr; entry = entry->Next)
    {
        if (std::strcmp(entry->IpAddress.String, "0.0.0.0") != 0)
            return true;
    }
    return false;
}

bool PassesDnsTest(const IP_ADAPTER_ADDRESSES& adapter)
{
    for (auto* dns = adapter.FirstDnsServerAddress; dns != nullptr; dns = dns->Next)
    {
        // Any one usable server of the adapter itself passes, before the system list is read.
        if (!IsUnusableAddress(dns->Address))
            return true;
    }
    // Queried anew for each adapter whose own list has no usable server.
    return SystemDnsNamesAServer();
}

// Unspecified, loopback and foreign-family addresses say nothing of a working network.
bool IsIgnoredUnicast(const SOCKET_ADDRESS& address)
{
    if (address.lpSockaddr == nullptr)
        return true;
    if (address.lpSockaddr->sa_family == AF_INET)
    {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address.lpSockaddr);
        const auto* bytes = reinterpret_cast<const unsigned char*>(&v4->sin_addr);
        const bool unspecified = bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0;
        return unspecified || bytes[0] == 127;
    }
    if (address.lpSockaddr->sa_family == AF_INET6)
    {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address.lpSockaddr);
        static constexpr unsigned char kZero[16] = {};
        static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return std::memcmp(&v6->sin6_addr, kZero, 16) == 0 || std::memcmp(&v6->sin6_addr, kLoopback, 16) == 0;
    }
    return true;
}

bool HasUsableAddress(const IP_ADAPTER_ADDRESSES& adapter)
{
    for (auto* unicast = adapter.FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next)
    {
        if (IsIgnoredUnicast(unicast->Address))
            continue;
        // The exclusion depends on the adapter, not on the address, so the first address that is
        // not ignored settles the answer.
        return !IsExcludedAdapter(adapter);
    }
    return false;
}
} // namespace

bool IsUnusableAddress(const SOCKET_ADDRESS& address)
{
    if (address.lpSockaddr == nullptr)
        return true;
    if (address.lpSockaddr->sa_family == AF_INET)
    {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address.lpSockaddr);
        return v4->sin_addr.s_addr == 0;
    }
    if (address.lpSockaddr->sa_family == AF_INET6)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(
            &reinterpret_cast<const sockaddr_in6*>(address.lpSockaddr)->sin6_addr);
        static constexpr unsigned char kZero[16] = {};
        if (std::memcmp(bytes, kZero, 16) == 0)
            return true;
        // fec0:0:0:ffff::1, ::2 and ::3
        static constexpr unsigned char kSiteLocalPrefix[15] = {0xfe, 0xc0, 0, 0, 0, 0, 0xff, 0xff,
                                                               0,    0,    0, 0, 0, 0, 0};
        // Fifteen bytes must match the prefix and the last byte must be 1 to 3: fec0:0:0:ffff::2
        // is unusable, fec0:0:0:ffff::4 is not.
        return std::memcmp(bytes, kSiteLocalPrefix, 15) == 0 && bytes[15] >= 1 && bytes[15] <= 3;
    }
    return true;
}

CString SocketAddressToString(const SOCKET_ADDRESS& address)
{
    if (address.lpSockaddr == nullptr)
        return CString();
    if (address.lpSockaddr->sa_family == AF_INET)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(
            &reinterpret_cast<const sockaddr_in*>(address.lpSockaddr)->sin_addr);
        return CString(fmt::format(L"{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]).c_str());
    }
    if (address.lpSockaddr->sa_family == AF_INET6)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(
            &reinterpret_cast<const sockaddr_in6*>(address.lpSockaddr)->sin6_addr);
        std::wstring text;
        for (int group = 0; group < 8; ++group)
        {
            if (group > 0)
                text += L':';
            // Each group is two bytes in network order, printed without leading zeros: bytes 0x20,
            // 0x01 give "2001", and 0x00, 0x0a give "a".
            text += fmt::format(L"{:x}", (bytes[group * 2] << 8) | bytes[group * 2 + 1]);
        }
        return CString(text.c_str());
    }
    return CString();
}

bool IsNetworkAvailable()
{
    const std::vector<unsigned char> list = ReadAdapterList();
    for (const IP_ADAPTER_ADDRESSES* adapter = FirstAdapter(list); adapter != nullptr;
         adapter = adapter->Next)
    {
        // The cheap checks come first, so the DNS test, which may query the system's parameters,
        // runs only for adapters that are up and of an accepted kind.
        if (adapter->OperStatus != IfOperStatusUp || !IsAcceptedKind(adapter->IfType))
            continue;
        if (!PassesDnsTest(*adapter))
            continue;
        // One adapter that passes every test is enough; the rest are not looked at.
        if (HasUsableAddress(*adapter))
            return true;
    }
    return false;
}

namespace
{
// Unknown values give null, which the report replaces with the number itself.
const wchar_t* OperStatusName(IF_OPER_STATUS status)
{
    switch (static_cast<int>(status))
    {
    case 1:
        return L"IfOperStatusUp";
    case 2:
        return L"IfOperStatusDown";
    case 3:
        return L"IfOperStatusTesting";
    case 4:
        return L"IfOperStatusUnknown";
    case 5:
        return L"IfOperStatusDormant";
    case 6:
        return L"IfOperStatusNotPresent";
    case 7:
        return L"IfOperStatusLowerLayerDown";
    default:
        return nullptr;
    }
}

// Also names the loopback and tunnel kinds, which IsAcceptedKind rejects, so the report can show
// them by name.
const wchar_t* IfTypeName(IFTYPE type)
{
    switch (type)
    {
    case 6:
        return L"IF_TYPE_ETHERNET_CSMACD";
    case 23:
        return L"IF_TYPE_PPP";
    case 24:
        return L"IF_TYPE_SOFTWARE_LOOPBACK";
    case 53:
        return L"IF_TYPE_PROP_VIRTUAL";
    case 71:
        return L"IF_TYPE_IEEE80211";
    case 131:
        return L"IF_TYPE_TUNNEL";
    case 160:
        return L"IF_TYPE_USB";
    case 237:
        return L"IF_TYPE_IEEE80216_WMAN";
    case 243:
        return L"IF_TYPE_WWANPP";
    case 244:
        return L"IF_TYPE_WWANPP2";
    default:
        return nullptr;
    }
}

// Serves all four address lists of an adapter, which share the Next and Address members; the
// "Invalid IP" mark applies the DNS-server rule of IsUnusableAddress to every list.
template <typename Entry> void AppendAddressLines(CString& report, const wchar_t* label, const Entry* first)
{
    for (const Entry* entry = first; entry != nullptr; entry = entry->Next)
    {
        report += label;
        report += SocketAddressToString(entry->Address);
        if (IsUnusableAddress(entry->Address))
            report += L" - Invalid IP";
        report += L"\r\n";
    }
}
} // namespace

CString GetNetworkAdapterReport()
{
    const std::vector<unsigned char> list = ReadAdapterList();
    CString report;
    for (const IP_ADAPTER_ADDRESSES* adapter = FirstAdapter(list); adapter != nullptr;
         adapter = adapter->Next)
    {
        // A line of 60 underscores opens each adapter's section.
        report += CString(L'_', 60) + L"\r\n";
        report += CString(L"Title: ") + (adapter->FriendlyName ? adapter->FriendlyName : L"") + L"\r\n";
        report += CString(L"Description: ") + (adapter->Description ? adapter->Description : L"") + L"\r\n";

        std::wstring mac;
        // Capped by the array's size as well as by the reported length; two bytes 0x0A, 0x1B print
        // as "0A:1B".
        for (ULONG i = 0; i < adapter->PhysicalAddressLength && i < MAX_ADAPTER_ADDRESS_LENGTH; ++i)
        {
            if (i > 0)
                mac += L':';
            mac += fmt::format(L"{:02X}", adapter->PhysicalAddress[i]);
        }
        report += CString(L"MAC: ") + mac.c_str() + L"\r\n";

        report +=
            (adapter->Flags & IP_ADAPTER_DHCP_ENABLED) ? L"DHCPv4Enabled: 1\r\n" : L"DHCPv4Enabled: 0\r\n";

        const wchar_t* status = OperStatusName(adapter->OperStatus);
        // A status without a name is printed as its number.
        report += CString(L"OperStatus: ") +
                  (status ? CString(status)
                          : CString(fmt::format(L"{}", static_cast<int>(adapter->OperStatus)).c_str())) +
                  L"\r\n";
        const wchar_t* type = IfTypeName(adapter->IfType);
        report += CString(L"IfType : ") +
                  (type ? CString(type) : CString(fmt::format(L"{}", adapter->IfType).c_str())) + L"\r\n";

        AppendAddressLines(report, L"DNS: ", adapter->FirstDnsServerAddress);
        AppendAddressLines(report, L"Unicast: ", adapter->FirstUnicastAddress);
        AppendAddressLines(report, L"Anycast: ", adapter->FirstAnycastAddress);
        AppendAddressLines(report, L"Multicast: ", adapter->FirstMulticastAddress);
    }
    return report;
}

} // namespace NetworkLibrary

namespace YNetwork
{

namespace
{
std::atomic<DWORD> g_lastAvailabilityTick{0};
std::atomic<bool> g_lastAvailability{false};
} // namespace

bool IsNetworkAvailableCached()
{
    // The tick count comes from the current table, like the adapter queries.
    const DWORD now = NetworkLibrary::CurrentNetworkApi().GetTickCount();
    // Unsigned subtraction survives the 32-bit tick wrap: with the last tick at 0xFFFFFF00 and now
    // at 0x00000100, the difference is 0x200 = 512 ms, so the cached answer is returned.
    if (static_cast<DWORD>(now - g_lastAvailabilityTick.load()) <= 1000)
        return g_lastAvailability.load();
    // Two threads that arrive after the window may both run the full test; each then stores its
    // own result.
    const bool available = NetworkLibrary::IsNetworkAvailable();
    g_lastAvailabilityTick.store(now);
    g_lastAvailability.store(available);
    return available;
}

} // namespace YNetwork
