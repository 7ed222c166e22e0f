/*
 * Builds a multi-line diagnostic text by asking several independent probes in turn, each appending
 * its own line or nothing. SENS and WinINet come first; then, under one COM initialisation, the
 * Network List Manager and the shell's connection list; then the network library, its DNS table
 * and its adapter report. Every system call goes through a NetworkStatusApi so that a test can
 * make probes fail. Small holders release COM interfaces and the loaded library before COM is
 * uninitialised.
 */
#include "NetworkStatusReport.h"

#include "NetworkApi.h"
#include "NetworkAvailability.h"

#include <iphlpapi.h>
#include <netcon.h>
#include <netlistmgr.h>
#include <sensapi.h>
#include <wininet.h>

#include <vector>

namespace
{
constexpr wchar_t kLineEnd[] = L"\r\n";

// The shell's connection manager; its class and interface identifiers are not in every SDK's
// libraries.
constexpr CLSID kConnectionManagerClsid = {
    0xBA126AD1, 0x2166, 0x11D1, {0xB1, 0xD0, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
constexpr IID kConnectionManagerIid = {
    0xC08956A2, 0x1CD3, 0x11D1, {0xB1, 0xC5, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};

using NcFreeNetconPropertiesFunction = void(WINAPI*)(NETCON_PROPERTIES*);

void AppendLine(CString& report, const CString& line)
{
    report += line;
    report += kLineEnd;
}

// A line only when the probe reports success through the thread's last error.
void AppendOnOffLine(CString& report, const wchar_t* name, BOOL answer)
{
    // The caller clears the last error just before each probe, so a nonzero value here means the
    // probe failed. IsNetworkAlive returning FALSE with last error 0 writes "IsNetworkAlive -
    // Network Off", while FALSE with an error set writes no line.
    if (::GetLastError() != 0)
    {
        return;
    }
    AppendLine(report, CString(name) + (answer ? L" - Network On" : L" - Network Off"));
}

// Owns one COM interface reference and releases it on destruction; copying is deleted so that each
// reference is released once. out() and typedOut() hand its slot to a creating call and suit only
// an empty holder, since a pointer already held would be overwritten without Release.
template <typename Interface> class ComPointer
{
public:
    ComPointer() = default;
    ComPointer(const ComPointer&) = delete;
    ComPointer& operator=(const ComPointer&) = delete;
    ~ComPointer()
    {
        if (m_pointer != nullptr)
        {
            m_pointer->Release();
        }
    }
    Interface* operator->() const noexcept { return m_pointer; }
    Interface* get() const noexcept { return m_pointer; }
    void** out() noexcept { return reinterpret_cast<void**>(&m_pointer); }
    Interface** typedOut() noexcept { return &m_pointer; }

private:
    Interface* m_pointer = nullptr;
};

void AppendListManagerLine(CString& report, const NetworkStatusApi& api)
{
    ComPointer<INetworkListManager> manager;
    // A failed HRESULT and a success that leaves the pointer null are treated alike and give the
    // fixed failure line.
    if (FAILED(api.CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager,
                                    manager.out())) ||
        manager.get() == nullptr)
    {
        AppendLine(report, L"CoCreateInstance Failed.");
        return;
    }
    VARIANT_BOOL connected = VARIANT_FALSE;
    if (SUCCEEDED(manager->IsConnected(&connected)))
    {
        AppendLine(report, connected != VARIANT_FALSE ? L"INetworkListManager - Network On"
                                                      : L"INetworkListManager - Network Off");
    }
}

// Loads a library by name through the api and frees it on destruction only if loading succeeded;
// it keeps a reference to the api, which must outlive it.
class ScopedLibrary
{
public:
    ScopedLibrary(const NetworkStatusApi& api, const wchar_t* name)
        : m_api(api), m_module(api.LoadLibraryW(name))
    {
    }
    ScopedLibrary(const ScopedLibrary&) = delete;
    ScopedLibrary& operator=(const ScopedLibrary&) = delete;
    ~ScopedLibrary()
    {
        if (m_module != nullptr)
        {
            m_api.FreeLibrary(m_module);
        }
    }
    HMODULE get() const noexcept { return m_module; }

private:
    const NetworkStatusApi& m_api;
    HMODULE m_module;
};

// netshell is missing on some systems (and under Wine), and its freeing function may be missing
// from a library of that name: without both there is nothing to ask, and no line.
void AppendNetshellLine(CString& report, const NetworkStatusApi& api)
{
    const ScopedLibrary netshell(api, L"netshell.dll");
    if (netshell.get() == nullptr)
    {
        return;
    }
    const auto freeProperties = reinterpret_cast<NcFreeNetconPropertiesFunction>(
        reinterpret_cast<void*>(api.GetProcAddress(netshell.get(), "NcFreeNetconProperties")));
    if (freeProperties == nullptr)
    {
        return;
    }
    ComPointer<INetConnectionManager> manager;
    if (FAILED(api.CoCreateInstance(kConnectionManagerClsid, nullptr, CLSCTX_ALL, kConnectionManagerIid,
                                    manager.out())) ||
        manager.get() == nullptr)
    {
        return;
    }
    ComPointer<IEnumNetConnection> connections;
    if (FAILED(manager->EnumConnections(NCME_DEFAULT, connections.typedOut())) ||
        connections.get() == nullptr)
    {
        return;
    }
    for (;;)
    {
        // Declared inside the loop, so each connection is released at the end of its iteration
        // (the continue path included) and Next always writes into an empty holder.
        ComPointer<INetConnection> connection;
        ULONG fetched = 0;
        if (connections->Next(1, connection.typedOut(), &fetched) != S_OK || fetched == 0 ||
            connection.get() == nullptr)
        {
            break;
        }
        NETCON_PROPERTIES* properties = nullptr;
        if (FAILED(connection->GetProperties(&properties)) || properties == nullptr)
        {
            continue;
        }
        const bool connected = properties->Status == NCS_CONNECTED;
        // The properties are freed with the library's own function as soon as the status has been
        // read.
        freeProperties(properties);
        // The first connected entry ends the search with one On line; Off is written only after
        // every entry was seen unconnected.
        if (connected)
        {
            AppendLine(report, L"netshell - Network On");
            return;
        }
    }
    AppendLine(report, L"netshell - Network Off");
}

void AppendDnsLines(CString& report)
{
    const auto& network = NetworkLibrary::CurrentNetworkApi();
    // Starts with a 600-byte guess. On ERROR_BUFFER_OVERFLOW, GetNetworkParams puts the needed
    // size in size, and the buffer is regrown and asked once more.
    ULONG size = 600;
    std::vector<unsigned char> buffer(size);
    DWORD result = network.GetNetworkParams(reinterpret_cast<FIXED_INFO*>(buffer.data()), &size);
    if (result == ERROR_BUFFER_OVERFLOW)
    {
        buffer.assign(size, 0);
        result = network.GetNetworkParams(reinterpret_cast<FIXED_INFO*>(buffer.data()), &size);
    }
    const auto* info = reinterpret_cast<const FIXED_INFO*>(buffer.data());
    // When the call still fails or the first DNS entry is empty, only a blank line is added in
    // place of the list.
    if (result != ERROR_SUCCESS || info->DnsServerList.IpAddress.String[0] == '\0')
    {
        report += kLineEnd;
        return;
    }
    AppendLine(report, L"[DNS List]");
    for (const IP_ADDR_STRING* server = &info->DnsServerList; server != nullptr; server = server->Next)
    {
        AppendLine(report, CString(server->IpAddress.String));
    }
}
} // namespace

const NetworkStatusApi& RealNetworkStatusApi() noexcept
{
    // Built once, on the first call, and shared by every later call.
    static const NetworkStatusApi api = {
        ::IsNetworkAlive,
        ::InternetGetConnectedState,
        ::CoInitialize,
        ::CoUninitialize,
        ::CoCreateInstance,
        ::LoadLibraryW,
        ::GetProcAddress,
        ::FreeLibrary,
        NetworkLibrary::IsNetworkAvailable,
        NetworkLibrary::GetNetworkAdapterReport,
    };
    return api;
}

CString GetNetworkStatusReport(const CString& title, const NetworkStatusApi& api)
{
    CString report;
    AppendLine(report, L"[NetworkStatus]");
    AppendLine(report, title);

    DWORD flags = 0;
    ::SetLastError(0);
    const BOOL alive = api.IsNetworkAlive(&flags);
    AppendOnOffLine(report, L"IsNetworkAlive", alive);

    flags = 0;
    ::SetLastError(0);
    const BOOL connected = api.InternetGetConnectedState(&flags, 0);
    AppendOnOffLine(report, L"InternetGetConnectedState", connected);

    // CoUninitialize runs only on the success branch, so a failed CoInitialize is never balanced.
    // The COM holders in the two helpers are released when those helpers return, before it.
    if (FAILED(api.CoInitialize(nullptr)))
    {
        AppendLine(report, L"CoInitialize Failed.");
    }
    else
    {
        AppendListManagerLine(report, api);
        AppendNetshellLine(report, api);
        api.CoUninitialize();
    }

    AppendLine(report, api.IsNetworkAvailable() ? L"NetworkLibrary::IsNetworkAvailable - Network On"
                                                : L"NetworkLibrary::IsNetworkAvailable - Network Off");
    AppendDnsLines(report);
    report += api.GetNetworkAdapterReport();
    return report;
}
