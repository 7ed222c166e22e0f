/*
 * Converts narrow text in the calling thread's ANSI code page to UTF-16, and through UTF-16 to
 * UTF-8, each time with a sizing call to Windows followed by a filling call.
 */
#include "AnsiText.h"

#include <windows.h>

namespace ravorar2
{

std::wstring AnsiToWide(const std::string& text)
{
    if (text.empty())
        return {};
    const int length = static_cast<int>(text.size());
    // With no buffer, this call returns only how many wide characters are needed; zero means the
    // bytes could not be converted, and the result is then empty.
    const int needed = ::MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), length, nullptr, 0);
    if (needed <= 0)
        return {};
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    ::MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), length, wide.data(), needed);
    return wide;
}

std::string AnsiToUtf8(const std::string& text)
{
    const std::wstring wide = AnsiToWide(text);
    if (wide.empty())
        return {};
    const int length = static_cast<int>(wide.size());
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return {};
    std::string utf8(static_cast<size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data(), needed, nullptr, nullptr);
    return utf8;
}

} // namespace ravorar2
