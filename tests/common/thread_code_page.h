#pragma once
// Switches the calling thread's locale, and with it CP_THREAD_ACP, for one test.
#include <windows.h>

class ThreadCodePageScope
{
public:
    explicit ThreadCodePageScope(LANGID language)
        : m_saved(GetThreadLocale()), m_ok(SetThreadLocale(MAKELCID(language, SORT_DEFAULT)) != FALSE)
    {
    }
    ~ThreadCodePageScope() { SetThreadLocale(m_saved); }
    ThreadCodePageScope(const ThreadCodePageScope&) = delete;
    ThreadCodePageScope& operator=(const ThreadCodePageScope&) = delete;

    bool Ok() const { return m_ok; }

    // The ANSI code page that CP_THREAD_ACP now stands for.
    static UINT Current()
    {
        CPINFOEXW info{};
        return GetCPInfoExW(CP_THREAD_ACP, 0, &info) ? info.CodePage : 0;
    }

private:
    LCID m_saved;
    bool m_ok;
};

constexpr LANGID LANGUAGE_KOREAN = MAKELANGID(LANG_KOREAN, SUBLANG_KOREAN);
constexpr LANGID LANGUAGE_ENGLISH_US = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
