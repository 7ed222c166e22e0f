#pragma once
// The process-wide diagnostic log whose lines carry a category, and the scope object that
// writes an entry and an exit line around a function. Every output is off until switched on.
#include "Lock.h"
#include "ScopedHandle.h"

#include <atlstr.h>
#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <set>
#include <string_view>
#include <type_traits>

enum : BYTE
{
    TRACE_OUTPUT_FILE = 0x01,
    TRACE_OUTPUT_DEBUGGER = 0x02,
    TRACE_OUTPUT_HOOK = 0x04,
};

// A line reads "[HH:MM:SS][thread id][category] text" followed by CR LF. Routing:
// - file and debugger: only lines whose category is enabled (exact, case-sensitive), each
//   when its output flag is set;
// - hook: lines whose category contains "Error" or "TESK", when the hook flag is set;
// - always-to-file: every line goes to the file, whatever its category and flags.
// A line that goes nowhere is not formatted at all.
class CTraceLog
{
public:
    // Receives each line routed to it (line end included), one line at a time.
    using HookFunction = void (*)(CString line);

    CTraceLog(const CTraceLog&) = delete;
    CTraceLog& operator=(const CTraceLog&) = delete;

    // Everything below acts on the one log of the process, which lives until the process ends.

    // Wide printf rules (%s is wide text, %S narrow); CString and CStringA arguments are
    // passed as their text. Never fails towards the caller.
    template <typename... Args>
    static void Log(const wchar_t* category, const wchar_t* format, const Args&... args)
    {
        LogArgs(category, format, PassArg(args)...);
    }
    static void LogV(const wchar_t* category, const wchar_t* format, va_list args);

    // True when any output flag is set. Callers on frequent paths test it before they build
    // the arguments of a line; the always-to-file switch does not count.
    static bool IsEnabled() noexcept;

    // Options. Switch them before other threads log: the routing reads them without the lock.
    static void SetOutputs(BYTE flags) noexcept;
    static BYTE GetOutputs() noexcept;
    static void EnableCategory(const CString& category);
    static void DisableCategory(const CString& category);
    static void ClearCategories();
    // Closes the current trace file, then opens `path` for appending (created when missing;
    // others may read it meanwhile). An empty path only closes. False when it cannot be opened.
    static bool SetTraceFile(const CString& path);
    static void CloseTraceFile();
    static void SetHook(HookFunction hook);
    static HookFunction GetHook();
    static void SetAlwaysToFile(bool on) noexcept;
    static bool IsAlwaysToFile() noexcept;

private:
    // Orders by character code, so that lookup is exact and case-sensitive; takes plain text
    // too, so a dropped line builds no CString.
    struct CategoryLess
    {
        using is_transparent = void;
        static std::wstring_view View(const CString& text) noexcept
        {
            return std::wstring_view(text.GetString(), static_cast<size_t>(text.GetLength()));
        }
        static std::wstring_view View(std::wstring_view text) noexcept { return text; }
        template <typename A, typename B> bool operator()(const A& a, const B& b) const noexcept
        {
            return View(a) < View(b);
        }
    };

    CTraceLog() = default;
    static CTraceLog& Instance();
    static void ShutDownAtExit();
    static void LogArgs(const wchar_t* category, const wchar_t* format, ...);

    // A CString cannot travel through `...` as an object; its text can.
    template <typename T> static decltype(auto) PassArg(const T& value)
    {
        if constexpr (std::is_same_v<T, CString> || std::is_same_v<T, CStringA>)
            return value.GetString();
        else if constexpr (std::is_array_v<T>)
            return static_cast<const std::remove_extent_t<T>*>(value);
        else
        {
            static_assert(std::is_arithmetic_v<T> || std::is_pointer_v<T> || std::is_enum_v<T> ||
                              std::is_null_pointer_v<T>,
                          "Log takes numbers, characters, pointers, CString and CStringA only");
            return value;
        }
    }

    HookFunction m_pHook = nullptr; // under m_lock
    CLock m_lock;
    std::atomic<BYTE> m_outputs{0};
    YCommon::CScopedFileHandle m_hTraceFile; // under m_lock
    std::set<CString, CategoryLess> m_categories;
    std::atomic<bool> m_bAlwaysToFile{false};
};

// Logs "<function> Enter" when built and "<function> Leave(<N>ms)" when destroyed, also when
// an exception unwinds the scope; N is the whole milliseconds elapsed. An empty category logs
// as "Global". A temporary scope would end at once, so discarding one draws a warning.
class CTraceScope
{
public:
    [[nodiscard]] CTraceScope(const CString& category, const CString& function);
    ~CTraceScope();

    CTraceScope(const CTraceScope&) = delete;
    CTraceScope& operator=(const CTraceScope&) = delete;

    // The exit text for a scope that lasted `elapsedNanoseconds`: the fraction of a
    // millisecond is dropped.
    static CString LeaveText(const CString& function, long long elapsedNanoseconds);

private:
    CString m_strCategory;
    CString m_strFunction;
    long long m_nStartNanoseconds;
};
