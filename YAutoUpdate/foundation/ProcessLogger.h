#pragma once
// The one log of the launcher process. Every message goes, at its level, to the logging
// client and, as the line "[YYYY-MM-DD hh:mm:ss] text", to the daily file
// "AutoUpdater_YYYYMMDD.log" of the Logs folder (code page 949, shared with other processes)
// and to the debugger output. Nothing here throws: a line that cannot be written is lost.
#include "Lock.h"
#include "ScopedHandle.h"

#include <atlstr.h>

#include <string>

class LocalFileLog
{
public:
    // Opens the day's file (the date is fixed here, also for a run that passes midnight) and
    // clears the folder's logs older than seven days.
    LocalFileLog() noexcept;
    // Closes the file and shuts the logging client down.
    ~LocalFileLog();
    LocalFileLog(const LocalFileLog&) = delete;
    LocalFileLog& operator=(const LocalFileLog&) = delete;

    // Narrow texts are in the thread's ANSI code page.
    void Debug(const std::string& text) noexcept;
    void Debug(const CString& text) noexcept;
    void Info(const std::string& text) noexcept;
    void Info(const CString& text) noexcept;
    void Warn(const std::string& text) noexcept;
    void Warn(const CString& text) noexcept;
    void Error(const std::string& text) noexcept;
    void Error(const CString& text) noexcept;

    // The local line only (file and debugger), without the logging client.
    void WriteLine(const std::wstring& text) noexcept;
    void WriteLine(const CString& text) noexcept;
    void WriteLine(const std::string& text) noexcept;

private:
    enum class Level
    {
        Debug,
        Info,
        Warn,
        Error,
    };
    static void SendToClient(Level level, const std::string& text) noexcept;

    // Serialises the file writes and the debugger output of whole lines.
    CLock m_lock;
    YCommon::CScopedFileHandle m_file;
    // How long a line waits for the file's append lock; 0 once a wait came to nothing. Guarded
    // by m_lock.
    DWORD m_appendLockWaitMs = 200;
};

// The process logger. The first call sets up the logging client (a failed set-up throws to
// that caller and is tried again by the next call), then opens the local file. Any thread.
LocalFileLog& GetLogger();
