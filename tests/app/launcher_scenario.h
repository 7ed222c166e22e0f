#pragma once
// The launcher run whole: a copy of AutoUpdater.exe in a scratch folder, its "config.ini"
// pointing the three components and the network probe at the local update server, and the
// product's registry trees and download caches of the test prefix put back as they were when
// the test ends. "%USER%\" is a scratch folder of its own.
#include "ProductFolders.h"
#include "ProductRegistry.h"
#include "daily_log.h"
#include "environment.h"
#include "file_bytes.h"
#include "launcher_driver.h"
#include "scratch_folder.h"
#include "update_server.h"
#include "wait_until.h"

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace launcher_test
{

constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TolkaKovex";
constexpr wchar_t kWebView2Key[] =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kClientFile[] = L"KOVEXExplorer_ARM64_MT.exe";

inline std::wstring RegistryString(HKEY root, const std::wstring& subKey, const std::wstring& name)
{
    wchar_t value[512] = {};
    DWORD size = sizeof(value);
    if (::RegGetValueW(root, subKey.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return L"<absent>";
    return value;
}

// The user's own hive, opened by the user's SID for writing. HKEY_CURRENT_USER itself was seen to
// refuse writes in this test program after earlier tests had opened it (as the logged-on user)
// for reading only.
class UserHive
{
public:
    UserHive()
    {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
            return;
        BYTE buffer[512] = {};
        DWORD size = 0;
        wchar_t* sid = nullptr;
        if (::GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size) &&
            ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid))
        {
            if (::RegOpenKeyExW(HKEY_USERS, sid, 0, KEY_ALL_ACCESS, &m_key) != ERROR_SUCCESS)
                m_key = nullptr;
            ::LocalFree(sid);
        }
        ::CloseHandle(token);
    }
    ~UserHive()
    {
        if (m_key != nullptr)
            ::RegCloseKey(m_key);
    }
    UserHive(const UserHive&) = delete;
    UserHive& operator=(const UserHive&) = delete;

    // HKEY_CURRENT_USER when the hive could not be opened.
    HKEY Get() const { return m_key != nullptr ? m_key : HKEY_CURRENT_USER; }

private:
    HKEY m_key = nullptr;
};

// A registry key with everything under it, as it was when the object was made; the destructor
// puts it back (or removes it when it was not there).
class SavedRegistryTree
{
public:
    SavedRegistryTree(HKEY root, std::wstring subKey) : m_root(root), m_subKey(std::move(subKey))
    {
        HKEY key = nullptr;
        if (::RegOpenKeyExW(m_root, m_subKey.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS)
        {
            m_saved = std::make_unique<Node>(Read(key));
            ::RegCloseKey(key);
        }
    }
    ~SavedRegistryTree()
    {
        ::RegDeleteTreeW(m_root, m_subKey.c_str());
        ::RegDeleteKeyW(m_root, m_subKey.c_str());
        if (m_saved)
            Write(m_root, m_subKey, *m_saved);
    }
    SavedRegistryTree(const SavedRegistryTree&) = delete;
    SavedRegistryTree& operator=(const SavedRegistryTree&) = delete;

    // Removes the key for the test's run.
    void Remove() const
    {
        ::RegDeleteTreeW(m_root, m_subKey.c_str());
        ::RegDeleteKeyW(m_root, m_subKey.c_str());
    }

private:
    struct Value
    {
        DWORD type;
        std::string data;
    };
    struct Node
    {
        std::map<std::wstring, Value> values;
        std::map<std::wstring, Node> children;
    };

    static Node Read(HKEY key)
    {
        Node node;
        for (DWORD i = 0;; ++i)
        {
            wchar_t name[16384];
            DWORD nameLength = 16384;
            BYTE data[65536];
            DWORD dataSize = sizeof(data);
            DWORD type = 0;
            if (::RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &dataSize) != ERROR_SUCCESS)
                break;
            node.values[std::wstring(name, nameLength)] = {
                type, std::string(reinterpret_cast<char*>(data), dataSize)};
        }
        for (DWORD i = 0;; ++i)
        {
            wchar_t name[256];
            DWORD nameLength = 256;
            if (::RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            HKEY child = nullptr;
            if (::RegOpenKeyExW(key, name, 0, KEY_READ, &child) == ERROR_SUCCESS)
            {
                node.children[std::wstring(name, nameLength)] = Read(child);
                ::RegCloseKey(child);
            }
        }
        return node;
    }

    static void Write(HKEY parent, const std::wstring& name, const Node& node)
    {
        HKEY key = nullptr;
        if (::RegCreateKeyExW(parent, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return;
        for (const auto& [valueName, value] : node.values)
            ::RegSetValueExW(key, valueName.c_str(), 0, value.type,
                             reinterpret_cast<const BYTE*>(value.data.data()),
                             static_cast<DWORD>(value.data.size()));
        for (const auto& [childName, child] : node.children)
            Write(key, childName, child);
        ::RegCloseKey(key);
    }

    HKEY m_root;
    std::wstring m_subKey;
    std::unique_ptr<Node> m_saved;
};

// The system's "shutdown.exe" replaced, while the object lives, by the stand-in client program,
// which records its command line in "shutdown.exe.record" and ends with the given code. Wine
// starts its own built-in program in place of a file of that name unless the prefix's DLL
// overrides say "native" for it.
class ShutdownStandIn
{
public:
    explicit ShutdownStandIn(DWORD exitCode) : m_overrides(m_user.Get(), kWineOverridesKey)
    {
        wchar_t system[MAX_PATH] = {};
        ::GetSystemDirectoryW(system, MAX_PATH);
        m_path = std::wstring(system) + L"\\shutdown.exe";
        m_original = test_support::ReadFileBytes(m_path);
        m_replaced =
            !m_original.empty() &&
            test_support::WriteFileBytes(
                m_path, test_support::ReadFileBytes(test_support::FixturePath(kClientFile))) &&
            test_support::WriteFileBytes(m_path + L".script", "exit=" + std::to_string(exitCode) + "\n") &&
            ::RegSetKeyValueW(m_user.Get(), kWineOverridesKey, L"shutdown.exe", REG_SZ, L"native", 14) ==
                ERROR_SUCCESS;
    }
    ~ShutdownStandIn()
    {
        if (!m_original.empty())
            test_support::WriteFileBytes(m_path, m_original);
        ::DeleteFileW((m_path + L".script").c_str());
        ::DeleteFileW((m_path + L".record").c_str());
    }
    ShutdownStandIn(const ShutdownStandIn&) = delete;
    ShutdownStandIn& operator=(const ShutdownStandIn&) = delete;

    bool Replaced() const { return m_replaced; }
    // The command lines it was started with, one a line.
    std::string Starts() const { return test_support::ReadFileBytes(m_path + L".record"); }

private:
    static constexpr wchar_t kWineOverridesKey[] = L"Software\\Wine\\DllOverrides";

    UserHive m_user;
    SavedRegistryTree m_overrides;
    std::wstring m_path;
    std::string m_original;
    bool m_replaced = false;
};

// What the server offers by default: the launcher's own component (one file beside the
// launcher), YCommon (one file under "%USER%\"), and the client program (the stand-in client
// beside the launcher and a data file).
struct ServedProduct
{
    std::string version = "3.1.0";
    std::string launcherNote = "launcher notes 3.1.0";
    std::string ycommonData = "ycommon 3.1.0";
    std::string programData = "program data 3.1.0";
    // Further elements of the program's data file record, e.g. R"("restart": "1")".
    std::string programDataExtra;
    // The program's pre-setup command holds the run this long with the bar full (its download
    // done), so that the driver sees the full bar: a fast run shows it for less than one of the
    // driver's looks. 0: no command.
    DWORD programSetupHoldMs = 0;
};

class LauncherScenario
{
public:
    LauncherScenario()
        : m_folder(L"launcher"), m_user(L"launcher-user"),
          m_machineRoot(HKEY_LOCAL_MACHINE, REG_KEY_ROOT.GetString()),
          m_userRoot(m_userHive.Get(), REG_KEY_ROOT.GetString()),
          m_uninstall(HKEY_LOCAL_MACHINE, kUninstallKey), m_webView2(HKEY_LOCAL_MACHINE, kWebView2Key)
    {
        m_machineRoot.Remove();
        m_userRoot.Remove();
        m_uninstall.Remove();
        // The runtime counts as installed: YCommon's update would otherwise run its installer.
        ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, kWebView2Key, L"pv", REG_SZ, L"120.0.0.1", 20);
        RemoveCaches();
        ::CopyFileW(test_support::FixturePath(L"AutoUpdater.exe").c_str(), Launcher().c_str(), FALSE);
    }
    ~LauncherScenario()
    {
        m_server.reset();
        RemoveCaches();
    }
    LauncherScenario(const LauncherScenario&) = delete;
    LauncherScenario& operator=(const LauncherScenario&) = delete;

    std::wstring Launcher() const { return m_folder / L"AutoUpdater.exe"; }
    // A file beside the launcher.
    std::wstring Beside(const std::wstring& name) const { return m_folder / name; }
    // A file under "%USER%\".
    std::wstring User(const std::wstring& relative) const { return m_user / relative; }

    // Starts the server with `served` and writes "config.ini"; `probePath` is the network probe's
    // path on the server (empty: a port where nothing listens).
    void Serve(const ServedProduct& served = {}, bool probeAnswers = true)
    {
        m_server.reset();
        m_product = std::make_unique<test_support::UpdateServerProduct>();
        test_support::UpdateServerProduct& product = *m_product;
        product.AddComponent({"KOVEX3.0_ARM64", "updater", "real", "KOVEX3.0_ARM64", served.version});
        product.AddFile("KOVEX3.0_ARM64", {"updater/notes.txt", served.launcherNote, "launcher_notes.txt"});
        product.AddComponent({"YCommon_ARM64", "app", "real", "YCommon_ARM64", served.version});
        product.AddFile("YCommon_ARM64",
                        {"ycommon/ycommon.dat", served.ycommonData, "%USER%\\ycommon\\ycommon.dat"});
        product.AddComponent({"KOVEX3.0_ARM64", "app", "real", "KOVEX3.0_ARM64", served.version,
                              SetupHold(served.programSetupHoldMs)});
        product.AddFile("KOVEX3.0_ARM64",
                        {"app/client.exe",
                         test_support::ReadFileBytes(test_support::FixturePath(kClientFile)),
                         "KOVEXExplorer_ARM64_MT.exe"});
        product.AddFile("KOVEX3.0_ARM64",
                        {"app/kovex.dat", served.programData, "data\\kovex.dat", served.programDataExtra});
        m_server = std::make_unique<test_support::UpdateServer>(product);
        const std::string port = std::to_string(m_server->Port());
        std::string config;
        for (const char* section : {"Updater", "YCommon", "Program"})
            config +=
                std::string("[") + section + "]\r\nIP=localhost\r\nPort=" + port + "\r\nVersion=real\r\n";
        // Nothing listens on port 1.
        config += "[Network]\r\nProbeUrl=" +
                  (probeAnswers ? m_server->Peer().Url("/tolka/kovex/YCommon_ARM64/app/fileinfo_real")
                                : std::string("https://localhost:1/")) +
                  "\r\n";
        test_support::WriteFileBytes(Beside(L"config.ini"), config);
    }

    test_support::UpdateServer& Server() { return *m_server; }
    // The user's hive, for the test's own settings of the user.
    HKEY UserHiveKey() const { return m_userHive.Get(); }
    // Later runs capture the dialog into this folder.
    void CaptureDialogInto(const std::wstring& folder) { m_shotsFolder = folder; }

    // Runs the launcher copy under the driver with `arguments`.
    // `environment`: further NAME=VALUE entries; a USERPROFILE among them replaces "%USER%\".
    test_support::DriverReport Run(const std::vector<std::wstring>& arguments,
                                   const test_support::DriverScript& script,
                                   const std::vector<std::wstring>& environment = {}, DWORD timeoutMs = 60000)
    {
        test_support::DriverRun run;
        run.program = Launcher();
        run.arguments = arguments;
        run.environment = environment;
        if (std::none_of(environment.begin(), environment.end(),
                         [](const std::wstring& entry) { return entry.rfind(L"USERPROFILE=", 0) == 0; }))
            run.environment.push_back(L"USERPROFILE=" + m_user.Path());
        run.timeoutMs = timeoutMs;
        run.shotsFolder = m_shotsFolder;
        return test_support::RunWithDriver(run, script, m_folder.Path());
    }

    // What the launchers wrote to the day's log since the scenario began (code page 949).
    std::wstring NewLogText() const
    {
        const std::string added = m_log.Text();
        if (added.empty())
            return {};
        const int size =
            ::MultiByteToWideChar(949, 0, added.data(), static_cast<int>(added.size()), nullptr, 0);
        std::wstring text(static_cast<size_t>(size), L'\0');
        ::MultiByteToWideChar(949, 0, added.data(), static_cast<int>(added.size()), text.data(), size);
        return text;
    }

    // The command lines the stand-in client was started with, one a line, once there are
    // `expected` of them (the launcher does not wait for the client: a start may still be on its
    // way when the run has ended); what there is after a bounded wait otherwise.
    std::string ClientStarts(size_t expected) const
    {
        std::string starts;
        test_support::WaitUntil(
            [&] {
                starts = ClientStarts();
                return static_cast<size_t>(std::count(starts.begin(), starts.end(), '\n')) >= expected;
            },
            10000);
        return starts;
    }
    // The command lines the stand-in client was started with, one a line.
    std::string ClientStarts() const
    {
        return test_support::ReadFileBytes(Beside(std::wstring(kClientFile) + L".record"));
    }

private:
    // A pre-setup command that runs a copy of the stand-in client holding for `holdMs`, as the
    // JSON members of a component; empty for 0.
    std::string SetupHold(DWORD holdMs) const
    {
        if (holdMs == 0)
            return {};
        const std::wstring pause = Beside(L"setup_pause.exe");
        if (!::CopyFileW(test_support::FixturePath(kClientFile).c_str(), pause.c_str(), FALSE) ||
            !test_support::WriteFileBytes(pause + L".script", "hold=" + std::to_string(holdMs) + "\n"))
            throw std::runtime_error("cannot place the setup pause program");
        return R"("pre_setup_command": [{"command_string": )" +
               test_support::JsonText("\"" + test_support::wine_paths_detail::ToUtf8(pause) + "\"") +
               R"(, "condition": "None"}])";
    }

    static void RemoveCaches()
    {
        for (const wchar_t* component : {L"KOVEX3.0_ARM64", L"YCommon_ARM64"})
        {
            std::wstring folder = GetUpdaterFolder(component).GetString();
            folder.pop_back();
            test_support::RemoveTree(folder);
        }
    }

    test_support::ScratchFolder m_folder;
    test_support::ScratchFolder m_user;
    UserHive m_userHive;
    SavedRegistryTree m_machineRoot;
    SavedRegistryTree m_userRoot;
    SavedRegistryTree m_uninstall;
    SavedRegistryTree m_webView2;
    // The server's files live in the product's folder.
    std::unique_ptr<test_support::UpdateServerProduct> m_product;
    std::unique_ptr<test_support::UpdateServer> m_server;
    const test_support::DailyLogTail m_log;
    std::wstring m_shotsFolder;
};

} // namespace launcher_test
