#pragma once
// Kills the launcher under test by process id at a named point of its run, as a power cut or the
// task manager would: a thread watches for the point (a log line, a file that appears or grows,
// a service's state) and ends every process started from the launcher's file the moment it
// holds. What the launcher had started itself (a command, regsvr32) runs on, as after a real
// kill; the killer then waits, bounded, for those to end, so that the next run meets a settled
// machine.
#include "daily_log.h"
#include "environment.h"
#include "file_bytes.h"
#include "linux_process.h"
#include "process_tree.h"
#include "scratch_folder.h"
#include "time_scale.h"
#include "unique_handle.h"
#include "wait_until.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cwctype>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace matrix
{

// True once the point of the kill is reached; asked every few milliseconds from the killer's
// thread.
using KillPoint = std::function<bool()>;

// A point reached once `path` holds `text` in what was added to it since the point was made
// (with an empty `text`: once anything was added). Make it before the run, so that what an
// earlier run wrote does not count.
inline KillPoint FileGains(const std::wstring& path, const std::string& text)
{
    const std::uint64_t start = test_support::FileSizeOf(path);
    return [path, text, start]() {
        const std::string added = test_support::ReadFileBytesFrom(path, start);
        return text.empty() ? !added.empty() : added.find(text) != std::string::npos;
    };
}

// A point reached once the launchers' daily log holds `text` in what was added since the point
// was made.
inline KillPoint LogGains(const std::string& text)
{
    return [tail = test_support::DailyLogTail(), text]() { return tail.Contains(text); };
}

class LauncherKiller
{
public:
    // Starts watching for `point`; the launchers are the processes whose program is `launcher`.
    LauncherKiller(std::wstring launcher, KillPoint point)
        : m_launcher(Lower(std::move(launcher))), m_point(std::move(point)), m_thread([this] { Watch(); })
    {
    }
    ~LauncherKiller() { Finish(); }
    LauncherKiller(const LauncherKiller&) = delete;
    LauncherKiller& operator=(const LauncherKiller&) = delete;

    // Stops watching; when the kill has happened, waits for what the killed launcher had started
    // to end (ending it after kSettleMs). True when the point was reached and a launcher killed.
    bool Finish()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return !m_killed.empty();
    }

    // The process ids killed, and those of what they had started, for a failure message.
    std::string Report() const
    {
        std::string text = "killed launcher processes:";
        for (const DWORD id : m_killed)
            text += " " + std::to_string(id);
        text += "; processes they had started:";
        for (const DWORD id : m_children)
            text += " " + std::to_string(id);
        return text;
    }

private:
    static constexpr DWORD kPollMs = 10;
    static constexpr DWORD kSettleMs = 15000;

    static std::wstring Lower(std::wstring text)
    {
        for (wchar_t& c : text)
            c = static_cast<wchar_t>(std::towlower(c));
        return text;
    }

    static std::wstring ImageOf(DWORD id)
    {
        const test_support::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
        if (!process)
            return {};
        wchar_t path[MAX_PATH * 4] = {};
        DWORD size = MAX_PATH * 4;
        return ::QueryFullProcessImageNameW(process.get(), 0, path, &size) ? std::wstring(path, size)
                                                                           : std::wstring();
    }

    void Watch()
    {
        while (!m_stop)
        {
            if (m_point())
            {
                Kill();
                return;
            }
            ::Sleep(kPollMs);
        }
    }

    void Kill()
    {
        const std::vector<test_support::ProcessEntry> processes = test_support::RunningProcessEntries();
        std::set<DWORD> launchers;
        for (const test_support::ProcessEntry& process : processes)
            if (Lower(ImageOf(process.id)) == m_launcher)
                launchers.insert(process.id);
        const std::set<DWORD> tree = test_support::ProcessTree(launchers, processes);
        // Held before the kill, so that each id stays the process it was.
        std::vector<test_support::UniqueHandle> children;
        for (const DWORD id : tree)
        {
            if (launchers.count(id) != 0)
                continue;
            test_support::UniqueHandle child(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id));
            if (child)
            {
                m_children.push_back(id);
                children.push_back(std::move(child));
            }
        }
        for (const DWORD id : launchers)
        {
            const test_support::UniqueHandle launcher(
                ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id));
            if (launcher && ::TerminateProcess(launcher.get(), 1))
            {
                ::WaitForSingleObject(launcher.get(), test_support::ScaledBound(5000));
                m_killed.push_back(id);
            }
        }
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(test_support::ScaledBound(kSettleMs));
        for (const test_support::UniqueHandle& child : children)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (::WaitForSingleObject(
                    child.get(), static_cast<DWORD>(std::max<long long>(left.count(), 0))) != WAIT_OBJECT_0)
                ::TerminateProcess(child.get(), 1);
        }
    }

    const std::wstring m_launcher;
    const KillPoint m_point;
    std::atomic<bool> m_stop{false};
    std::vector<DWORD> m_killed;
    std::vector<DWORD> m_children;
    std::thread m_thread;
};

// Kills the launcher inside its own aside window: where the system will not replace a running
// program in one step (Wine never does), the launcher renames its running file aside and the new
// one in straight after, and in between nothing has the launcher's name. The window is far too
// short for a watcher on the Windows side; tests/fixtures/aside_window/aside_window_killer.py
// waits on the host (inotify) for the complete new file beside the launcher, then looks at the
// launcher's name without pause, stops the launcher's processes the moment the name is free, and
// kills them by process id, reporting whether the name was still free (the kill landed in the
// window) or the launcher had already got past it (a miss, killed all the same).
class AsideWindowKiller
{
public:
    // Watches the folder of `launcher` (its Windows path) from now on; make it before the run.
    explicit AsideWindowKiller(const std::wstring& launcher) : m_status(L"aside-killer")
    {
        const std::wstring folder = launcher.substr(0, launcher.find_last_of(L'\\'));
        const std::wstring status = test_support::UnixPathOf(m_status.Path());
        m_process = std::make_unique<test_support::LinuxProcess>(
            std::vector<std::wstring>{test_support::EnvironmentVariable(L"YAU_PYTHON"), L"-u",
                                      test_support::EnvironmentVariable(L"YAU_TEST_FIXTURES") +
                                          L"/aside_window/aside_window_killer.py",
                                      L"--folder", test_support::UnixPathOf(folder), L"--name",
                                      launcher.substr(folder.size() + 1), L"--image", launcher, L"--ready-file",
                                      status + L"/ready", L"--result-file", status + L"/result", L"--lifetime",
                                      L"120"},
            m_status.Path());
        if (!test_support::WaitUntil(
                [&] { return test_support::FileExists(m_status / L"ready") || m_process->Ended(); }, 30000) ||
            !test_support::FileExists(m_status / L"ready"))
            throw std::runtime_error("the aside window's watcher did not start: " + m_process->Output());
    }

    // After the run: "landed", "missed" or "no aside", and the ids of the processes it killed.
    std::string Result() const
    {
        std::string result;
        test_support::WaitUntil(
            [&] {
                result = test_support::ReadFileBytes(m_status / L"result");
                return !result.empty() || m_process->Ended();
            },
            15000);
        return result.empty() ? "no result; its output: " + m_process->Output() : result;
    }

private:
    test_support::ScratchFolder m_status;
    std::unique_ptr<test_support::LinuxProcess> m_process;
};

} // namespace matrix
