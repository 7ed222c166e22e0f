/*
 * Tests the network-availability check and its helpers against FakeNetwork. FakeNetwork serves the
 * adapter list and the system DNS list to the code under test through CNetworkApiOverride, in
 * place of the real platform calls. The table test traces which adapters count: operational
 * status, interface kind, a real unicast address, a usable DNS server on the adapter or in the
 * system list, and a hardware address outside the excluded ones. Further tests cover failed
 * queries, the one-second answer cache across the tick-count wrap, address classification and
 * printing, and the adapter report text.
 */
#include "NetworkAvailability.h"

#include "fake_network.h"

#include <gtest/gtest.h>

using namespace NetworkLibrary;

namespace
{
// Every field except the unicast and DNS lists keeps the fake's default. The default DNS server
// lets cases that vary only another field pass the DNS rule without any system list.
FakeAdapter Ethernet(std::vector<std::string> unicast, std::vector<std::string> dns = {"192.168.0.1"})
{
    FakeAdapter a;
    a.unicast = std::move(unicast);
    a.dns = std::move(dns);
    return a;
}

// Takes the adapter by value and returns the changed copy, so one base adapter such as lan can be
// varied inside a case list without the variants affecting one another.
FakeAdapter WithMac(FakeAdapter a, std::vector<BYTE> mac)
{
    a.mac = std::move(mac);
    return a;
}

FakeAdapter WithType(FakeAdapter a, IFTYPE type)
{
    a.type = type;
    return a;
}

FakeAdapter WithStatus(FakeAdapter a, IF_OPER_STATUS status)
{
    a.status = status;
    return a;
}

// One table row: the adapters the fake reports, the system DNS list it returns and the expected
// answer. The what text is streamed on failure so the failing row can be found.
struct AvailabilityCase
{
    const char* what;
    std::vector<FakeAdapter> adapters;
    std::vector<std::string> systemDns;
    bool available;
};
} // namespace

TEST(IsNetworkAvailable, FollowsTheAdapterRules)
{
    const FakeAdapter lan = Ethernet({"192.168.0.10"});
    const std::vector<AvailabilityCase> cases = {
        {"an Ethernet adapter that is up", {lan}, {}, true},
        {"no adapters", {}, {"8.8.8.8"}, false},
        {"loopback only", {WithType(Ethernet({"127.0.0.1", "::1"}), 24)}, {"8.8.8.8"}, false},
        {"loopback addresses on an accepted kind",
         {Ethernet({"127.0.0.1", "::1", "0.0.0.0", "::"})},
         {},
         false},
        {"loopback then a real address", {Ethernet({"127.0.0.1", "10.1.2.3"})}, {}, true},
        {"link-local IPv4 only", {Ethernet({"169.254.7.8"})}, {}, true},
        {"link-local IPv6 only", {Ethernet({"fe80::1c2d:3e4f"})}, {}, true},
        {"no unicast address", {Ethernet({})}, {"8.8.8.8"}, false},
        {"down", {WithStatus(lan, IfOperStatusDown)}, {"8.8.8.8"}, false},
        {"dormant", {WithStatus(lan, IfOperStatusDormant)}, {"8.8.8.8"}, false},
        {"down, then another one up", {WithStatus(lan, IfOperStatusDown), Ethernet({"10.0.0.2"})}, {}, true},
        {"tunnel kind", {WithType(lan, 131)}, {"8.8.8.8"}, false},
        {"Wi-Fi", {WithType(lan, 71)}, {}, true},
        {"PPP", {WithType(lan, 23)}, {}, true},
        {"proprietary virtual", {WithType(lan, 53)}, {}, true},
        {"USB", {WithType(lan, 160)}, {}, true},
        {"WiMAX", {WithType(lan, 237)}, {}, true},
        {"mobile broadband", {WithType(lan, 243)}, {}, true},
        {"mobile broadband 2", {WithType(lan, 244)}, {}, true},
        {"DNS only the site-local stand-in, system list empty",
         {Ethernet({"192.168.0.10"}, {"fec0:0:0:ffff::1"})},
         {""},
         false},
        {"DNS only the site-local stand-in, system list names one",
         {Ethernet({"192.168.0.10"}, {"fec0:0:0:ffff::1"})},
         {"10.0.0.53"},
         true},
        {"no DNS of its own, system list 0.0.0.0 only", {Ethernet({"192.168.0.10"}, {})}, {"0.0.0.0"}, false},
        {"no DNS of its own, system list 0.0.0.0 then a server",
         {Ethernet({"192.168.0.10"}, {})},
         {"0.0.0.0", "10.0.0.53"},
         true},
        {"DNS all unusable", {Ethernet({"192.168.0.10"}, {"0.0.0.0", "::", "fec0:0:0:ffff::3"})}, {}, false},
        {"DNS fec0:0:0:ffff::4 is usable", {Ethernet({"192.168.0.10"}, {"fec0:0:0:ffff::4"})}, {}, true},
        {"VPN client adapter 1", {WithMac(lan, {0x00, 0x05, 0x9A, 0x3C, 0x78, 0x00})}, {"8.8.8.8"}, false},
        {"VPN client adapter 2", {WithMac(lan, {0x00, 0x05, 0x9A, 0x3C, 0x7A, 0x00})}, {"8.8.8.8"}, false},
        {"hypervisor host adapter 1",
         {WithMac(lan, {0x00, 0x50, 0x56, 0xC0, 0x00, 0x01})},
         {"8.8.8.8"},
         false},
        {"hypervisor host adapter 8",
         {WithMac(lan, {0x00, 0x50, 0x56, 0xC0, 0x00, 0x08})},
         {"8.8.8.8"},
         false},
        {"hypervisor prefix, other adapter", {WithMac(lan, {0x00, 0x50, 0x56, 0xC0, 0x00, 0x02})}, {}, true},
        {"excluded address as a longer hardware address",
         {WithMac(lan, {0x00, 0x50, 0x56, 0xC0, 0x00, 0x08, 0x00, 0x00})},
         {},
         true},
        {"excluded adapter, then a real one",
         {WithMac(lan, {0x00, 0x50, 0x56, 0xC0, 0x00, 0x08}), Ethernet({"10.0.0.2"})},
         {},
         true},
    };
    // Each row builds a fresh fake and override, so no adapter list, DNS list or call count leaks
    // from one row into the next.
    for (const AvailabilityCase& c : cases)
    {
        FakeNetwork network(c.adapters, c.systemDns);
        // The override must be created after the fake and is destroyed first, so the fake outlives
        // every call made through its Api().
        CNetworkApiOverride use(FakeNetwork::Api());
        EXPECT_EQ(c.available, IsNetworkAvailable()) << c.what;
    }
}

TEST(IsNetworkAvailable, FailedQueriesMeanNoNetwork)
{
    FakeNetwork network({Ethernet({"192.168.0.10"}, {})}, {"10.0.0.53"});
    CNetworkApiOverride use(FakeNetwork::Api());
    EXPECT_TRUE(IsNetworkAvailable());
    // The adapter has no DNS of its own, so only the system list can supply a server; failing that
    // one query turns the answer false.
    network.failParams = true;
    EXPECT_FALSE(IsNetworkAvailable()) << "the DNS test fails without the system list";
    // A failed adapter query gives both a false answer and an empty report, not a partial one.
    network.failAdapters = true;
    EXPECT_FALSE(IsNetworkAvailable());
    EXPECT_EQ(L"", CString(GetNetworkAdapterReport()));
}

// No override is installed, so the real platform calls run. Only consistency is checked: an
// available network implies a non-empty report, and any report starts with the 60-underscore
// separator and a Title line.
TEST(IsNetworkAvailable, RealAdaptersAnswerUnderThisMachine)
{
    // The answer depends on the host; the real calls must simply work.
    const bool available = IsNetworkAvailable();
    const CString report = GetNetworkAdapterReport();
    if (available)
    {
        EXPECT_FALSE(report.IsEmpty());
    }
    if (!report.IsEmpty())
    {
        EXPECT_EQ(0, report.Find(CString(L'_', 60) + L"\r\nTitle: "));
    }
}

// The adapters are queried again only when more than 1000 ms have passed since the last query, and
// adapterCalls counts the queries made. At +1000 the network is down, but the stored true is
// returned without a query. At +1001 a query runs and yields false. From 0xFFFFFF00, tick 0x2E7 is
// 256 + 743 = 999 ms later in unsigned 32-bit arithmetic, so the elapsed time must be taken by
// wrapping subtraction.
TEST(IsNetworkAvailableCached, AsksAgainOnlyAfterMoreThanASecond)
{
    FakeNetwork network({Ethernet({"192.168.0.10"})}, {});
    CNetworkApiOverride use(FakeNetwork::Api());

    const struct
    {
        DWORD tick;
        bool networkUp;
        bool expected;
        int calls; // adapter queries so far
    } steps[] = {
        {0x10000000u, true, true, 1},
        {0x10000000u + 1000, false, true, 1}, // still the stored answer
        {0x10000000u + 1001, false, false, 2},
        {0xFFFFFF00u, true, true, 3},
        {0x000002E7u, false, true, 3},  // 999 ms later across the wrap of the tick count
        {0x000002E9u, false, false, 4}, // 1001 ms later
    };
    for (const auto& step : steps)
    {
        // A failed adapter query reads as no network. A down network therefore changes the answer
        // only on steps where a new query is actually made.
        network.failAdapters = !step.networkUp;
        network.tick = step.tick;
        EXPECT_EQ(step.expected, YNetwork::IsNetworkAvailableCached()) << "tick " << step.tick;
        EXPECT_EQ(step.calls, network.adapterCalls) << "tick " << step.tick;
    }
}

TEST(IsUnusableAddress, RefusesOnlyTheStandInsForNoServer)
{
    const struct
    {
        const char* address;
        bool unusable;
    } cases[] = {
        {"0.0.0.0", true},
        {"::", true},
        {"fec0:0:0:ffff::1", true},
        {"fec0:0:0:ffff::2", true},
        {"fec0:0:0:ffff::3", true},
        {"not an ip", true},
        {"fec0:0:0:ffff::4", false},
        {"fec0::1", false},
        {"8.8.8.8", false},
        {"127.0.0.1", false},
        {"::1", false},
        {"255.255.255.255", false},
    };
    // The same std::list is passed to every Address call and outlives the loop; a list's elements
    // never move as more are appended.
    std::list<sockaddr_storage> storage;
    for (const auto& c : cases)
        EXPECT_EQ(c.unusable, IsUnusableAddress(FakeNetwork::Address(storage, c.address))) << c.address;
}

// IPv6 is written as all eight groups in lowercase hex, without :: compression and without leading
// zeros inside a group (DB8 becomes db8). Text that parses to no address gives an empty string.
TEST(SocketAddressToString, WritesEveryGroupWithoutShortening)
{
    const struct
    {
        const char* address;
        const wchar_t* text;
    } cases[] = {
        {"192.168.0.10", L"192.168.0.10"},
        {"0.0.0.0", L"0.0.0.0"},
        {"::1", L"0:0:0:0:0:0:0:1"},
        {"fe80::1c2d:3e4f", L"fe80:0:0:0:0:0:1c2d:3e4f"},
        {"2001:DB8:ABCD:12::FFFF", L"2001:db8:abcd:12:0:0:0:ffff"},
        {"not an ip", L""},
    };
    std::list<sockaddr_storage> storage;
    for (const auto& c : cases)
        EXPECT_STREQ(c.text, SocketAddressToString(FakeNetwork::Address(storage, c.address))) << c.address;
}

// Each adapter block starts with 60 underscores and CRLF, then lists Title, Description, MAC
// (colon-separated uppercase hex), DHCPv4Enabled from the flags, OperStatus, IfType, then DNS,
// Unicast, Anycast and Multicast lines. Status and type print by name when known, otherwise as
// numbers (9, 117). Empty address lists print no lines. Any address that IsUnusableAddress refuses
// gets " - Invalid IP".
TEST(GetNetworkAdapterReport, ListsEveryAdapterWithItsAddresses)
{
    FakeAdapter first;
    first.name = L"Local Area Connection";
    first.description = L"Test NIC";
    first.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    first.flags = IP_ADAPTER_DHCP_ENABLED;
    first.dns = {"fec0:0:0:ffff::1", "10.0.0.53"};
    first.unicast = {"fe80::1c2d:3e4f", "192.168.0.10"};
    first.multicast = {"ff02::1"};
    FakeAdapter second;
    second.name = L"Loopback";
    second.description = L"";
    second.mac = {};
    second.type = 117;
    second.status = static_cast<IF_OPER_STATUS>(9);
    second.unicast = {"127.0.0.1"};
    second.anycast = {"0.0.0.0"};

    FakeNetwork network({first, second}, {});
    CNetworkApiOverride use(FakeNetwork::Api());
    // The expected text is matched exactly, including the spacing of "IfType :" and the CRLF after
    // every line.
    const CString separator = CString(L'_', 60) + L"\r\n";
    const CString expected = separator +
                             L"Title: Local Area Connection\r\n"
                             L"Description: Test NIC\r\n"
                             L"MAC: 00:1A:2B:3C:4D:5E\r\n"
                             L"DHCPv4Enabled: 1\r\n"
                             L"OperStatus: IfOperStatusUp\r\n"
                             L"IfType : IF_TYPE_ETHERNET_CSMACD\r\n"
                             L"DNS: fec0:0:0:ffff:0:0:0:1 - Invalid IP\r\n"
                             L"DNS: 10.0.0.53\r\n"
                             L"Unicast: fe80:0:0:0:0:0:1c2d:3e4f\r\n"
                             L"Unicast: 192.168.0.10\r\n"
                             L"Multicast: ff02:0:0:0:0:0:0:1\r\n" +
                             separator +
                             L"Title: Loopback\r\n"
                             L"Description: \r\n"
                             L"MAC: \r\n"
                             L"DHCPv4Enabled: 0\r\n"
                             L"OperStatus: 9\r\n"
                             L"IfType : 117\r\n"
                             L"Unicast: 127.0.0.1\r\n"
                             L"Anycast: 0.0.0.0 - Invalid IP\r\n";
    EXPECT_STREQ(expected, GetNetworkAdapterReport());
}
