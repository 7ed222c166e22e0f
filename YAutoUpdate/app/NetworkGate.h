#pragma once
// Whether a run may go on with the network it has: the network library's availability test
// and a real request must not both say no.
#include <winsock2.h>
#include <windows.h>

#include <atlstr.h>

#include <functional>

// What the gate asks and where its results go; a test stands in for a machine without network.
struct NetworkGateSystem
{
    std::function<bool()> isNetworkAvailable;
    // True when a GET of the URL returned a body.
    std::function<bool(const CString& url)> probe;
    std::function<CString(const CString& title)> statusReport;
    std::function<void(const CString& line)> logError;
    std::function<int(const wchar_t* text, const wchar_t* caption, UINT type)> messageBox;
};

NetworkGateSystem RealNetworkGateSystem();

// Runs both tests, at once (the request also when the library says no). Both yes: true. They
// disagree: the status report is logged and the run goes on (true). Both no: logs, tells the
// user to check the connection (no owner) and returns false.
bool PassNetworkGate(const CString& probeUrl, const NetworkGateSystem& system = RealNetworkGateSystem());

// A GET of the URL with the default request options; true when a body came back.
bool ProbeConnectivity(const CString& url);

// The connectivity probe's URL: "ProbeUrl" of section "Network" in "config.ini" beside the
// launcher, else a well-known public page.
CString LoadConnectivityProbeUrl();
