#pragma once
// Helpers for the tests that put windows on the screen: artifacts, registry settings that a test
// changes for a while, and window captures.
#include <windows.h>

#include <algorithm>
namespace Gdiplus
{
using std::max;
using std::min;
} // namespace Gdiplus
#include <gdiplus.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ui_test
{
// The artifacts folder (YAU_TEST_ARTIFACTS, a Unix path, seen through drive Z:), created on
// demand; the current folder when the variable is not set.
inline std::filesystem::path ArtifactsFolder()
{
    const wchar_t* unix = _wgetenv(L"YAU_TEST_ARTIFACTS");
    std::wstring folder = unix != nullptr && *unix != L'\0' ? std::wstring(L"Z:") + unix : std::wstring(L".");
    std::replace(folder.begin(), folder.end(), L'/', L'\\');
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

// A registry value set for the life of the object; the previous value (or its absence) comes back.
class ScopedRegistryValue
{
public:
    ScopedRegistryValue(HKEY root, const wchar_t* subKey, const wchar_t* name, DWORD type, const void* data,
                        DWORD size)
        : m_name(name)
    {
        if (::RegCreateKeyExW(root, subKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &m_key,
                              nullptr) != ERROR_SUCCESS)
        {
            m_key = nullptr;
            return;
        }
        DWORD previousSize = 0;
        if (::RegQueryValueExW(m_key, name, nullptr, &m_previousType, nullptr, &previousSize) ==
            ERROR_SUCCESS)
        {
            m_previous.emplace(previousSize, 0);
            ::RegQueryValueExW(m_key, name, nullptr, &m_previousType, m_previous->data(), &previousSize);
        }
        m_set = ::RegSetValueExW(m_key, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    }
    ScopedRegistryValue(const ScopedRegistryValue&) = delete;
    ScopedRegistryValue& operator=(const ScopedRegistryValue&) = delete;
    ~ScopedRegistryValue()
    {
        if (m_key == nullptr)
        {
            return;
        }
        if (m_previous)
        {
            ::RegSetValueExW(m_key, m_name.c_str(), 0, m_previousType, m_previous->data(),
                             static_cast<DWORD>(m_previous->size()));
        }
        else
        {
            ::RegDeleteValueW(m_key, m_name.c_str());
        }
        ::RegCloseKey(m_key);
    }
    bool IsSet() const { return m_set; }

private:
    std::wstring m_name;
    HKEY m_key = nullptr;
    DWORD m_previousType = 0;
    std::optional<std::vector<BYTE>> m_previous;
    bool m_set = false;
};

// GDI+ for the life of the object.
class GdiplusSession
{
public:
    GdiplusSession()
    {
        Gdiplus::GdiplusStartupInput input;
        m_ok = Gdiplus::GdiplusStartup(&m_token, &input, nullptr) == Gdiplus::Ok;
    }
    GdiplusSession(const GdiplusSession&) = delete;
    GdiplusSession& operator=(const GdiplusSession&) = delete;
    ~GdiplusSession()
    {
        if (m_ok)
        {
            Gdiplus::GdiplusShutdown(m_token);
        }
    }

private:
    ULONG_PTR m_token = 0;
    bool m_ok = false;
};

// The pixels of a window, its frame included, as they are drawn in its window surface.
struct Capture
{
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels; // top-down rows of 0x00RRGGBB

    COLORREF At(int x, int y) const
    {
        const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
};

inline Capture CaptureWindow(HWND hWnd)
{
    Capture capture;
    RECT window{};
    ::GetWindowRect(hWnd, &window);
    capture.width = window.right - window.left;
    capture.height = window.bottom - window.top;
    if (capture.width <= 0 || capture.height <= 0)
    {
        return {};
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = capture.width;
    info.bmiHeader.biHeight = -capture.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    const HDC windowDc = ::GetWindowDC(hWnd);
    const HDC memoryDc = ::CreateCompatibleDC(windowDc);
    void* bits = nullptr;
    const HBITMAP dib = ::CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dib != nullptr && memoryDc != nullptr)
    {
        const HGDIOBJ previous = ::SelectObject(memoryDc, dib);
        ::BitBlt(memoryDc, 0, 0, capture.width, capture.height, windowDc, 0, 0, SRCCOPY);
        ::GdiFlush();
        const auto* begin = static_cast<const uint32_t*>(bits);
        capture.pixels.assign(begin, begin + static_cast<size_t>(capture.width) * capture.height);
        for (uint32_t& p : capture.pixels)
        {
            p &= 0x00FFFFFF;
        }
        ::SelectObject(memoryDc, previous);
    }
    if (dib != nullptr)
    {
        ::DeleteObject(dib);
    }
    if (memoryDc != nullptr)
    {
        ::DeleteDC(memoryDc);
    }
    ::ReleaseDC(hWnd, windowDc);
    if (capture.pixels.empty())
    {
        return {};
    }
    return capture;
}

// Writes the capture as a PNG file; needs a GdiplusSession. False on failure.
inline bool SavePng(const Capture& capture, const std::filesystem::path& file)
{
    if (capture.pixels.empty())
    {
        return false;
    }
    static const CLSID pngEncoder = {
        0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
    std::vector<uint32_t> pixels = capture.pixels;
    Gdiplus::Bitmap bitmap(capture.width, capture.height, capture.width * 4, PixelFormat32bppRGB,
                           reinterpret_cast<BYTE*>(pixels.data()));
    return bitmap.Save(file.c_str(), &pngEncoder, nullptr) == Gdiplus::Ok;
}
} // namespace ui_test
