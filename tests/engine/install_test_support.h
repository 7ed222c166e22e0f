#pragma once
// Helpers of the install-step tests: the engine's context for one test, downloads placed in the
// cache, the log lines a step wrote, and the system's list of operations pending for the next
// restart, put back as it was.
#include "EngineContext.h"
#include "FileInfo.h"
#include "InstallFileNames.h"
#include "InstallLeftovers.h"
#include "ModulePaths.h"
#include "ProductFolders.h"
#include "ScopedHandle.h"
#include "Sha2.h"

#include "child_process.h"
#include "environment.h"
#include "file_bytes.h"
#include "path_checks.h"
#include "pending_renames.h"
#include "scratch_folder.h"
#include "time_scale.h"
#include "unique_handle.h"

#include <windows.h>

#include <atlstr.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace install_test
{

// Lower-case hexadecimal SHA-512 of the bytes: the name of a download in the cache.
inline std::wstring DigestOf(const std::string& bytes)
{
    YCommon::CSha512 sha;
    sha.Update(bytes.data(), bytes.size());
    unsigned char digest[64];
    sha.Final(digest);
    static const wchar_t hex[] = L"0123456789abcdef";
    std::wstring text;
    for (unsigned char b : digest)
    {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

// A file that another process holds open, or has loaded as a DLL, until the object goes.
class HeldFile
{
public:
    // `sharing`: what the holder lets others do, in file_holder's letters ("rwd", "rw", "r");
    // "load" loads the file as a DLL instead.
    HeldFile(const std::wstring& path, const std::wstring& sharing)
    {
        static unsigned s_counter = 0;
        const std::wstring eventName =
            L"yau-held-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++s_counter);
        const test_support::UniqueHandle ready(::CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
        const std::wstring program = L"\"" + test_support::FixturePath(L"file_holder.exe") + L"\"";
        const std::wstring arguments = sharing == L"load"
                                           ? L" load \"" + path + L"\" " + eventName
                                           : L" hold \"" + path + L"\" 1 " + eventName + L" " + sharing;
        m_holder = std::make_unique<test_support::ChildProcess>(program + arguments,
                                                                test_support::ChildOutput::Discarded);
        const HANDLE waits[] = {ready.get(), m_holder->Handle()};
        m_ready =
            m_holder->Started() &&
            ::WaitForMultipleObjects(2, waits, FALSE, test_support::ScaledBound(15000)) == WAIT_OBJECT_0;
    }
    bool Ready() const { return m_ready; }

private:
    std::unique_ptr<test_support::ChildProcess> m_holder;
    bool m_ready = false;
};

// The engine's context for one test, put back afterwards.
class ContextScope
{
public:
    explicit ContextScope(bool admin = true, bool initialInstall = false) : m_saved(GetEngineContext())
    {
        GetEngineContext().bAdmin = admin;
        GetEngineContext().bInitialInstall = initialInstall;
    }
    ~ContextScope() { GetEngineContext() = m_saved; }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    EngineContext m_saved;
};

// A component's download cache of its own, emptied and removed at the end.
class DownloadCache
{
public:
    DownloadCache()
        : m_name(L"YauInstallTest-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                 std::to_wstring(++Counter()))
    {
        m_folder = GetUpdaterFolder(m_name.c_str()).GetString();
    }
    ~DownloadCache() { test_support::RemoveTree(m_folder.substr(0, m_folder.size() - 1)); }
    DownloadCache(const DownloadCache&) = delete;
    DownloadCache& operator=(const DownloadCache&) = delete;

    // The component code that names the cache.
    CString Name() const { return m_name.c_str(); }
    // The cached file of an entry.
    std::wstring PathOf(const std::wstring& hash) const { return m_folder + hash; }
    // Puts `bytes` in the cache under their digest; returns the digest.
    std::wstring Add(const std::string& bytes) const
    {
        const std::wstring hash = DigestOf(bytes);
        test_support::WriteFileBytes(PathOf(hash), bytes);
        return hash;
    }

private:
    static unsigned& Counter()
    {
        static unsigned s_counter = 0;
        return s_counter;
    }
    std::wstring m_name;
    std::wstring m_folder;
};

// A folder of the test's own beside the test program, which stands for the launcher: a manifest
// path without a macro lands there, in a root that only administrators can change. Removed at the end.
class LauncherSubfolder
{
public:
    explicit LauncherSubfolder(const std::wstring& purpose)
        : m_name(L"yau-" + purpose + L"-" + std::to_wstring(::GetCurrentProcessId()))
    {
        ::CreateDirectoryW(Path().c_str(), nullptr);
    }
    ~LauncherSubfolder() { test_support::RemoveTree(Path()); }
    LauncherSubfolder(const LauncherSubfolder&) = delete;
    LauncherSubfolder& operator=(const LauncherSubfolder&) = delete;

    const std::wstring& Name() const { return m_name; }
    std::wstring Path() const { return YCommon::GetModuleFolderPath(m_name.c_str()).GetString(); }

private:
    std::wstring m_name;
};

// The launcher's own journal beside the test program, where the file lists write it; removed at
// the end.
class LauncherJournal
{
public:
    LauncherJournal() : m_path(InstallJournalPath().GetString()), m_leftBefore(test_support::Exists(m_path)) {}
    ~LauncherJournal() { ::DeleteFileW(m_path.c_str()); }
    LauncherJournal(const LauncherJournal&) = delete;
    LauncherJournal& operator=(const LauncherJournal&) = delete;

    const std::wstring& Path() const { return m_path; }
    // A journal was there before: an earlier test left it.
    bool LeftBefore() const { return m_leftBefore; }

private:
    std::wstring m_path;
    bool m_leftBefore;
};

// The list of old files in use that the launcher's own journal folder keeps for a later run,
// removed at the end.
class LeftoversGuard
{
public:
    LeftoversGuard() = default;
    ~LeftoversGuard() { ::DeleteFileW(InstallLeftoversPath(InstallJournalPath()).GetString()); }
    LeftoversGuard(const LeftoversGuard&) = delete;
    LeftoversGuard& operator=(const LeftoversGuard&) = delete;
};

// A file for a download to write into, created empty as the engine creates a cache entry.
inline YCommon::CScopedFileHandle NewDownloadFile(const std::wstring& path)
{
    return YCommon::CScopedFileHandle(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                    FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

inline kovex::_FileInfoFile Entry(const std::wstring& path, const std::wstring& hash, std::int64_t size,
                                  const std::wstring& type = std::wstring())
{
    kovex::_FileInfoFile entry;
    entry.path = path;
    entry.hash = hash;
    entry.size = size;
    entry.type = type;
    return entry;
}

// A file list that the user cancels while the progress of its `report`-th entry (from 1) shows:
// the updater's cancel event and the engine's progress poster, put back afterwards.
class CancelAtReport
{
public:
    explicit CancelAtReport(int report)
        : m_event(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_savedPoster(GetEngineContext().postProgress)
    {
        State() = {m_event.get(), report, 0};
        GetEngineContext().postProgress = [](HWND, int, const wchar_t*) {
            if (++State().seen == State().report)
                ::SetEvent(State().event);
            return true;
        };
    }
    ~CancelAtReport()
    {
        GetEngineContext().postProgress = m_savedPoster;
        State() = {};
    }
    CancelAtReport(const CancelAtReport&) = delete;
    CancelAtReport& operator=(const CancelAtReport&) = delete;

    HANDLE Event() const { return m_event.get(); }

private:
    struct Reports
    {
        HANDLE event = nullptr;
        int report = 0;
        int seen = 0;
    };
    static Reports& State()
    {
        static Reports s_reports;
        return s_reports;
    }
    test_support::UniqueHandle m_event;
    ProgressPoster m_savedPoster;
};

// The system's list of operations pending for the next restart, put back as the test found it.
using PendingRenamesGuard = test_support::PendingRenamesGuard;

} // namespace install_test
