// The network gate's four outcomes, its real probe against the local HTTPS peer, and the status
// report over the real probes of the test prefix and over stand-ins for failing ones.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "NetworkApi.h"
#include "NetworkGate.h"
#include "NetworkStatusReport.h"
#include "https_peer.h"
#include "time_scale.h"

namespace
{
// Holds every call the gate makes to its hooks, in call order, so a case can check how many times
// each hook ran and with what arguments.
struct GateRecord
{
    std::vector<CString> probedUrls;
    std::vector<CString> reportTitles;
    std::vector<CString> errors;
    std::vector<std::wstring> boxes;
};

// Builds a gate whose adapter answer and probe answer are fixed. The report hook returns "report:"
// plus the title, so a logged error line can be matched to the report it came from. The message
// box always answers IDOK.
NetworkGateSystem RecordingGate(bool available, bool answered, GateRecord& record)
{
    NetworkGateSystem system;
    system.isNetworkAvailable = [available] { return available; };
    // The hooks hold `record` by reference, so the record must stay alive for as long as the
    // returned system is used.
    system.probe = [answered, &record](const CString& url) {
        record.probedUrls.push_back(url);
        return answered;
    };
    system.statusReport = [&record](const CString& title) {
        record.reportTitles.push_back(title);
        return CString(L"report:") + title;
    };
    system.logError = [&record](const CString& line) { record.errors.push_back(line); };
    system.messageBox = [&record](const wchar_t* text, const wchar_t* caption, UINT type) {
        // Joining caption, text and type with "|" lets a single EXPECT_EQ check the whole box.
        record.boxes.push_back(std::wstring(caption) + L"|" + text + L"|" + std::to_wstring(type));
        return IDOK;
    };
    return system;
}

TEST(NetworkGate, DecidesByBothAnswersAndAlwaysProbes)
{
    // One row per combination of adapter answer and probe answer. A row gives the expected verdict
    // and the title of the status report made when the two answers disagree.
    const struct
    {
        bool available;
        bool answered;
        bool goesOn;
        const wchar_t* reportTitle; // null: no report
    } cases[] = {
        {true, true, true, nullptr},
        {true, false, true, L"NetworkLibrary::IsNetworkAvailable is TRUE & Real Not Connected"},
        {false, true, true, L"NetworkLibrary::IsNetworkAvailable is FALSE & Real Connected"},
        {false, false, false, nullptr},
    };
    for (const auto& c : cases)
    {
        // std::to_string(bool) gives "1" or "0", so the trace reads, for example, "1/0" for
        // available with no answer.
        SCOPED_TRACE(std::to_string(c.available) + "/" + std::to_string(c.answered));
        GateRecord record;
        EXPECT_EQ(
            PassNetworkGate(L"https://localhost:1/probe", RecordingGate(c.available, c.answered, record)),
            c.goesOn);
        // The URL is probed exactly once in every row, even when the adapters already report a
        // network.
        ASSERT_EQ(record.probedUrls.size(), 1u);
        EXPECT_EQ(record.probedUrls[0], CString(L"https://localhost:1/probe"));
        if (c.reportTitle != nullptr)
        {
            ASSERT_EQ(record.reportTitles.size(), 1u);
            EXPECT_EQ(record.reportTitles[0], CString(c.reportTitle));
            // A report's text is logged as the only error line, which shows that the gate logs
            // what the report hook returns.
            ASSERT_EQ(record.errors.size(), 1u);
            EXPECT_EQ(record.errors[0], CString(L"report:") + c.reportTitle);
        }
        else
        {
            EXPECT_TRUE(record.reportTitles.empty());
        }
        if (c.goesOn)
        {
            EXPECT_TRUE(record.boxes.empty());
        }
        else
        {
            // Only the false/false row reaches this branch, and it makes no report, so the
            // termination line is the single error.
            ASSERT_EQ(record.errors.size(), 1u);
            EXPECT_EQ(record.errors[0], CString(L"Network is not available. Terminate auto updater"));
            ASSERT_EQ(record.boxes.size(), 1u);
            EXPECT_EQ(record.boxes[0],
                      std::wstring(L"톨카 KOVEX|네트워크 연결 상태를 확인하고 다시 실행 해주세요.|") +
                          std::to_wstring(MB_OK));
        }
    }
}

// A run waits for both answers: the adapters are looked at while the probe waits on the network.
TEST(NetworkGate, AsksTheAdaptersWhileTheProbeWaits)
{
    std::promise<void> probing;
    // The probe sets this when it starts. The adapter hook waits on it from inside its lambda.
    std::shared_future<void> probeStarted = probing.get_future().share();
    GateRecord record;
    NetworkGateSystem system = RecordingGate(true, true, record);
    bool overlapped = false;
    system.isNetworkAvailable = [&] {
        // This is true when the probe has started by the time the adapters are asked, whether in
        // parallel or before. It stays false only if the gate waits for the adapter answer before
        // probing, in which case the wait runs out.
        overlapped = probeStarted.wait_for(test_support::ScaledBound(std::chrono::seconds(5))) ==
                     std::future_status::ready;
        return true;
    };
    system.probe = [&](const CString&) {
        probing.set_value();
        return true;
    };
    EXPECT_TRUE(PassNetworkGate(L"https://localhost:1/probe", system));
    EXPECT_TRUE(overlapped);
}

TEST(NetworkGate, RealProbeAnswersOnlyWhenABodyComesBack)
{
    test_support::HttpsPeer peer;
    // The peer answers /bytes/100 with a body, so the real probe reports a connection.
    EXPECT_TRUE(ProbeConnectivity(CString(peer.Url("/bytes/100").c_str())));
    // Nothing listens on port 1 of the loopback.
    EXPECT_FALSE(ProbeConnectivity(L"https://localhost:1/"));
}

// ----- the status report

std::vector<std::wstring> Lines(const CString& report)
{
    std::vector<std::wstring> lines;
    std::wstring text(report.GetString());
    size_t start = 0;
    // Splits on CR LF. For "a\r\nb\r\n" this gives {"a", "b"} and ends with start at 6, the text's
    // size. For "a\r\nb" it gives {"a"} and start stops at 3, so the check below fails.
    for (size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2)
    {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
    return lines;
}

bool HasLineStartingWith(const std::vector<std::wstring>& lines, const std::wstring& prefix)
{
    for (const auto& line : lines)
    {
        // A line shorter than the prefix is compared whole against the prefix, differs from it,
        // and so does not match.
        if (line.compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

TEST(NetworkStatusReport, RealProbesOfThePrefixAnswerAndMissingNetshellAddsNoLine)
{
    // Runs the real probes of this machine. Only line prefixes are checked, because On or Off
    // depends on the network.
    const auto lines = Lines(GetNetworkStatusReport(L"the title"));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], L"[NetworkStatus]");
    EXPECT_EQ(lines[1], L"the title");
    EXPECT_TRUE(HasLineStartingWith(lines, L"INetworkListManager - Network "));
    EXPECT_TRUE(HasLineStartingWith(lines, L"NetworkLibrary::IsNetworkAvailable - Network "));
    EXPECT_FALSE(HasLineStartingWith(lines, L"netshell"));
    EXPECT_FALSE(HasLineStartingWith(lines, L"CoInitialize Failed."));
}

// Stand-ins: the probes fail in the ways a scenario picks.
struct Scenario
{
    // Each probe sets its error code as the last error before returning its BOOL. A nonzero code
    // makes that probe's answer count as unknown.
    DWORD aliveError = 0;
    BOOL alive = TRUE;
    DWORD connectedError = 0;
    BOOL connected = FALSE;
    HRESULT coInitialize = S_OK;
    bool netshellLoads = false;
    int coCreateCalls = 0;
    int coUninitializeCalls = 0;
    int freeLibraryCalls = 0;
    bool available = false;
} g_scenario;

BOOL WINAPI FakeIsNetworkAlive(LPDWORD)
{
    ::SetLastError(g_scenario.aliveError);
    return g_scenario.alive;
}
BOOL WINAPI FakeConnectedState(LPDWORD, DWORD)
{
    ::SetLastError(g_scenario.connectedError);
    return g_scenario.connected;
}
HRESULT WINAPI FakeCoInitialize(LPVOID)
{
    return g_scenario.coInitialize;
}
void WINAPI FakeCoUninitialize()
{
    ++g_scenario.coUninitializeCalls;
}
// Creation always fails and nulls the out pointer. The only trace it leaves is the call count.
HRESULT WINAPI FakeCoCreateInstance(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID* object)
{
    ++g_scenario.coCreateCalls;
    *object = nullptr;
    return E_FAIL;
}
// A library by that name that lacks the freeing function: the system's kernel32.
HMODULE WINAPI FakeLoadLibrary(LPCWSTR)
{
    return g_scenario.netshellLoads ? ::GetModuleHandleW(L"kernel32.dll") : nullptr;
}
BOOL WINAPI FakeFreeLibrary(HMODULE)
{
    // Only counts the call. The handle came from GetModuleHandleW, which took no reference, so
    // nothing real is released.
    ++g_scenario.freeLibraryCalls;
    return TRUE;
}
bool FakeAvailable()
{
    return g_scenario.available;
}
CString FakeAdapterReport()
{
    return L"adapter report\r\n";
}

NetworkStatusApi FakeStatusApi()
{
    // Entries are brace-initialised by position and must follow NetworkStatusApi's member order.
    // The real GetProcAddress finds no freeing function in kernel32.
    return {FakeIsNetworkAlive,   FakeConnectedState, FakeCoInitialize, FakeCoUninitialize,
            FakeCoCreateInstance, FakeLoadLibrary,    ::GetProcAddress, FakeFreeLibrary,
            FakeAvailable,        FakeAdapterReport};
}

// DNS servers as the system lists them; none when empty. Asks for a larger buffer first.
std::vector<std::string> g_dnsServers;

DWORD WINAPI FakeNetworkParams(PFIXED_INFO info, PULONG size)
{
    // Follows the usual two-call pattern: a buffer that is too small gets ERROR_BUFFER_OVERFLOW
    // plus the size it needs. With three servers, that size is sizeof(FIXED_INFO) + 3 *
    // sizeof(IP_ADDR_STRING).
    const ULONG needed =
        static_cast<ULONG>(sizeof(FIXED_INFO) + g_dnsServers.size() * sizeof(IP_ADDR_STRING));
    if (*size < needed)
    {
        *size = needed;
        return ERROR_BUFFER_OVERFLOW;
    }
    std::memset(info, 0, needed);
    auto* extra = reinterpret_cast<IP_ADDR_STRING*>(info + 1);
    IP_ADDR_STRING* last = nullptr;
    for (size_t i = 0; i < g_dnsServers.size(); ++i)
    {
        // The first server goes into the embedded DnsServerList. Server i uses extra[i], so
        // extra[0] is left unused, which is why `needed` reserves one extra entry per server.
        IP_ADDR_STRING* entry = i == 0 ? &info->DnsServerList : &extra[i];
        // Copying at most size - 1 bytes into the zeroed buffer always leaves a terminating zero.
        std::strncpy(entry->IpAddress.String, g_dnsServers[i].c_str(), sizeof(entry->IpAddress.String) - 1);
        if (last != nullptr)
            last->Next = entry;
        last = entry;
    }
    return ERROR_SUCCESS;
}

class StatusReportWithStandIns : public ::testing::Test
{
protected:
    // m_network is declared before m_override, so the table with the fake GetNetworkParams exists
    // before the override takes it. The override stays in force for the test's lifetime.
    StatusReportWithStandIns() : m_network(NetworkTable()), m_override(m_network)
    {
        // The globals outlive each test, so they are reset here for every test.
        g_scenario = Scenario();
        g_dnsServers.clear();
    }

    static NetworkLibrary::NetworkApi NetworkTable()
    {
        NetworkLibrary::NetworkApi api = NetworkLibrary::RealNetworkApi();
        api.GetNetworkParams = FakeNetworkParams;
        return api;
    }

    NetworkLibrary::NetworkApi m_network;
    NetworkLibrary::CNetworkApiOverride m_override;
};

TEST_F(StatusReportWithStandIns, ProbeLinesFollowTheLastErrorAndComFailures)
{
    g_scenario.aliveError = ERROR_NOT_READY; // SENS could not tell: no line
    // With no connected error, the FALSE answer becomes the "Network Off" line. The failed
    // CoInitialize is why neither CoCreateInstance nor CoUninitialize is called below.
    g_scenario.connected = FALSE;
    g_scenario.coInitialize = E_OUTOFMEMORY;
    g_dnsServers = {"10.0.0.53", "192.0.2.1", "2001:db8::35"};

    const auto lines = Lines(GetNetworkStatusReport(L"t", FakeStatusApi()));
    const std::vector<std::wstring> expected = {
        L"[NetworkStatus]",
        L"t",
        L"InternetGetConnectedState - Network Off",
        L"CoInitialize Failed.",
        L"NetworkLibrary::IsNetworkAvailable - Network Off",
        L"[DNS List]",
        L"10.0.0.53",
        L"192.0.2.1",
        L"2001:db8::35",
        L"adapter report",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(g_scenario.coCreateCalls, 0);
    EXPECT_EQ(g_scenario.coUninitializeCalls, 0);
}

TEST_F(StatusReportWithStandIns, NetshellWithoutItsFreeingFunctionIsNotAskedAndNoDnsGivesAnEmptyLine)
{
    // The connected-state error suppresses that probe's line. The alive probe, with no error,
    // reports On.
    g_scenario.connectedError = ERROR_NOT_CONNECTED;
    g_scenario.netshellLoads = true;
    g_scenario.available = true;

    const auto lines = Lines(GetNetworkStatusReport(L"t", FakeStatusApi()));
    const std::vector<std::wstring> expected = {
        L"[NetworkStatus]",
        L"t",
        L"IsNetworkAlive - Network On",
        L"CoCreateInstance Failed.",
        L"NetworkLibrary::IsNetworkAvailable - Network On",
        L"",
        L"adapter report",
    };
    EXPECT_EQ(lines, expected);
    // Only the list manager was created: the connection manager needs the freeing function.
    EXPECT_EQ(g_scenario.coCreateCalls, 1);
    EXPECT_EQ(g_scenario.freeLibraryCalls, 1);
    // CoInitialize succeeded, so COM is uninitialised once. The loaded library is freed once.
    EXPECT_EQ(g_scenario.coUninitializeCalls, 1);
}
} // namespace
