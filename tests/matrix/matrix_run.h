#pragma once
// What every launcher run of the matrix starts from: the launcher's own folder (the program, its
// settings pointing at the local update server, the client stand-in, and a program that a
// manifest's command runs to hold the launcher at a step), the old version recorded in the
// registry; and where a run's part of the launcher's log is kept.
#include "matrix_machine_state.h"
#include "matrix_product.h"

#include "child_process.h"
#include "environment.h"
#include "file_bytes.h"
#include "scratch_folder.h"
#include "update_test_product.h"
#include "wine_paths.h"

#include <windows.h>

#include <shlobj.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace matrix
{

class LauncherFolder
{
public:
    // `pauseMs`: how long the pause program holds whoever ran it.
    LauncherFolder(unsigned short port, DWORD pauseMs) : m_folder(L"matrix-launcher")
    {
        Copy(L"AutoUpdater.exe", Launcher());
        Copy(L"KOVEXExplorer_ARM64_MT.exe", Client());
        Copy(L"KOVEXExplorer_ARM64_MT.exe", Pause());
        const std::string portText = std::to_string(port);
        std::string config;
        for (const auto& [section, channel] :
             {std::pair{"Updater", kUpdaterChannel}, std::pair{"YCommon", kYCommonChannel},
              std::pair{"Program", kProgramChannel}})
            config += std::string("[") + section + "]\r\nIP=localhost\r\nPort=" + portText +
                      "\r\nVersion=" + channel + "\r\n";
        config += "[Network]\r\nProbeUrl=https://localhost:" + portText + "/bytes/10\r\n";
        if (!test_support::WriteFileBytes(Config(), config) ||
            !test_support::WriteFileBytes(Pause() + L".script", "hold=" + std::to_string(pauseMs) + "\r\n"))
            throw std::runtime_error("cannot prepare the launcher's folder");
    }

    const std::wstring& Path() const { return m_folder.Path(); }
    std::wstring Launcher() const { return m_folder / L"AutoUpdater.exe"; }
    std::wstring Client() const { return m_folder / L"KOVEXExplorer_ARM64_MT.exe"; }
    std::wstring Config() const { return m_folder / L"config.ini"; }
    // A copy of the client stand-in that holds for the time given; its ".record" grows by a line
    // each time it starts.
    std::wstring Pause() const { return m_folder / L"setup_pause.exe"; }

    // A fault's JSON with "{pause}" standing for the pause program's path.
    std::string WithPause(std::string json) const
    {
        std::string path;
        for (const char c : test_support::Narrow(Pause()))
            path += c == '\\' ? std::string("\\\\") : std::string(1, c);
        for (size_t at = json.find("{pause}"); at != std::string::npos; at = json.find("{pause}"))
            json.replace(at, 7, path);
        return json;
    }

private:
    static void Copy(const wchar_t* fixture, const std::wstring& to)
    {
        if (!::CopyFileW(test_support::FixturePath(fixture).c_str(), to.c_str(), FALSE))
            throw std::runtime_error("cannot copy " + test_support::Narrow(fixture));
    }

    test_support::ScratchFolder m_folder;
};

// The registry as the installed old version left it; the WebView2 runtime counts as installed
// (its installer is not part of the matrix). True when it could be written.
inline bool RecordOldVersion()
{
    const std::string version = kOldVersion;
    return SetMachineString(ProductKey(), L"version", std::wstring(version.begin(), version.end())) &&
           ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, YCommonKey().c_str(),
                             static_cast<const wchar_t*>(REG_VALUE_WEBVIEW2_INSTALL), REG_DWORD,
                             std::vector<BYTE>{1, 0, 0, 0}.data(), 4) == ERROR_SUCCESS;
}

// Keeps a run's part of the launcher's log among the test artifacts, under `group`; returns where.
inline std::string KeepLog(const wchar_t* group, const std::string& run, const std::string& text)
{
    const std::wstring folder =
        test_support::WindowsPathOf(test_support::EnvironmentVariable(L"YAU_TEST_ARTIFACTS") + L"/" + group);
    ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    const std::wstring path = folder + L"\\" + std::wstring(run.begin(), run.end()) + L".log";
    test_support::WriteFileBytes(path, text);
    return test_support::Narrow(path);
}

} // namespace matrix
