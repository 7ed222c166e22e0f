#include "ProcessLogger.h"

#include "KnownFolders.h"
#include "LoggingClientSettings.h"
#include "MachineIdentity.h"
#include "OSVersion.h"
#include "OldLogCleanup.h"
#include "ProductFolders.h"
#include "SafeFolderFiles.h"
#include "TextConversion.h"
#include "TimePattern.h"

#include <ravorar2/AppLogger.h>

#include <windows.h>

#include <atomic>
#include <mutex>

namespace
{

// The local file has always been written in the Korean code page, whatever the system's.
constexpr UINT LOG_FILE_CODE_PAGE = 949;
constexpr std::uint16_t CLIENT_FLUSH_ARGUMENT = 5;
const char* const CLIENT_VERSION_TAG = "u3.0.6";

std::string Std(const CStringA& text)
{
    return std::string(text.GetString(), static_cast<size_t>(text.GetLength()));
}

// The bytes of the line in the file's code page, each line feed written as CR LF as a
// text-mode stream would. A character the code page lacks becomes its default character,
// and the line is still written.
std::string EncodeForFile(const std::wstring& line)
{
    std::string encoded;
    if (!line.empty())
    {
        const int length = static_cast<int>(line.size());
        const int needed =
            ::WideCharToMultiByte(LOG_FILE_CODE_PAGE, 0, line.data(), length, nullptr, 0, nullptr, nullptr);
        if (needed > 0)
        {
            encoded.resize(static_cast<size_t>(needed));
            const int written = ::WideCharToMultiByte(LOG_FILE_CODE_PAGE, 0, line.data(), length,
                                                      encoded.data(), needed, nullptr, nullptr);
            encoded.resize(written > 0 ? static_cast<size_t>(written) : 0);
        }
    }
    encoded += '\n';
    // No trail byte of code page 949 is 0x0A, so a byte-wise replacement is safe.
    std::string withCarriageReturns;
    withCarriageReturns.reserve(encoded.size() + 2);
    for (const char c : encoded)
    {
        if (c == '\n')
            withCarriageReturns += '\r';
        withCarriageReturns += c;
    }
    return withCarriageReturns;
}

void SetUpLoggingClient()
{
    const LoggingClientSettings settings = ReadLoggingClientSettings();
    AppLogger::Builder(settings.collectorHost, settings.projectKey, CLIENT_VERSION_TAG)
        .setLogRootPath(Std(YCommon::ToAnsiString(YCommon::GetLocalAppDataPath(L"KOVEX"))))
        .setUserId(Std(YCommon::ToAnsiString(GetMachineId())))
        .addAttribute("SubProject", "KOVEX_Updater")
        .addAttribute("DisplayVersion", Std(YCommon::ToAnsiString(YCommon::GetWindowsDisplayVersion())))
        .build();
    AppLogger::get().setLogLevel(TESK_LOG_VERBOSE);
}

// A flag under a lock rather than std::call_once: a set-up that throws must leave the next
// caller free to try again, which call_once does not guarantee on every run time.
std::atomic<bool> g_clientReady{false};
std::mutex g_clientSetUpLock;

void EnsureLoggingClient()
{
    if (g_clientReady.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> guard(g_clientSetUpLock);
    if (g_clientReady.load(std::memory_order_relaxed))
        return;
    SetUpLoggingClient();
    g_clientReady.store(true, std::memory_order_release);
}

// Serialises appends to one log file across processes. An append-only write lands whole at the
// end on a local disk, but not on every file system (nor under every Windows layer), where two
// launchers writing at once could overwrite each other's line. The lock is on a byte far past
// any real log's end, so readers are never blocked. Another process holding it must not stop
// the job: after `waitMs` the line is written without it.
class FileAppendLock
{
public:
    FileAppendLock(HANDLE file, DWORD waitMs) noexcept : m_file(file)
    {
        const ULONGLONG start = ::GetTickCount64();
        for (;;)
        {
            OVERLAPPED at = Range();
            if (::LockFileEx(m_file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
            {
                m_held = true;
                return;
            }
            if (::GetLastError() != ERROR_LOCK_VIOLATION || ::GetTickCount64() - start >= waitMs)
                return;
            ::Sleep(1);
        }
    }
    ~FileAppendLock()
    {
        if (m_held)
        {
            OVERLAPPED at = Range();
            ::UnlockFileEx(m_file, 0, 1, 0, &at);
        }
    }
    FileAppendLock(const FileAppendLock&) = delete;
    FileAppendLock& operator=(const FileAppendLock&) = delete;

    bool Held() const noexcept { return m_held; }

private:
    static OVERLAPPED Range() noexcept
    {
        OVERLAPPED at{};
        at.OffsetHigh = 0x7FFFFFFF;
        return at;
    }

    HANDLE m_file;
    bool m_held = false;
};

} // namespace

LocalFileLog::LocalFileLog() noexcept
{
    try
    {
        const CString folder = GetLogFolder();
        const CString name = L"AutoUpdater_" + YCommon::FormatTime(L"%Year%Month%Day", nullptr) + L".log";
        // Append-only access puts every line at the end even while another launcher writes
        // (read access is there only for the byte-range lock, which needs it). The folder is the
        // user's: a link planted there must not lead an elevated launcher's writes elsewhere.
        m_file = YCommon::OpenFileInFolder(folder, name, FILE_APPEND_DATA | FILE_READ_DATA,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
        if (!m_file && ::GetLastError() == YCommon::ERROR_LINK_REFUSED)
            Warn(L"Log file is reached through a link, not written: " + folder + name);
        if (folder.IsEmpty())
        {
            const CString refusal = LocalAppDataRefusal();
            if (!refusal.IsEmpty())
                Error(refusal);
        }
        // The logging client and the identity are set up before there is a log to tell of their
        // folder refused, or of a link in their way.
        const CString processRefusal = ProcessLocalAppDataRefusal();
        if (!processRefusal.IsEmpty())
            Error(processRefusal);
        const CString refusedIdentityFile = RefusedMachineIdentityFile();
        if (!refusedIdentityFile.IsEmpty())
            Warn(L"Machine identity file is reached through a link, not written: " + refusedIdentityFile);
        // Without the user's folder there is no log folder to clear, and an empty one would be the
        // current folder.
        if (!folder.IsEmpty())
            ClearOldLogs(folder, [this](const CString& line) { WriteLine(line); }, RealOldLogCleanupSystem());
    }
    catch (...)
    {
        // Out of memory while forming the path: the log goes on without its file.
    }
}

LocalFileLog::~LocalFileLog()
{
    m_file.Reset();
    AppLogger::finish();
}

void LocalFileLog::SendToClient(Level level, const std::string& text) noexcept
{
    Logger& client = AppLogger::get();
    switch (level)
    {
    case Level::Debug:
        client.d(text);
        break;
    case Level::Info:
        client.i(text);
        break;
    case Level::Warn:
        client.w(text);
        break;
    case Level::Error:
        client.e(text);
        break;
    }
    AppLogger::flush(CLIENT_FLUSH_ARGUMENT);
}

void LocalFileLog::Debug(const std::string& text) noexcept
{
    SendToClient(Level::Debug, text);
    WriteLine(text);
}

void LocalFileLog::Debug(const CString& text) noexcept
{
    try
    {
        SendToClient(Level::Debug, Std(YCommon::ToAnsiString(text)));
    }
    catch (...)
    {
    }
    WriteLine(text);
}

void LocalFileLog::Info(const std::string& text) noexcept
{
    SendToClient(Level::Info, text);
    WriteLine(text);
}

void LocalFileLog::Info(const CString& text) noexcept
{
    try
    {
        SendToClient(Level::Info, Std(YCommon::ToAnsiString(text)));
    }
    catch (...)
    {
    }
    WriteLine(text);
}

void LocalFileLog::Warn(const std::string& text) noexcept
{
    SendToClient(Level::Warn, text);
    WriteLine(text);
}

void LocalFileLog::Warn(const CString& text) noexcept
{
    try
    {
        SendToClient(Level::Warn, Std(YCommon::ToAnsiString(text)));
    }
    catch (...)
    {
    }
    WriteLine(text);
}

void LocalFileLog::Error(const std::string& text) noexcept
{
    SendToClient(Level::Error, text);
    WriteLine(text);
}

void LocalFileLog::Error(const CString& text) noexcept
{
    try
    {
        SendToClient(Level::Error, Std(YCommon::ToAnsiString(text)));
    }
    catch (...)
    {
    }
    WriteLine(text);
}

void LocalFileLog::WriteLine(const std::wstring& text) noexcept
{
    try
    {
        // Stamp and bytes are made before the lock, so the lock covers only the output.
        const CString stamp = YCommon::FormatTime(L"%Year-%Month-%Day %Hour:%Minute:%Second", nullptr);
        std::wstring line;
        line.reserve(static_cast<size_t>(stamp.GetLength()) + text.size() + 3);
        line.append(L"[").append(stamp.GetString()).append(L"] ").append(text);
        const std::string bytes = EncodeForFile(line);

        CLockGuard guard(m_lock);
        if (m_file)
        {
            // Once the lock could not be had, later lines do not wait for it again.
            const FileAppendLock appendLock(m_file.Get(), m_appendLockWaitMs);
            if (!appendLock.Held())
                m_appendLockWaitMs = 0;
            DWORD written = 0;
            ::WriteFile(m_file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        }
        ::OutputDebugStringW(line.c_str());
    }
    catch (...)
    {
        // Out of memory: this line is lost, the job goes on.
    }
}

void LocalFileLog::WriteLine(const CString& text) noexcept
{
    try
    {
        WriteLine(std::wstring(text.GetString(), static_cast<size_t>(text.GetLength())));
    }
    catch (...)
    {
    }
}

void LocalFileLog::WriteLine(const std::string& text) noexcept
{
    try
    {
        const CString wide(text.data(), static_cast<int>(text.size()));
        WriteLine(std::wstring(wide.GetString(), static_cast<size_t>(wide.GetLength())));
    }
    catch (...)
    {
    }
}

LocalFileLog& GetLogger()
{
    EnsureLoggingClient();
    static LocalFileLog log;
    return log;
}
