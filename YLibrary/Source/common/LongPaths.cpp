#include "LongPaths.h"

#include "PathHelpers.h"

#include <windows.h>

namespace YCommon
{
namespace
{

// The long form of an existing path; false (last error set) when the system cannot give it.
bool LongForm(const std::wstring& path, std::wstring& longPath)
{
    std::wstring buffer(path.size() + MAX_PATH, L'\0');
    for (;;)
    {
        const DWORD length =
            ::GetLongPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return false;
        if (length < buffer.size())
        {
            buffer.resize(length);
            longPath = std::move(buffer);
            return true;
        }
        buffer.resize(length);
    }
}

// The length of the part of `full` that is no folder of its own: its volume's root, after a
// "\\?\" prefix where there is one.
size_t RootPartLength(const std::wstring& full)
{
    const bool literal = full.rfind(L"\\\\?\\", 0) == 0;
    const size_t prefix = literal ? 4 : 0;
    return prefix + VolumeRootLength(full.substr(prefix));
}

std::wstring WithoutTrailingSeparators(std::wstring path)
{
    const size_t root = RootPartLength(path);
    while (path.size() > root && path.size() > 1 && path.back() == L'\\')
        path.pop_back();
    return path;
}

} // namespace

size_t VolumeRootLength(const std::wstring& full)
{
    if (full.size() >= 3 && full[1] == L':' && (full[2] == L'\\' || full[2] == L'/'))
        return 3;
    if (full.rfind(L"\\\\", 0) == 0)
    {
        const size_t server = full.find(L'\\', 2);
        if (server == std::wstring::npos || server == 2)
            return 0;
        const size_t share = full.find(L'\\', server + 1);
        return share == std::wstring::npos ? full.size() : share;
    }
    return 0;
}

bool MayHoldShortName(const std::wstring& text)
{
    return text.find(L'~') != std::wstring::npos;
}

std::wstring GetLongFullPath(const CString& path)
{
    const std::wstring full = GetFullPath(path);
    if (full.empty())
        return full;
    const size_t root = RootPartLength(full);
    // Looking a path up costs a directory search per level.
    if (!MayHoldShortName(full.substr(root)))
        return full;
    // From the whole path up, the first part that exists is expanded and the rest kept.
    size_t end = full.size();
    while (end > root)
    {
        std::wstring expanded;
        if (LongForm(full.substr(0, end), expanded))
        {
            // The system keeps a trailing separator of the part it was given; the rest brings its own.
            if (end < full.size() && !expanded.empty() && expanded.back() == L'\\')
                expanded.pop_back();
            return expanded + full.substr(end);
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            break;
        const size_t separator = full.find_last_of(L'\\', end - 1);
        if (separator == std::wstring::npos || separator < root)
            break;
        end = separator;
    }
    return full;
}

bool IsPathWithinFolder(const CString& path, const CString& folder)
{
    const std::wstring inner = WithoutTrailingSeparators(GetLongFullPath(path));
    std::wstring outer = WithoutTrailingSeparators(GetLongFullPath(folder));
    if (inner.empty() || outer.empty())
        return false;
    if (outer.back() != L'\\')
        outer += L'\\';
    // The folder itself, or a path that starts with it and its separator.
    const std::wstring innerWithSeparator = inner.back() == L'\\' ? inner : inner + L'\\';
    return innerWithSeparator.size() >= outer.size() &&
           ::CompareStringOrdinal(innerWithSeparator.c_str(), static_cast<int>(outer.size()), outer.c_str(),
                                  static_cast<int>(outer.size()), TRUE) == CSTR_EQUAL;
}

} // namespace YCommon
