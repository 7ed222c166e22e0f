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

bool IsLiteral(const std::wstring& path)
{
    return path.rfind(L"\\\\?\\", 0) == 0;
}

// Whether each level of the "\\?\" path `literal` is a name: not empty (two separators in a row),
// "." or "..". A trailing separator ends the last level.
bool HasNamedLevelsOnly(const std::wstring& literal)
{
    size_t start = 4;
    if (start >= literal.size())
        return false;
    while (start < literal.size())
    {
        size_t end = literal.find(L'\\', start);
        if (end == std::wstring::npos)
            end = literal.size();
        const std::wstring level = literal.substr(start, end - start);
        if (level.empty() || level == L"." || level == L"..")
            return false;
        start = end + 1;
    }
    return true;
}

// `path` as CreateFile hands it to the file system, spelled in the "\\?\" form, short names read
// as long names, without a trailing separator; empty when it cannot be formed or lies within
// nothing (see IsPathWithinFolder).
std::wstring FileSystemForm(const CString& path)
{
    const std::wstring text(path.GetString(), static_cast<size_t>(path.GetLength()));
    if (IsLiteral(text))
        return HasNamedLevelsOnly(text) ? WithoutTrailingSeparators(GetLongFormOfFullPath(text))
                                        : std::wstring();
    const std::wstring full = GetLongFullPath(path);
    if (full.empty() || IsLiteral(full))
        return WithoutTrailingSeparators(full);
    // The system's own prefix for each form: "\\.\x" is "\\?\x", a share "\\?\UNC\server\share".
    if (full.rfind(L"\\\\.\\", 0) == 0)
        return WithoutTrailingSeparators(L"\\\\?\\" + full.substr(4));
    if (full.rfind(L"\\\\", 0) == 0)
        return WithoutTrailingSeparators(L"\\\\?\\UNC\\" + full.substr(2));
    return WithoutTrailingSeparators(L"\\\\?\\" + full);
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
    return GetLongFormOfFullPath(GetFullPath(path));
}

std::wstring GetLongFormOfFullPath(const std::wstring& full)
{
    if (full.empty())
        return full;
    const size_t root = RootPartLength(full);
    // Looking a path up costs a directory search per level.
    if (!MayHoldShortName(full.substr(root)))
        return full;
    // From the whole path up, the first leading part that exists is expanded and the rest kept.
    // Each part is looked up with the separator that follows it in `full`, so that its last
    // folder reads as it does there: "dir " keeps its space.
    size_t end = full.size();
    while (end > root)
    {
        std::wstring expanded;
        if (LongForm(full.substr(0, end), expanded))
        {
            // The part's own separator, should the system leave it out.
            if (full[end - 1] == L'\\' && (expanded.empty() || expanded.back() != L'\\'))
                expanded += L'\\';
            return expanded + full.substr(end);
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            break;
        // The separator before the part's last name (a trailing one is the part's own).
        const size_t separator = end >= 2 ? full.find_last_of(L'\\', end - 2) : std::wstring::npos;
        if (separator == std::wstring::npos || separator < root)
            break;
        end = separator + 1;
    }
    return full;
}

bool IsPathWithinFolder(const CString& path, const CString& folder)
{
    const std::wstring inner = FileSystemForm(path);
    std::wstring outer = FileSystemForm(folder);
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
