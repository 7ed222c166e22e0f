#pragma once
// Where each component's updates come from, and the client program to start: the settings of
// "config.ini" beside the launcher over built-in values.
#include <atlstr.h>

#include <cstdint>

// Built-in values, for a missing "config.ini", section or key. Plain arrays: the application
// object reads the settings during static construction.
// The update server's host name; a neutral placeholder until a deployment names its server.
constexpr wchar_t kDefaultUpdateServerHost[] = L"update.kovex.example";
constexpr std::uint16_t kDefaultUpdateServerPort = 443;
// The server's channel, which selects the manifest it returns.
constexpr wchar_t kDefaultUpdateChannel[] = L"real";
constexpr wchar_t kDefaultLaunchPath[] = L"%MAIN_PATH%\\KOVEXExplorer_ARM64_MT.exe";
constexpr wchar_t kProductCode[] = L"KOVEX3.0_ARM64";
constexpr wchar_t kPackageType[] = L"app";

// A default-constructed record holds the built-in values. Users take their own copy.
struct UpdateServerConfig
{
    CString strUpdaterIP = kDefaultUpdateServerHost;
    std::uint16_t nUpdaterPort = kDefaultUpdateServerPort;
    CString strUpdaterVersion = kDefaultUpdateChannel;
    CString strYCommonIP = kDefaultUpdateServerHost;
    std::uint16_t nYCommonPort = kDefaultUpdateServerPort;
    CString strYCommonVersion = kDefaultUpdateChannel;
    CString strProgramIP = kDefaultUpdateServerHost;
    std::uint16_t nProgramPort = kDefaultUpdateServerPort;
    CString strProductCode = kProductCode;
    CString strPackageType = kPackageType;
    CString strProgramVersion = kDefaultUpdateChannel;
    // May begin with "%MAIN_PATH%\", the launcher's own folder.
    CString strLaunchPath = kDefaultLaunchPath;
};

// Reads "config.ini" from the executable's folder; a missing file or key keeps the built-in
// value. A "Port" that is not a number gives 443; a number gives its leading integer, low 16 bits.
// A "Launch" value holding a double quote would break the quoting of the client's command line:
// it is logged and the built-in path is kept. Safe to call during static construction.
UpdateServerConfig LoadUpdateServerConfig();
