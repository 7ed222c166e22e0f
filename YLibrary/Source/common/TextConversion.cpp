#include "TextConversion.h"

#include <windows.h>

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
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return nullptr;

    char* buffer = new char[size];
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, size, nullptr, nullptr) <= 0)
    {
        delete[] buffer;
        return nullptr;
    }
    return buffer;
}

} // namespace YCommon
