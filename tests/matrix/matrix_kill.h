#pragma once
// Kills the launcher under test by process id at a named point of its run, as a power cut or the
// task manager would: a thread watches for the point (a log line, a file that appears or grows,
// a service's state) and ends every process started from the launcher's file the moment it
// holds. What the launcher had started itself (a command, regsvr32) runs on, as after a real
// kill; the killer then waits, bounded, for those to end, so that the next run meets a settled
// machine.
#include "daily_log.h"
#include "file_bytes.h"
#include "process_tree.h"
#include "unique_handle.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cwctype>
#include <functional>
#include <map>
#include <set>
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
                ::WaitForSingleObject(launcher.get(), 5000);
                m_killed.push_back(id);
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSettleMs);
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

} // namespace matrix
