#include "TextConversion.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

namespace YCommon
{

CStringA ToAnsiString(CString text)
{
    // -1 converts up to the terminating NUL, which the size therefore includes.
    const int size =
        WideCharToMultiByte(CP_THREAD_ACP, 0, text.GetString(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return CStringA();

    CStringA result;
    char* buffer = result.GetBuffer(size);
    const int written =
        WideCharToMultiByte(CP_THREAD_ACP, 0, text.GetString(), -1, buffer, size, nullptr, nullptr);
    result.ReleaseBuffer(written > 0 ? written - 1 : 0);
    return result;
}

char* ToUtf8(const wchar_t* text)
{
    if (text == nullptr)
        return nullptr;
    // With its terminating NUL.
    const std::string bytes = Utf8Of(std::wstring(text, wcslen(text) + 1));
    if (bytes.empty())
        return nullptr;
    char* buffer = new char[bytes.size()];
    memcpy(buffer, bytes.data(), bytes.size());
    return buffer;
}

std::string Utf8Of(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string bytes(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text.data(), length, bytes.data(), size, nullptr, nullptr) != size)
        return std::string();
    return bytes;
}

CString CStringOf(const std::wstring& text)
{
    return CString(text.c_str());
}

std::wstring WideOfUtf8(const std::string& bytes)
{
    if (bytes.empty())
        return std::wstring();
    const int length = static_cast<int>(bytes.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), length, nullptr, 0);
    if (size <= 0)
        return std::wstring();
    std::wstring text(static_cast<size_t>(size), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, bytes.data(), length, text.data(), size) != size)
        return std::wstring();
    return text;
}

} // namespace YCommon
