/*
 * Deletes stale daily log files from one folder. ClearOldLogs lists the folder once, keeps the
 * entries IsLogFileEntry accepts, asks the system struct for each one's last-write time, and
 * judges it with IsOld against a single "now". Old files are removed through the folder-relative
 * delete helper. A listing failure is turned into text by ListingFailure and passed to the
 * caller's report callback. RealOldLogCleanupSystem supplies the real clock and file times;
 * another OldLogCleanupSystem can be passed instead.
 */
#include "OldLogCleanup.h"

#include "SafeFolderFiles.h"
#include "ScopedHandle.h"

#include <windows.h>

#include <cwchar>
#include <ctime>

namespace
{

const wchar_t LOG_FILE_PREFIX[] = L"AutoUpdater_";
// Counts characters without the terminating null: 12 for "AutoUpdater_".
constexpr size_t LOG_FILE_PREFIX_LENGTH = (sizeof LOG_FILE_PREFIX / sizeof LOG_FILE_PREFIX[0]) - 1;
// Seven days: 7 × 24 × 3600 = 604800 seconds.
constexpr std::int64_t MAX_LOG_AGE_SECONDS = 604800;
// FILETIME counts 100-ns ticks from 1601; this is the tick count at the 1970 epoch.
constexpr std::int64_t FILETIME_OF_1970 = 116444736000000000;
constexpr std::int64_t FILETIME_TICKS_PER_SECOND = 10000000;

// "<system text> (<folder>)" for the listing failure `error`.
CString ListingFailure(DWORD error, const CString& folder)
{
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                              FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    CString message = length > 0 && text != nullptr ? CString(text, static_cast<int>(length)) : CString();
    if (text != nullptr)
        ::LocalFree(text);
    // System messages end in a period and CR LF; these are trimmed before the folder is appended.
    message.TrimRight(L" \r\n.");
    if (message.IsEmpty())
        message.Format(L"error %lu", error);
    return message + L" (" + folder + L")";
}

bool IsLogFileEntry(const WIN32_FIND_DATAW& entry)
{
    if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
        return false;
    return std::wcsncmp(entry.cFileName, LOG_FILE_PREFIX, LOG_FILE_PREFIX_LENGTH) == 0;
}

bool IsOld(const std::optional<std::uint64_t>& lastWrite, std::int64_t now)
{
    // An unreadable time counts as the FILETIME origin, long ago.
    const std::int64_t ticks = static_cast<std::int64_t>(lastWrite.value_or(0));
    // Example: ticks = FILETIME_OF_1970 + 50000000 gives 5 seconds. A missing time (0) gives a
    // large negative value, so the file counts as old.
    const std::int64_t writtenAt = (ticks - FILETIME_OF_1970) / FILETIME_TICKS_PER_SECOND;
    // Strictly greater, so a file exactly 604800 seconds old is kept.
    return now - writtenAt > MAX_LOG_AGE_SECONDS;
}

} // namespace

OldLogCleanupSystem RealOldLogCleanupSystem()
{
    OldLogCleanupSystem system;
    system.lastWriteTime = [](const CString& path) -> std::optional<std::uint64_t> {
        WIN32_FIND_DATAW found{};
        const YCommon::CScopedFindHandle find(::FindFirstFileW(path, &found));
        if (!find)
            return std::nullopt;
        // Joins the two 32-bit halves into one tick count.
        return (static_cast<std::uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) |
               found.ftLastWriteTime.dwLowDateTime;
    };
    system.now = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    return system;
}

void ClearOldLogs(const CString& folder, const OldLogReport& report, const OldLogCleanupSystem& system)
{
    try
    {
        CString base = folder;
        // Makes "C:\Logs" and "C:\Logs\" give the same base before the name is appended.
        if (!base.IsEmpty() && base[base.GetLength() - 1] != L'\\')
            base += L'\\';
        WIN32_FIND_DATAW entry{};
        const YCommon::CScopedFindHandle find(::FindFirstFileW(base + L"*", &entry));
        if (!find)
        {
            report(L"Clear old logs fail: " + ListingFailure(::GetLastError(), folder));
            return;
        }
        // Read once, so every file in the pass is measured against the same instant.
        const std::int64_t now = system.now();
        do
        {
            if (!IsLogFileEntry(entry))
                continue;
            const CString path = base + entry.cFileName;
            // Deleted through a handle that follows no link: a link planted under a log's name
            // stays, and so does whatever it leads to.
            if (IsOld(system.lastWriteTime(path), now) &&
                !YCommon::DeleteFileInFolder(base, entry.cFileName) &&
                ::GetLastError() == YCommon::ERROR_LINK_REFUSED)
                report(L"Clear old logs refused a link: " + path);
        } while (::FindNextFileW(find.Get(), &entry));

        // Read right after the loop: ERROR_NO_MORE_FILES is the normal end, and any other code
        // means the listing broke partway.
        const DWORD error = ::GetLastError();
        if (error != ERROR_NO_MORE_FILES)
            report(L"Clear old logs fail: " + ListingFailure(error, folder));
    }
    catch (...)
    {
        // Out of memory: the old files wait for the next run.
    }
}
