/*
 * Stands in for the IP Helper adapter and parameter queries and for the tick count during a test.
 * FakeNetwork turns the FakeAdapter list into linked IP_ADAPTER_ADDRESSES records once, at
 * construction. The functions in Api() take no context, so they reach the live object through
 * s_current. Only one FakeNetwork may exist at a time, and it must outlive every call through the
 * table. Tests steer the answers through the public fields: failAdapters and failParams force
 * errors, tick sets the clock, and adapterCalls counts the adapter queries that were answered.
 */
#pragma once
// A machine's adapters and system DNS list made up for one test, put in force through the
// NetworkApi table.
#include "NetworkApi.h"

#include <cstring>
#include <deque>
#include <list>
#include <string>
#include <vector>

// Input for one adapter record; address texts are parsed by FakeNetwork::Address, and the defaults
// give an adapter that is up, with a six-byte MAC.
struct FakeAdapter
{
    IF_OPER_STATUS status = IfOperStatusUp;
    IFTYPE type = 6;
    std::vector<BYTE> mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::vector<std::string> dns;
    std::vector<std::string> unicast;
    std::vector<std::string> anycast;
    std::vector<std::string> multicast;
    std::wstring name = L"Ethernet";
    std::wstring description = L"Test adapter";
    DWORD flags = 0;
};

class FakeNetwork
{
public:
    // The records are built before this object becomes s_current, so no call through Api() sees a
    // list that is only partly built.
    FakeNetwork(std::vector<FakeAdapter> adapters, std::vector<std::string> systemDns)
        : m_adapters(std::move(adapters)), m_systemDns(std::move(systemDns))
    {
        Build();
        s_current = this;
    }
    // Clears s_current; a call through Api() after this would dereference null.
    ~FakeNetwork() { s_current = nullptr; }
    FakeNetwork(const FakeNetwork&) = delete;
    FakeNetwork& operator=(const FakeNetwork&) = delete;

    // Makes the adapter query fail with ERROR_NOT_SUPPORTED; that call still counts in
    // adapterCalls.
    bool failAdapters = false;
    // Makes GetNetworkParams fail with ERROR_NOT_SUPPORTED.
    bool failParams = false;
    // Returned by the fake GetTickCount; tests move time by setting it.
    DWORD tick = 0;
    int adapterCalls = 0; // answered queries (not the requests for a bigger buffer)

    static const NetworkLibrary::NetworkApi& Api()
    {
        // Adapters, parameters and tick count come from the fake; getaddrinfo and freeaddrinfo
        // stay the real Winsock functions.
        static const NetworkLibrary::NetworkApi api = {&GetAdaptersAddresses, &GetNetworkParams,
                                                       &GetTickCount, &::getaddrinfo, &::freeaddrinfo};
        return api;
    }

    // A socket address for an address text ("10.0.0.1", "fe80::1"); a text that is neither
    // gives an address of another family (AF_APPLETALK).
    static SOCKET_ADDRESS Address(std::list<sockaddr_storage>& storage, const std::string& text)
    {
        // Each address lives in the caller's list, whose elements never move, so the returned
        // pointer stays valid as long as the list does.
        sockaddr_storage& s = storage.emplace_back();
        std::memset(&s, 0, sizeof(s));
        int length = sizeof(sockaddr_in);
        auto* v4 = reinterpret_cast<sockaddr_in*>(&s);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&s);
        if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1)
            v4->sin_family = AF_INET;
        else if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1)
        {
            v6->sin6_family = AF_INET6;
            length = sizeof(sockaddr_in6);
        }
        else
            s.ss_family = AF_APPLETALK;
        return SOCKET_ADDRESS{reinterpret_cast<sockaddr*>(&s), length};
    }

private:
    // Links one entry per text, in order, and returns the head, or null for no texts; deque
    // emplace_back leaves earlier entries in place, so the Next pointers set here stay valid.
    template <typename Entry> Entry* Chain(std::deque<Entry>& entries, const std::vector<std::string>& texts)
    {
        Entry* first = nullptr;
        Entry* previous = nullptr;
        for (const std::string& text : texts)
        {
            Entry& entry = entries.emplace_back();
            std::memset(&entry, 0, sizeof(entry));
            entry.Address = Address(m_storage, text);
            if (previous != nullptr)
                previous->Next = &entry;
            else
                first = &entry;
            previous = &entry;
        }
        return first;
    }

    void Build()
    {
        // Sized once, before any pointer into it is taken; resizing it later would move the
        // records and break the Next links and the record the adapter query hands out.
        m_records.resize(m_adapters.size());
        for (std::size_t i = 0; i < m_adapters.size(); ++i)
        {
            const FakeAdapter& a = m_adapters[i];
            IP_ADAPTER_ADDRESSES& r = m_records[i];
            std::memset(&r, 0, sizeof(r));
            r.Length = sizeof(r);
            r.OperStatus = a.status;
            r.IfType = a.type;
            r.PhysicalAddressLength = static_cast<DWORD>(a.mac.size());
            std::memcpy(r.PhysicalAddress, a.mac.data(), a.mac.size());
            r.FirstDnsServerAddress = Chain(m_dns, a.dns);
            r.FirstUnicastAddress = Chain(m_unicast, a.unicast);
            r.FirstAnycastAddress = Chain(m_anycast, a.anycast);
            r.FirstMulticastAddress = Chain(m_multicast, a.multicast);
            // The names point into m_adapters, which nothing changes after construction, so they
            // stay valid while the object lives.
            r.FriendlyName = const_cast<wchar_t*>(a.name.c_str());
            r.Description = const_cast<wchar_t*>(a.description.c_str());
            r.Flags = a.flags;
            r.Next = i + 1 < m_adapters.size() ? &m_records[i + 1] : nullptr;
        }
    }

    // Like the system: asks for a bigger buffer once the list does not fit.
    static ULONG WINAPI GetAdaptersAddresses(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES out, PULONG size)
    {
        FakeNetwork& self = *s_current;
        if (self.failAdapters)
        {
            ++self.adapterCalls;
            return ERROR_NOT_SUPPORTED;
        }
        // With no adapters the query answers ERROR_NO_DATA, and the call is not counted.
        if (self.m_records.empty())
            return ERROR_NO_DATA;
        // Room for all records plus 512 spare bytes, so two adapters need 2 *
        // sizeof(IP_ADAPTER_ADDRESSES) + 512; a smaller buffer gets ERROR_BUFFER_OVERFLOW and the
        // size needed, and that answer is not counted.
        const ULONG needed = static_cast<ULONG>(self.m_records.size() * sizeof(IP_ADAPTER_ADDRESSES) + 512);
        if (*size < needed)
        {
            *size = needed;
            return ERROR_BUFFER_OVERFLOW;
        }
        ++self.adapterCalls;
        // Only the first record is copied; its Next and address pointers still lead into this
        // object's storage, so the rest of the list is read from there, not from the caller's
        // buffer.
        std::memcpy(out, &self.m_records[0], sizeof(IP_ADAPTER_ADDRESSES));
        return ERROR_SUCCESS;
    }

    static DWORD WINAPI GetNetworkParams(PFIXED_INFO out, PULONG size)
    {
        FakeNetwork& self = *s_current;
        if (self.failParams)
            return ERROR_NOT_SUPPORTED;
        // The first server goes into the DnsServerList inside FIXED_INFO; the rest follow it in
        // the buffer as an IP_ADDR_STRING array that starts at out + 1.
        const ULONG needed =
            static_cast<ULONG>(sizeof(FIXED_INFO) + self.m_systemDns.size() * sizeof(IP_ADDR_STRING));
        if (*size < needed)
        {
            *size = needed;
            return ERROR_BUFFER_OVERFLOW;
        }
        // Zeroing leaves the last Next null and ends each address after its 15 copied characters;
        // with no servers, DnsServerList stays empty.
        std::memset(out, 0, needed);
        IP_ADDR_STRING* extra = reinterpret_cast<IP_ADDR_STRING*>(out + 1);
        IP_ADDR_STRING* previous = nullptr;
        for (std::size_t i = 0; i < self.m_systemDns.size(); ++i)
        {
            IP_ADDR_STRING* entry = i == 0 ? &out->DnsServerList : &extra[i - 1];
            std::strncpy(entry->IpAddress.String, self.m_systemDns[i].c_str(), 15);
            if (previous != nullptr)
                previous->Next = entry;
            previous = entry;
        }
        return ERROR_SUCCESS;
    }

    static DWORD WINAPI GetTickCount() { return s_current->tick; }

    static inline FakeNetwork* s_current = nullptr;

    std::vector<FakeAdapter> m_adapters;
    std::vector<std::string> m_systemDns;
    std::vector<IP_ADAPTER_ADDRESSES> m_records;
    // Deques keep the linked entries at fixed addresses; m_storage holds the socket addresses they
    // point to.
    std::deque<IP_ADAPTER_DNS_SERVER_ADDRESS> m_dns;
    std::deque<IP_ADAPTER_UNICAST_ADDRESS> m_unicast;
    std::deque<IP_ADAPTER_ANYCAST_ADDRESS> m_anycast;
    std::deque<IP_ADAPTER_MULTICAST_ADDRESS> m_multicast;
    std::list<sockaddr_storage> m_storage;
};
