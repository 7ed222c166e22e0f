#include "TraceLog.h"

#include "TextHelpers.h"
#include "TimePattern.h"

#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <string>

CTraceLog& CTraceLog::Instance()
{
    // Never destroyed: a static whose destructor runs after ours may still log, and must find a
    // live lock and category set. The exit hook only switches the outputs off.
    static CTraceLog* const instance = [] {
        CTraceLog* created = new CTraceLog();
        std::atexit(&CTraceLog::ShutDownAtExit);
        return created;
    }();
    return *instance;
}

void CTraceLog::ShutDownAtExit()
{
    // The categories stay: with the flags at 0 nobody consults them, and threads still running
    // may be reading them.
    CTraceLog& log = Instance();
    CLockGuard guard(log.m_lock);
    log.m_outputs = 0;
    log.m_hTraceFile.Reset();
    log.m_pHook = nullptr;
}

void CTraceLog::LogArgs(const wchar_t* category, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    LogV(category, format, args);
    va_end(args);
}

void CTraceLog::LogV(const wchar_t* category, const wchar_t* format, va_list args)
{
    CTraceLog& log = Instance();
    const std::wstring_view categoryText = category != nullptr ? category : L"";

    // The routing is decided before anything is formatted: most lines go nowhere.
    const BYTE outputs = log.m_outputs.load(std::memory_order_relaxed);
    bool toFile = false;
    bool toDebugger = false;
    bool toHook = false;
    if ((outputs & (TRACE_OUTPUT_FILE | TRACE_OUTPUT_DEBUGGER)) != 0 && !log.m_categories.empty() &&
        log.m_categories.find(categoryText) != log.m_categories.end())
    {
        toFile = (outputs & TRACE_OUTPUT_FILE) != 0;
        toDebugger = (outputs & TRACE_OUTPUT_DEBUGGER) != 0;
    }
    if ((outputs & TRACE_OUTPUT_HOOK) != 0 && (categoryText.find(L"Error") != std::wstring_view::npos ||
                                               categoryText.find(L"TESK") != std::wstring_view::npos))
    {
        toHook = true;
    }
    if (log.m_bAlwaysToFile.load(std::memory_order_relaxed))
        toFile = true;
    if (!toFile && !toDebugger && !toHook)
        return;

    // The category goes in as text, never as part of a format.
    CString line = YCommon::FormatTime(CString(L"[%Hour:%Minute:%Second]"), nullptr);
    line += L"[";
    line += std::to_wstring(::GetCurrentThreadId()).c_str();
    line += L"][";
    line += CString(categoryText.data(), static_cast<int>(categoryText.size()));
    line += L"] ";
    line += YCommon::FormatV(CString(format != nullptr ? format : L""), args);
    line += L"\r\n";

    CLockGuard guard(log.m_lock);
    if (toFile && log.m_hTraceFile)
    {
        // UTF-16LE as it stands in memory; a failed write loses the line and nothing else.
        DWORD written = 0;
        ::WriteFile(log.m_hTraceFile.Get(), line.GetString(),
                    static_cast<DWORD>(line.GetLength() * sizeof(wchar_t)), &written, nullptr);
    }
    if (toDebugger)
        ::OutputDebugStringW(line.GetString());
    if (toHook && log.m_pHook != nullptr)
        log.m_pHook(line);
}

bool CTraceLog::IsEnabled() noexcept
{
    return Instance().m_outputs.load(std::memory_order_relaxed) != 0;
}

void CTraceLog::SetOutputs(BYTE flags) noexcept
{
    Instance().m_outputs = flags;
}

BYTE CTraceLog::GetOutputs() noexcept
{
    return Instance().m_outputs;
}

void CTraceLog::EnableCategory(const CString& category)
{
    CTraceLog& log = Instance();
    CLockGuard guard(log.m_lock);
    log.m_categories.insert(category);
}

void CTraceLog::DisableCategory(const CString& category)
{
    CTraceLog& log = Instance();
    CLockGuard guard(log.m_lock);
    log.m_categories.erase(category);
}

void CTraceLog::ClearCategories()
{
    CTraceLog& log = Instance();
    CLockGuard guard(log.m_lock);
    log.m_categories.clear();
}

bool CTraceLog::SetTraceFile(const CString& path)
{
    YCommon::CScopedFileHandle file;
    if (!path.IsEmpty())
    {
        // Appending keeps the lines of earlier runs, and of another copy of the program
        // tracing to the same file, whole.
        file.Reset(::CreateFileW(path.GetString(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    const bool opened = file.IsValid();
    CTraceLog& log = Instance();
    CLockGuard guard(log.m_lock);
    log.m_hTraceFile = std::move(file);
    return opened;
}

void CTraceLog::CloseTraceFile()
{
    CTraceLog& log = Instance();
    CLockGuard guard(log.m_lock);
    log.m_hTraceFile.Reset();
}

void CTraceLog::SetHook(HookFunction hook)
{
    CTraceLog& log = Instance();
    CLockGuard guard(log.m_lock);
    log.m_pHook = hook;
}

CTraceLog::HookFunction CTraceLog::GetHook()
{
    CTraceLog& log = Instance();
    CLockGuard guard(log.m_lock);
    return log.m_pHook;
}

void CTraceLog::SetAlwaysToFile(bool on) noexcept
{
    Instance().m_bAlwaysToFile = on;
}

bool CTraceLog::IsAlwaysToFile() noexcept
{
    return Instance().m_bAlwaysToFile;
}

namespace
{
long long MonotonicNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

CTraceScope::CTraceScope(const CString& category, const CString& function)
    : m_strCategory(category.IsEmpty() ? CString(L"Global") : category), m_strFunction(function),
      m_nStartNanoseconds(MonotonicNanoseconds())
{
    // The function text is an argument, not the format: a name such as "operator%" must not
    // be read as a conversion.
    CTraceLog::Log(m_strCategory, L"%s", m_strFunction + L" Enter");
}

CTraceScope::~CTraceScope()
{
    try
    {
        const long long elapsed = MonotonicNanoseconds() - m_nStartNanoseconds;
        CTraceLog::Log(m_strCategory, L"%s", LeaveText(m_strFunction, elapsed));
    }
    catch (...)
    {
        // A destructor that throws while an exception unwinds ends the process; the line is
        // not worth that.
    }
}

CString CTraceScope::LeaveText(const CString& function, long long elapsedNanoseconds)
{
    CString text = function;
    text += L" Leave(";
    text += std::to_wstring(elapsedNanoseconds / 1000000).c_str();
    text += L"ms)";
    return text;
}
