#pragma once
// A diagnostic text on what the machine's network probes say, logged when the network library's
// availability test and a real request disagree.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <objbase.h>

#include <atlstr.h>

// The system calls behind the report, so that a test can stand in for a machine whose probes
// fail or disagree. The DNS list is read through NetworkLibrary's own table.
struct NetworkStatusApi
{
    BOOL(WINAPI* IsNetworkAlive)(LPDWORD flags);
    BOOL(WINAPI* InternetGetConnectedState)(LPDWORD flags, DWORD reserved);
    HRESULT(WINAPI* CoInitialize)(LPVOID reserved);
    void(WINAPI* CoUninitialize)();
    HRESULT(WINAPI* CoCreateInstance)
    (REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object);
    HMODULE(WINAPI* LoadLibraryW)(LPCWSTR name);
    FARPROC(WINAPI* GetProcAddress)(HMODULE module, LPCSTR name);
    BOOL(WINAPI* FreeLibrary)(HMODULE module);
    bool (*IsNetworkAvailable)();
    CString (*GetNetworkAdapterReport)();
};

const NetworkStatusApi& RealNetworkStatusApi() noexcept;

// The report, one CR LF-terminated line per item: "[NetworkStatus]" and the title, then what
// SENS, WinINet, the Network List Manager, the shell's network connections and the network
// library say, the DNS servers and the library's adapter report. Never fails: a probe that
// cannot be run leaves out its line or writes a fixed failure line.
CString GetNetworkStatusReport(const CString& title, const NetworkStatusApi& api = RealNetworkStatusApi());
