/*
 * Decides at startup whether the run may go on. The library's adapter test runs on a second thread
 * while the caller's thread makes a real request, and only when both fail is the user told and
 * false returned. Every outside effect goes through a NetworkGateSystem: the real one is wired up
 * here, and a test can pass its own.
 */
#include "NetworkGate.h"

#include "BlockingHttpClient.h"
#include "IniFile.h"
#include "NetworkAvailability.h"
#include "NetworkStatusReport.h"
#include "ProcessLogger.h"
#include "UserMessageBox.h"

#include <cstdlib>
#include <future>
#include <system_error>

namespace
{
constexpr wchar_t kDefaultProbeUrl[] = L"https://www.example.com/";
} // namespace

NetworkGateSystem RealNetworkGateSystem()
{
    NetworkGateSystem system;
    system.isNetworkAvailable = [] { return NetworkLibrary::IsNetworkAvailable(); };
    system.probe = ProbeConnectivity;
    system.statusReport = [](const CString& title) { return GetNetworkStatusReport(title); };
    system.logError = [](const CString& line) { GetLogger().Error(line); };
    system.messageBox = [](const wchar_t* text, const wchar_t* caption, UINT type) {
        return ShowUserMessageBox(nullptr, text, caption, type);
    };
    return system;
}

bool PassNetworkGate(const CString& probeUrl, const NetworkGateSystem& system)
{
    // The two answers are independent, and every run waits for both: the adapters are looked at
    // while the probe waits on the network.
    std::future<bool> availability;
    try
    {
        // When no thread can be started, the future stays invalid and the adapter test runs after
        // the probe, on this thread instead.
        availability = std::async(std::launch::async, system.isNetworkAvailable);
    }
    catch (const std::system_error&)
    {
    }
    const bool answered = system.probe(probeUrl);
    // get() blocks until the adapter test ends, so both answers are known before any decision is
    // made.
    const bool available = availability.valid() ? availability.get() : system.isNetworkAvailable();
    if (available && answered)
    {
        return true;
    }
    if (available)
    {
        system.logError(
            system.statusReport(L"NetworkLibrary::IsNetworkAvailable is TRUE & Real Not Connected"));
        return true;
    }
    if (answered)
    {
        system.logError(system.statusReport(L"NetworkLibrary::IsNetworkAvailable is FALSE & Real Connected"));
        return true;
    }
    system.logError(L"Network is not available. Terminate auto updater");
    system.messageBox(L"네트워크 연결 상태를 확인하고 다시 실행 해주세요.", L"톨카 KOVEX", MB_OK);
    return false;
}

bool ProbeConnectivity(const CString& url)
{
    std::int64_t size = 0;
    // Only whether a body came back matters; the size filled in here is never read.
    unsigned char* body = NetworkLibrary::GetInternetData(url, size, nullptr);
    if (body == nullptr)
    {
        return false;
    }
    std::free(body);
    return true;
}

CString LoadConnectivityProbeUrl()
{
    return YCommon::ReadIniString(L"config.ini", L"Network", L"ProbeUrl", kDefaultProbeUrl);
}
