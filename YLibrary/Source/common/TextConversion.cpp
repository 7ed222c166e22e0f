#include "TextConversion.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

namespace YCommon
{
namespace
{

// `flags`: 0, or WC_ERR_INVALID_CHARS to fail rather than replace what UTF-8 cannot hold. False,
// with `bytes` empty, when the conversion fails.
bool ConvertToUtf8(const std::wstring& text, DWORD flags, std::string& bytes)
{
    bytes.clear();
    if (text.empty())
        return true;
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(CP_UTF8, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return false;
    bytes.assign(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, flags, text.data(), length, bytes.data(), size, nullptr, nullptr) != size)
    {
        bytes.clear();
        return false;
    }
    return true;
}

// `flags`: 0, or MB_ERR_INVALID_CHARS to fail rather than replace what is not UTF-8. False, with
// `text` empty, when the conversion fails.
bool ConvertFromUtf8(const std::string& bytes, DWORD flags, std::wstring& text)
{
    text.clear();
    if (bytes.empty())
        return true;
    const int length = static_cast<int>(bytes.size());
    const int size = MultiByteToWideChar(CP_UTF8, flags, bytes.data(), length, nullptr, 0);
    if (size <= 0)
        return false;
    text.assign(static_cast<size_t>(size), L'\0');
    if (MultiByteToWideChar(CP_UTF8, flags, bytes.data(), length, text.data(), size) != size)
    {
        text.clear();
        return false;
    }
    return true;
}

} // namespace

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

CString CStringOf(const std::wstring& text)
{
    return CString(text.c_str());
}

std::string Utf8Of(const std::wstring& text)
{
    std::string bytes;
    ConvertToUtf8(text, 0, bytes);
    return bytes;
}

std::wstring WideOfUtf8(const std::string& bytes)
{
    std::wstring text;
    ConvertFromUtf8(bytes, 0, text);
    return text;
}

bool ExactUtf8Of(const std::wstring& text, std::string& bytes)
{
    return ConvertToUtf8(text, WC_ERR_INVALID_CHARS, bytes);
}

bool ExactWideOfUtf8(const std::string& bytes, std::wstring& text)
{
    return ConvertFromUtf8(bytes, MB_ERR_INVALID_CHARS, text);
}

} // namespace YCommon
